"""Fuzz of the functions that call the host: the dozen-pair choice, the simulator, the estimate, the
base-unit search and the live run. Any host operation may raise, answer with the wrong type or
length, or replace its module in the `Zorvex` namespace in the middle of the call; every call still
returns what it should or raises an ordinary exception, never a SystemError and never a crash."""

from __future__ import annotations

import math
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from support.fake_host import LIVE_OPS, FakeHost, OutOfBudget, patched, static_settings
from support.fuzz_support import (
    FUZZ,
    FloatSub,
    IntSub,
    Odd,
    Raised,
    anything,
    bindings,
    call,
    hostile,
    interpreter_binding_error,
    numbers,
    python_twin,
)

# --- faults of the host -------------------------------------------------------------------------

ODD_ANSWERS = st.one_of(
    st.sampled_from(
        [None, "x", "", b"7", [1, 2], (1, 2, 3), [0] * 7, {}, {0.5: -1}, {0.5: 2**70}, {1: 1.5}, [("a", 1)], 2**100, -1]
    ),
    st.sampled_from([math.nan, math.inf, -0.0, True, IntSub(5), FloatSub(7.5)]),
    st.builds(Odd),
    hostile(),
    numbers(),
)


def swap_module(name: str) -> Any:
    """An operation that replaces (or removes) a module of the namespace, then answers normally."""

    def operation(host: FakeHost, op: str, *args: Any) -> Any:
        if name == "delete":
            for module in ("Orvane", "time", "Percentages"):
                if hasattr(Zorvex, module):
                    delattr(Zorvex, module)
        else:
            other = FakeHost(budget=host.budget).modules()
            setattr(Zorvex, name, other[name])
        f = host.defaults.get(op)
        return f(*args) if f is not None else None

    return operation


FAULT_KINDS = st.one_of(
    st.tuples(st.just("raise"), st.just(None)),
    st.tuples(st.just("answer"), ODD_ANSWERS),
    st.tuples(st.just("swap"), st.sampled_from(["Orvane", "time", "Percentages", "pyautogui", "delete"])),
)


def inject(host: FakeHost, op: str, at: int, kind: str, value: Any) -> None:
    """From its `at`-th call on, `op` misbehaves as `kind` says."""
    count = 0
    default = host.defaults.get(op)

    def operation(*args: Any, **kwargs: Any) -> Any:
        nonlocal count
        count += 1
        if count <= at:
            return default(*args, **kwargs) if default else None
        if kind == "raise":
            raise Raised(op)
        if kind == "swap":
            return swap_module(value)(host, op, *args)
        return value

    host.overrides[op] = operation


def faults(ops: tuple[str, ...]) -> st.SearchStrategy[list[tuple[str, int, str, Any]]]:
    one = st.tuples(st.sampled_from(ops), st.integers(0, 5), FAULT_KINDS).map(lambda t: (t[0], t[1], *t[2]))
    return st.lists(one, max_size=3)


def run_with(host: FakeHost, f: Any, *args: Any, **kwargs: Any) -> tuple[Any, BaseException | None]:
    with host.install():
        value, exc = call(f, *args, **kwargs)
    return value, exc


# --- FTW_Fathest_Dozens -------------------------------------------------------------------------


@FUZZ
@given(
    results=st.lists(st.one_of(st.integers(0, 36), anything()), min_size=1, max_size=14),
    casino=st.one_of(st.just("Casino"), anything()),
    plan=faults(("result_check", "time.sleep")),
)
def test_ftw_fathest_dozens(results: list[Any], casino: Any, plan: list[Any]) -> None:
    host = FakeHost(results=results, budget=200)
    for fault in plan:
        inject(host, *fault)
    value, exc = run_with(host, Zorvex.FTW_Fathest_Dozens, casino, "Table")
    if exc is None:
        assert type(value) is list and len(value) == 2 and value[0] != value[1]
        assert set(value) <= {1, 2, 3}


# --- simulator and estimate ---------------------------------------------------------------------

# Settings that end quickly with the default spins, mixed with every odd number there is. The host
# budget bounds the runs that would never end (a zero or negative base unit, say).
MONEY = st.one_of(
    st.sampled_from([1, 0.5, 0.1, 2, 1.005, 10, 0, -1]),
    numbers(),
    hostile(),
)
BALANCE = st.one_of(st.sampled_from([1000, 100.005, 50, 10**20, 0]), numbers(), hostile())
GOAL = st.one_of(st.sampled_from([10, 0, -5, 30, 0.004, 0.005]), numbers(), hostile())
LOSS = st.one_of(st.sampled_from([500, 10, 0, 19.99, 20]), numbers(), hostile())
SPINS = st.lists(st.one_of(st.integers(0, 36), st.integers(0, 36), anything()), min_size=1, max_size=10)


@FUZZ
@given(
    base_unit=MONEY,
    initial_balance=BALANCE,
    goal=GOAL,
    max_loss=LOSS,
    spins=SPINS,
    plan=faults(("spin_wheel",)),
)
def test_simulator(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any, spins: list[Any], plan: Any) -> None:
    host = FakeHost(spins=spins, budget=500)
    for fault in plan:
        inject(host, *fault)
    value, exc = run_with(host, Zorvex.Zorvex_Simulator, base_unit, initial_balance, goal, max_loss)
    if exc is None:
        assert value in ("yes", "no") and type(value) is str


@FUZZ
@given(
    base_unit=MONEY,
    initial_balance=BALANCE,
    goal=GOAL,
    max_loss=LOSS,
    spins=SPINS,
    username=anything(),
    already_checked=st.one_of(st.booleans(), anything()),
    plan=faults(("spin_wheel",)),
)
def test_percentage(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    spins: list[Any],
    username: Any,
    already_checked: Any,
    plan: Any,
    capsys: pytest.CaptureFixture[str],
) -> None:
    host = FakeHost(spins=spins, budget=500)
    for fault in plan:
        inject(host, *fault)
    value, exc = run_with(
        host, Zorvex.Zorvex_Percentage, base_unit, initial_balance, goal, max_loss, username, already_checked
    )
    capsys.readouterr()
    if exc is None:
        assert type(value) is float and 0.0 <= value <= 100.0 and round(value, 2) == value


@FUZZ
@given(
    units=st.one_of(
        st.lists(st.sampled_from([0.1, 0.5, 1, 2.0, 5]), min_size=1, max_size=4),
        st.lists(st.one_of(numbers(), hostile()), max_size=4),
        st.lists(st.sampled_from([0.1, 1]), max_size=3).map(tuple),
        st.lists(st.sampled_from([0.1, 1]), max_size=3).map(iter),
        anything(),
    ),
    initial_balance=BALANCE,
    goal=st.one_of(st.sampled_from([0, -1]), GOAL),
    max_loss=st.one_of(st.sampled_from([1, 5]), LOSS),
    plan=faults(("get_base_units", "spin_wheel")),
    swap_estimate=st.booleans(),
)
def test_optimal_base_unit(
    units: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    plan: Any,
    swap_estimate: bool,
    capsys: pytest.CaptureFixture[str],
) -> None:
    host = FakeHost(budget=500)
    host.defaults["get_base_units"] = lambda c, t, cur: units
    for fault in plan:
        inject(host, *fault)
    attrs: dict[str, Any] = {}
    if swap_estimate:  # the estimate it calls is looked up afresh and may be anything
        attrs["Zorvex_Percentage"] = lambda *a: 42.0
    with patched(Zorvex, **attrs):
        value, exc = run_with(
            host, Zorvex.Zorvex_Optimal_Base_Unit, "Casino", "Table", "USD", initial_balance, goal, max_loss, "user"
        )
    capsys.readouterr()
    if exc is None:
        assert type(value) is tuple and len(value) == 2


# --- the live run -------------------------------------------------------------------------------

NUMBER = st.one_of(
    st.sampled_from(
        [["Zorvex Static Dozen", 1, 2], ["Zorvex FTW + Fathest Dozen", "", ""], ("x", 3, 3), ["Zorvex Static Dozen"]]
    ),
    st.lists(anything(), min_size=3, max_size=3),
    anything(),
)


@FUZZ
@given(
    base_unit=MONEY,
    initial_balance=BALANCE,
    goal=GOAL,
    max_loss=LOSS,
    number=NUMBER,
    casino=st.sampled_from(["Casino", "Stake_us"]),
    live_stats=st.one_of(st.booleans(), st.builds(Odd)),
    results=SPINS,
    plan=faults(LIVE_OPS),
)
def test_live_run(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    number: Any,
    casino: str,
    live_stats: Any,
    results: list[Any],
    plan: Any,
) -> None:
    host = FakeHost(results=results, budget=400)
    for fault in plan:
        inject(host, *fault)
    settings = static_settings(
        casino=casino,
        base_unit=base_unit,
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        number=number,
        liveStats=live_stats,
    )
    value, exc = run_with(host, Zorvex.Zorvex_Strategy, **settings)
    if exc is None:
        assert value is None
    elif isinstance(exc, OutOfBudget):
        pass  # a run that the faults kept going; it stopped at the host's first refusal


# --- argument binding of every function with several parameters ------------------------------

SIGNATURES = {
    "FTW_Fathest_Dozens": ("casino", "table"),
    "profit_on_step": ("result", "first_dozen", "second_dozen", "winning_straight_ups", "step"),
    "Zorvex_Strategy": (
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ),
    "Zorvex_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Zorvex_Percentage": ("base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"),
    "Zorvex_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"),
}
ONE_ARGUMENT = (
    "read_data_from_file",
    "process_data",
    "get_dozen",
    "last_two_hit",
    "first_two_dozens",
    "farthest_dozen",
    "winning_dozen",
    "get_number_straight_ups",
    "amount_per_dozen",
    "amount_per_straight_up_number",
    "bet_amount_per_step",
)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
@FUZZ
@given(data=st.data())
def test_binding(name: str, data: st.DataObject, capsys: pytest.CaptureFixture[str]) -> None:
    params = SIGNATURES[name]
    args, kwargs = data.draw(bindings(params))
    want = interpreter_binding_error(python_twin(name, params), args, kwargs)
    host = FakeHost(budget=50)
    with host.install():
        _, exc = call(getattr(Zorvex, name), *args, **kwargs)
    capsys.readouterr()
    if want is not None:
        assert isinstance(exc, TypeError) and str(exc) == want
        assert host.calls == []  # nothing ran


@pytest.mark.parametrize("name", ONE_ARGUMENT)
@FUZZ
# Not numbers: read_data_from_file would take an int for a file descriptor of this process.
@given(
    args=st.lists(st.just("no such file"), max_size=3),
    kwargs=st.dictionaries(st.sampled_from(["x", "step", "file_path"]), st.just("no such file"), max_size=2),
)
def test_binding_one_argument(name: str, args: list[Any], kwargs: dict[str, Any]) -> None:
    _, exc = call(getattr(Zorvex, name), *args, **kwargs)
    if len(args) != 1 or kwargs:
        assert type(exc) is TypeError

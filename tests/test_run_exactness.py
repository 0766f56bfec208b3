"""Generated runs against the plain-Python model: the same verdict, the same spins drawn, the same
exception, for every kind of number (int/float/bool mixes, amounts near rounding ties, ints beyond
2**53 and beyond 64 bits, subclasses, Fraction, Decimal) and for odd spin results."""

from __future__ import annotations

import math
from decimal import Decimal
from fractions import Fraction
from typing import Any

import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

import Zorvex
from desk.run_model import model_run
from support.fuzz_support import FUZZ, FloatSub, IntSub
from support.wheels import ScriptedWheel

KINDS = ["int", "float", "cents", "tie", "fraction", "intsub", "floatsub"]


def as_kind(value: Fraction, kind: str) -> Any:
    """`value` as a number of the given kind (rounded where the kind needs it)."""
    if kind == "int":
        return round(value)
    if kind == "intsub":
        return IntSub(round(value))
    if kind == "float":
        return float(value)
    if kind == "floatsub":
        return FloatSub(float(value))
    if kind == "cents":
        return round(float(value), 2)
    if kind == "tie":  # half a cent, or as near to it as a double gets: where round(x, 2) is hardest
        return math.floor(float(value) * 100) / 100 + 0.005
    if kind == "fraction":
        return value
    return Decimal(str(round(float(value), 3)))


@st.composite
def settings(draw: st.DrawFn) -> tuple[Any, ...]:
    """Settings whose runs end within a few thousand spins: goal and loss limit counted in units."""
    unit = draw(
        st.one_of(
            st.integers(1, 5).map(Fraction),
            st.integers(1, 500).map(lambda c: Fraction(c, 100)),
            st.integers(1, 4000).map(lambda m: Fraction(m, 1000)),
            st.integers(1, 40000).map(lambda m: Fraction(m, 10000)),
            st.floats(0.0005, 5).map(Fraction),
            # k * unit lands on half a cent for one of the multiples the run rounds
            st.tuples(st.integers(0, 500), st.sampled_from([10, 20, 30, 46, 66, 72, 96, 132])).map(
                lambda t: Fraction(2 * t[0] + 1, 200 * t[1])
            ),
        )
    )
    base_kind = draw(st.sampled_from([*KINDS, "decimal", "bool"]))
    if base_kind in ("int", "intsub", "bool"):
        unit = Fraction(round(unit) or 1)
    base_unit = True if base_kind == "bool" else as_kind(unit, base_kind)
    if base_unit is True:
        unit = Fraction(1)
    scale = draw(st.sampled_from([1, 1, 1, 2**53, 2**64, 10**30]))  # balances beyond float's exact ints
    balance = unit * draw(st.integers(0, 5000)) + scale * draw(st.integers(0, 1))
    goal = unit * draw(st.integers(-2, 300)) + Fraction(draw(st.integers(-3, 3)), 1000)
    loss_units = draw(st.one_of(st.integers(0, 3000), st.integers(38000, 400000)))  # late steps too
    loss = unit * loss_units + Fraction(draw(st.integers(-3, 3)), 1000)
    # Decimal mixes with ints only; now and then a Decimal meets a float or a Fraction and both fail.
    if draw(st.integers(0, 9)) == 0:
        kinds = [*KINDS, "decimal"]
    elif base_kind == "decimal":
        kinds = ["int", "intsub", "decimal"]
    else:
        kinds = KINDS
    if draw(st.integers(0, 19)) == 0:
        base_unit = draw(st.sampled_from([0, -1, 0.0002, math.nan, Decimal("0.0001")]))  # refused
    return (
        base_unit,
        as_kind(balance, draw(st.sampled_from(kinds))),
        as_kind(goal, draw(st.sampled_from(kinds))),
        as_kind(loss, draw(st.sampled_from(kinds))),
    )


RESULTS = st.one_of(
    st.integers(0, 36),
    st.sampled_from([0, 25, 30, 36, 12.0, 24.5, 37, 64, -1, True, False, 2**70, IntSub(7), FloatSub(30.0)]),
)


# Up to all thirteen losing numbers in a row, then repeats of some: the late steps, the covers
# bought up to step 9 and the numbers lost later that stay uncovered.
LOSERS = [0, *range(25, 37)]


@st.composite
def streaks(draw: st.DrawFn) -> list[int]:
    order = draw(st.permutations(LOSERS))
    lost = order[: draw(st.one_of(st.integers(0, 13), st.integers(9, 11)))]
    return [*lost, *(draw(st.lists(st.sampled_from(lost), max_size=3)) if lost else [])]


def outcome(run: Any) -> tuple[Any, ...]:
    try:
        return ("returned", run())
    except ValueError:  # a refused base unit: the module's own message
        return ("refused",)
    except Exception as error:  # the interpreter's own error, the same in both
        return ("raised", type(error), str(error))


BUDGET = 20_000  # spins per run; a longer run ends with the same ScriptDone in both


def assert_same_as_model(monkeypatch: pytest.MonkeyPatch, settings: tuple, script: list, seed: int) -> None:
    expected_wheel = ScriptedWheel(script, seed, BUDGET)
    expected = outcome(lambda: model_run(*settings, expected_wheel.spin_wheel))
    wheel = ScriptedWheel(script, seed, BUDGET)
    with monkeypatch.context() as patch:
        patch.setattr(Zorvex, "Percentages", wheel)
        assert outcome(lambda: Zorvex.Zorvex_Simulator(*settings)) == expected
    assert wheel.drawn == expected_wheel.drawn


SPINS = {"streak": streaks(), "script": st.lists(RESULTS, max_size=30), "seed": st.integers(0, 2**16)}


@FUZZ
@given(settings=settings(), **SPINS)
def test_run_equals_the_model(
    monkeypatch: pytest.MonkeyPatch, settings: tuple, streak: list, script: list, seed: int
) -> None:
    # A losing streak first reaches the late steps; then the script, then seeded random spins.
    assert_same_as_model(monkeypatch, settings, [*streak, *script], seed)


@FUZZ
@given(
    settings=settings(),
    **SPINS,
    pick=st.one_of(st.integers(1, 12), st.integers(0, 2**16)),
    limit=st.sampled_from(["goal", "loss limit"]),
)
def test_run_that_meets_a_limit_exactly_equals_the_model(
    monkeypatch: pytest.MonkeyPatch, settings: tuple, streak: list, script: list, seed: int, pick: int, limit: str
) -> None:
    # The model's own balances and stakes give settings on which the run stops exactly at a limit,
    # where a balance a cent off (or a comparison rounded the wrong way) changes the outcome.
    script = [*streak, *script]
    trace: list[tuple[Any, ...]] = []
    outcome(lambda: model_run(*settings, ScriptedWheel(script, seed, BUDGET).spin_wheel, trace))
    assume(len(trace) > 1)
    balance, bet = trace[pick % len(trace)][:2]
    base_unit, initial_balance, goal, max_loss = settings
    try:
        start = round(initial_balance, 2)
        if limit == "goal":
            goal = balance - start  # reached exactly at that balance
        else:
            max_loss = start - (balance - bet)  # that balance pays that stake exactly
    except TypeError:
        assume(False)
    assert_same_as_model(monkeypatch, (base_unit, initial_balance, goal, max_loss), script, seed)


# Starting balances in [45035996273704.0, 2**52 / 100), where x * 100 is not yet whole and round(x, 2)
# still moves x, and the doubles at the ends of that band. The first two change the verdict when
# the rounding is skipped: the rules say "yes" after one spin.
NEAR_2_52_OVER_100 = [
    45035996273704.914,
    -45035996273704.086,
    45035996273704.0 + 3 * 2**-7,
    -45035996273704.0,
    math.nextafter(2**52 / 100, 0),
    -(2**52) / 100,
]


@pytest.mark.parametrize("initial_balance", NEAR_2_52_OVER_100)
def test_run_rounds_balances_below_2_52_over_100(monkeypatch: pytest.MonkeyPatch, initial_balance: float) -> None:
    assert_same_as_model(monkeypatch, (1, initial_balance, 10, 500), [7, 25, 26, 27, 28, 29, 31], None)

"""How a run calls the host's wheel: every kind of callable gives the rules' result, an estimate
calls the wheel each run looked up, a wheel that calls back into an estimate raises RecursionError,
a C-level wheel that breaks the calling convention gets the interpreter's SystemError, and numpy's
integer results count by value."""

from __future__ import annotations

import builtins
import functools
import importlib
import random
import sys
import types
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

import Zorvex
from desk.run_model import model_run
from support.case_ids import case_id
from support.native_modules import load
from support.wheels import ScriptDone, ScriptedWheel

SETTINGS = (1, 1000, 100, 500)
SCRIPT = [30, 7, 0, 25, 26, 14, 0, 3, 36, 2, 27, 27, 13, 31, 5]


def as_host(spin_wheel: Any) -> types.ModuleType:
    host = types.ModuleType("Percentages")
    host.spin_wheel = spin_wheel  # type: ignore[attr-defined]
    return host


def outcome(f: Callable[..., Any], *args: Any) -> tuple[Any, ...]:
    try:
        return ("returned", f(*args))
    except Exception as error:
        return ("raised", type(error), str(error))


class CallableWheel:
    """A wheel that is an instance with __call__ (its type has tp_call, no vectorcall)."""

    def __init__(self, script: list[Any]) -> None:
        self.wheel = ScriptedWheel(script, then_seed=1, budget=50_000)

    def __call__(self) -> Any:
        return self.wheel.spin_wheel()


WHEELS: dict[str, Callable[[list[Any]], Any]] = {
    "bound method": lambda script: ScriptedWheel(script, then_seed=1, budget=50_000).spin_wheel,
    "instance with __call__": CallableWheel,
    "method-wrapper (__next__)": lambda script: (
        iter([*script, *random.Random(1).choices(range(37), k=50_000)]).__next__
    ),
    "partial of a builtin": lambda script: functools.partial(next, iter(script), 7),
}


@pytest.mark.parametrize("make", WHEELS.values(), ids=WHEELS.keys())
def test_every_kind_of_callable_gives_the_rules_result(monkeypatch: pytest.MonkeyPatch, make) -> None:
    expected = outcome(lambda: model_run(*SETTINGS, make(SCRIPT)))
    monkeypatch.setattr(Zorvex, "Percentages", as_host(make(SCRIPT)))
    assert outcome(lambda: Zorvex.Zorvex_Simulator(*SETTINGS)) == expected


class PartialWheel(functools.partial):
    """A wheel called through vectorcall until its class gets a __call__ of its own."""


def test_a_wheel_whose_class_changes_how_it_is_called_is_called_the_new_way(monkeypatch: pytest.MonkeyPatch) -> None:
    def results(cls: type) -> Any:
        yield from SCRIPT[:6]
        cls.__call__ = lambda self: 7  # from the next spin on, every spin is a 7
        yield from SCRIPT[6:]

    class ExpectedWheel(PartialWheel):
        pass

    class Wheel(PartialWheel):
        pass

    expected = outcome(model_run, *SETTINGS, ExpectedWheel(next, results(ExpectedWheel)))
    monkeypatch.setattr(Zorvex, "Percentages", as_host(Wheel(next, results(Wheel))))
    assert outcome(Zorvex.Zorvex_Simulator, *SETTINGS) == expected == ("returned", "yes")


@pytest.mark.parametrize("estimate", ["Zorvex_Simulator", "Zorvex_Percentage"])
def test_a_wheel_that_calls_back_into_the_estimate_raises_recursion_error(
    monkeypatch: pytest.MonkeyPatch, estimate: str
) -> None:
    # Each spin starts another run, which spins again: the interpreter's recursion guard ends it.
    monkeypatch.setattr(Zorvex, "Percentages", as_host(functools.partial(Zorvex.Zorvex_Simulator, *SETTINGS)))
    args = (*SETTINGS, "user", True) if estimate == "Zorvex_Percentage" else SETTINGS
    with pytest.raises(RecursionError):
        getattr(Zorvex, estimate)(*args)
    monkeypatch.setattr(Zorvex, "Percentages", as_host(ScriptedWheel(SCRIPT, then_seed=1).spin_wheel))
    assert Zorvex.Zorvex_Simulator(*SETTINGS) in ("yes", "no")  # and the interpreter is fine after it


def test_a_wheel_that_is_not_callable(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Zorvex, "Percentages", as_host(5))
    assert outcome(Zorvex.Zorvex_Simulator, *SETTINGS) == ("raised", TypeError, "'int' object is not callable")


def c_api_modules() -> list[str]:
    # The interpreter's _testcapi where it has one, and the suite's own stand-in on every platform.
    try:
        import _testcapi  # noqa: F401
    except ImportError:
        return ["zorvex_test_capi"]
    return ["_testcapi", "zorvex_test_capi"]


@pytest.mark.parametrize("module", c_api_modules())
def test_a_c_wheel_that_breaks_the_calling_convention_gets_system_error(
    monkeypatch: pytest.MonkeyPatch, module: str
) -> None:
    capi = load(module) if module == "zorvex_test_capi" else importlib.import_module(module)
    assert capi is not None, "the test-only module zorvex_test_capi is not on this interpreter's path"
    monkeypatch.setattr(Zorvex, "Percentages", as_host(capi.return_null_without_error))
    with pytest.raises(SystemError) as info:
        Zorvex.Zorvex_Simulator(*SETTINGS)
    assert str(info.value) == f"{capi.return_null_without_error!r} returned NULL without setting an exception"

    monkeypatch.setattr(Zorvex, "Percentages", as_host(capi.return_result_with_error))
    with pytest.raises(SystemError) as info:
        Zorvex.Zorvex_Simulator(*SETTINGS)
    assert str(info.value) == f"{capi.return_result_with_error!r} returned a result with an exception set"
    assert isinstance(info.value.__cause__, ValueError)  # the exception that was left set


class RotatingHost:
    """A host whose `spin_wheel` is another kind of callable at each lookup, all drawing from one
    stream of results; after `fail_at` lookups the lookup itself raises."""

    def __init__(self, fail_at: int | None = None) -> None:
        self.results = iter(random.Random(11).choices(range(37), k=400_000))
        self.lookups = 0
        self.fail_at = fail_at
        draw = self.results.__next__
        self.kinds = [
            lambda: draw(),  # a Python function: vectorcall
            draw,  # a method-wrapper: tp_call
            functools.partial(next, self.results),  # vectorcall of its own
            CallableDraw(draw),  # tp_call through __call__
        ]

    @property
    def spin_wheel(self) -> Callable[[], Any]:
        self.lookups += 1
        if self.lookups == self.fail_at:
            raise LookupError("the host's wheel went away")
        return self.kinds[self.lookups % len(self.kinds)]


class CallableDraw:
    def __init__(self, draw: Callable[[], int]) -> None:
        self.draw = draw

    def __call__(self) -> int:
        return self.draw()


def model_estimate(settings: tuple, look_up: Callable[[], Callable[[], Any]]) -> float:
    """The estimate in plain Python, the wheel looked up at each run's first spin."""

    def run_wheel() -> Callable[[], Any]:
        looked_up: list[Callable[[], Any]] = []

        def spin() -> Any:
            if not looked_up:
                looked_up.append(look_up())
            return looked_up[0]()

        return spin

    won = sum(model_run(*settings, run_wheel()) == "yes" for _ in range(10_000))
    return round(won * 100 / 10_000, 2)


@pytest.mark.parametrize("settings", [(1, 1000, 10, 500), (0.5, 100, 3, 90)])
def test_an_estimate_follows_its_wheel_from_run_to_run(monkeypatch: pytest.MonkeyPatch, settings: tuple) -> None:
    # One estimate, a different kind of wheel at every run: each run calls the one it looked up.
    expected_host, host = RotatingHost(), RotatingHost()
    expected = model_estimate(settings, lambda: expected_host.spin_wheel)
    monkeypatch.setattr(Zorvex, "Percentages", host)
    assert Zorvex.Zorvex_Percentage(*settings, "user", True) == expected
    assert host.lookups == expected_host.lookups
    assert next(host.results) == next(expected_host.results)  # the same number of spins drawn

    # A lookup that fails halfway ends the estimate with its error; the next one runs as before.
    monkeypatch.setattr(Zorvex, "Percentages", RotatingHost(fail_at=5_000))
    with pytest.raises(LookupError, match="the host's wheel went away"):
        Zorvex.Zorvex_Percentage(*settings, "user", True)
    monkeypatch.setattr(Zorvex, "Percentages", RotatingHost())
    assert Zorvex.Zorvex_Percentage(*settings, "user", True) == expected


class ChangingHost:
    """A plain host module whose wheel changes what the next run's lookup finds, every 150 spins:
    the host's own namespace, the namespace the module finds it in (its own or the builtins), the
    host module's class."""

    def __init__(self, found_in: types.ModuleType) -> None:
        self.found_in = found_in
        self.results = iter(random.Random(5).choices(range(37), k=400_000))
        self.spins = 0
        self.first = types.ModuleType("Percentages")
        self.second = types.ModuleType("Percentages")
        self.first.spin_wheel = self.spin  # type: ignore[attr-defined]
        self.second.spin_wheel = self.spin  # type: ignore[attr-defined]

    def spin(self) -> int:
        self.spins += 1
        step = self.spins % 600
        if step == 0:  # the host's namespace: another function
            self.first.spin_wheel = functools.partial(self.spin)  # type: ignore[attr-defined]
        elif step == 150:  # the module's namespace: another host
            self.found_in.Percentages = self.second  # type: ignore[attr-defined]
        elif step == 300:  # the host module's class: a property in front of its namespace
            self.second.__class__ = WheelProperty
        elif step == 450:
            self.second.__class__ = types.ModuleType
            self.found_in.Percentages = self.first  # type: ignore[attr-defined]
        return next(self.results)


class WheelProperty(types.ModuleType):
    @property
    def spin_wheel(self) -> Callable[[], int]:
        return lambda: 2 * (self.__dict__["spin_wheel"]() // 2)  # even results only


@pytest.mark.parametrize("found_in", [Zorvex, builtins], ids=["module", "builtins"])
def test_an_estimate_sees_every_change_of_what_it_looks_up(
    monkeypatch: pytest.MonkeyPatch, found_in: types.ModuleType
) -> None:
    settings = (1, 1000, 20, 500)
    if found_in is builtins:
        monkeypatch.delattr(Zorvex, "Percentages")
    expected_host = ChangingHost(found_in)
    monkeypatch.setattr(found_in, "Percentages", expected_host.first, raising=False)
    expected = model_estimate(settings, lambda: found_in.Percentages.spin_wheel)  # type: ignore[attr-defined]
    host = ChangingHost(found_in)
    monkeypatch.setattr(found_in, "Percentages", host.first)
    assert Zorvex.Zorvex_Percentage(*settings, "user", True) == expected
    assert host.spins == expected_host.spins > 600 * 5


class SameHash:
    """A key of another type with the hash of a name: a lookup of that name asks it __eq__."""

    def __init__(self, name: str) -> None:
        self.hash = hash(name)
        self.asked = 0

    def __hash__(self) -> int:
        return self.hash

    def __eq__(self, other: object) -> bool:
        self.asked += 1
        return False


def test_every_run_looks_up_in_a_namespace_with_a_key_of_the_same_hash(monkeypatch: pytest.MonkeyPatch) -> None:
    # Each lookup of the name meets the other key first (it was put in before the name) and asks
    # it: a lookup is never skipped in such a namespace.
    before_percentages, before_spin_wheel = SameHash("Percentages"), SameHash("spin_wheel")
    host = types.ModuleType("Percentages")
    vars(host)[before_spin_wheel] = None
    host.spin_wheel = functools.partial(random.Random(3).randrange, 37)
    monkeypatch.delattr(Zorvex, "Percentages")
    namespace = vars(Zorvex)
    namespace[before_percentages] = None
    try:
        monkeypatch.setattr(Zorvex, "Percentages", host, raising=False)
        Zorvex.Zorvex_Percentage(1, 1000, 20, 500, "user", True)
    finally:
        del namespace[before_percentages]
    assert before_percentages.asked >= 10_000  # no run went without its lookup
    assert before_spin_wheel.asked >= 10_000


# --- results drawn with numpy ---------------------------------------------------------------------

NUMPY_INTEGERS = [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64]
NUMPY_INTEGERS += [np.intc, np.uintc, np.longlong, np.ulonglong, np.intp]


class CountingInt64(np.int64):
    """A numpy integer subclass: not an exact numpy type, so the run asks it how it compares."""

    compared = 0

    def __le__(self, other: Any) -> Any:
        CountingInt64.compared += 1
        return super().__le__(other)

    def __ge__(self, other: Any) -> Any:
        CountingInt64.compared += 1
        return super().__ge__(other)


def numpy_script(kind: Callable[[int], Any]) -> list[Any]:
    # The script, its last losing streak long enough to reach the late steps, then a result that
    # is no small number (it ends the native path: the run goes on in the general loop).
    return [kind(r) for r in [*SCRIPT, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 0, 25, 1]]


@pytest.mark.parametrize("kind", NUMPY_INTEGERS, ids=lambda t: t.__name__)
@pytest.mark.parametrize("numpy_loaded", [True, False])
def test_numpy_integer_results_count_by_value(monkeypatch: pytest.MonkeyPatch, kind: type, numpy_loaded: bool) -> None:
    if not numpy_loaded:  # as if numpy had never been imported: the run does without it
        monkeypatch.delitem(sys.modules, "numpy")
    for settings in (SETTINGS, (0.5, 1000.25, 30, 10_000), (1, 10**6, 5, 10**6)):
        script = numpy_script(kind)
        expected_wheel = ScriptedWheel(script, then_seed=3, budget=50_000)
        expected = outcome(model_run, *settings, expected_wheel.spin_wheel)
        wheel = ScriptedWheel(script, then_seed=3, budget=50_000)
        monkeypatch.setattr(Zorvex, "Percentages", as_host(wheel.spin_wheel))
        assert outcome(Zorvex.Zorvex_Simulator, *settings) == expected
        assert wheel.drawn == expected_wheel.drawn


@pytest.mark.parametrize(
    "result",
    [np.int64(64), np.int64(-1), np.uint64(2**64 - 1), np.bool_(True), np.float64(7.0), np.timedelta64(7, "s")],
    ids=case_id,
)
@pytest.mark.filterwarnings("ignore:The 'generic' unit for NumPy timedelta:DeprecationWarning")  # 1 <= timedelta
def test_other_numpy_results_go_the_general_way(monkeypatch: pytest.MonkeyPatch, result: Any) -> None:
    script = [30, result, 7, 7, 7]
    expected = outcome(lambda: model_run(*SETTINGS, ScriptedWheel(script, then_seed=5).spin_wheel))
    monkeypatch.setattr(Zorvex, "Percentages", as_host(ScriptedWheel(script, then_seed=5).spin_wheel))
    assert outcome(lambda: Zorvex.Zorvex_Simulator(*SETTINGS)) == expected


def test_a_numpy_integer_subclass_is_asked_how_it_compares(monkeypatch: pytest.MonkeyPatch) -> None:
    CountingInt64.compared = 0
    wheel = ScriptedWheel([CountingInt64(7)])
    monkeypatch.setattr(Zorvex, "Percentages", as_host(wheel.spin_wheel))
    with pytest.raises(ScriptDone):
        Zorvex.Zorvex_Simulator(1, 1000, 100, 500)
    assert CountingInt64.compared > 0

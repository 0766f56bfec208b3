"""The advice built on simulated runs: the success estimate and the base-unit search."""

from __future__ import annotations

import contextlib
import io
import types
from decimal import Decimal
from typing import Any

import pytest

import Orvane
import Zorvex

ANNOUNCE_ESTIMATE = "Please wait while calculating the probability ...\n"
ANNOUNCE_SEARCH = "Please wait while calculating the optimal base unit ...\n"

# With these settings every run takes exactly one spin: a dozen hit reaches the goal (1000 -> 1010),
# a loss leaves 980, which cannot pay the next stake of 46 within the loss limit of 20.
ONE_SPIN_RUN = (1, 1000, 10, 20)


class Wheel:
    """A scripted `Percentages` whose spins are a C-level iterator; `drawn` counts them afterwards."""

    def __init__(self, results: list[Any]) -> None:
        self.total = len(results)
        self._it = iter(results)
        self.spin_wheel = self._it.__next__

    @property
    def drawn(self) -> int:
        return self.total - self._it.__length_hint__()


@pytest.fixture
def wheel(monkeypatch: pytest.MonkeyPatch) -> Any:
    def install(results: list[Any]) -> Wheel:
        w = Wheel(results)
        monkeypatch.setattr(Zorvex, "Percentages", w)
        return w

    return install


# yes runs out of 10,000, the percentage
SHARES = {"none": (0, 0.0), "4567": (4567, 45.67), "all": (10000, 100.0), "one": (1, 0.01), "7 in 10,000": (7, 0.07)}


@pytest.mark.parametrize(("yes", "percentage"), SHARES.values(), ids=SHARES.keys())
def test_percentage_is_the_share_of_runs_that_reach_the_goal(wheel: Any, yes: int, percentage: float) -> None:
    w = wheel([7] * yes + [30] * (10000 - yes) + [7])
    result = Zorvex.Zorvex_Percentage(*ONE_SPIN_RUN, "user", True)
    assert result == percentage and type(result) is float
    assert w.drawn == 10000


@pytest.mark.parametrize(
    ("settings", "percentage"),
    [((1, 1000, 0.004, 500), 100.0), ((1, 1000, -1, 500), 100.0), ((1, 1000, 10, 19.99), 0.0), ((2, 50, 1, 39), 0.0)],
)
def test_settings_whose_runs_never_spin(wheel: Any, settings: tuple, percentage: float) -> None:
    w = wheel([])
    assert Zorvex.Zorvex_Percentage(*settings, None, True) == percentage
    assert w.drawn == 0


@pytest.mark.parametrize(
    ("already_checked", "printed"),
    [
        (True, ""),
        (1, ""),
        ("no", ""),
        (False, ANNOUNCE_ESTIMATE),
        (0, ANNOUNCE_ESTIMATE),
        ("", ANNOUNCE_ESTIMATE),
        (None, ANNOUNCE_ESTIMATE),
    ],
)
def test_announcement_only_when_not_already_checked(wheel: Any, already_checked: Any, printed: str) -> None:
    wheel([7] * 10000)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert Zorvex.Zorvex_Percentage(*ONE_SPIN_RUN, "user", already_checked) == 100.0
    assert out.getvalue() == printed


def test_announcement_comes_before_the_first_run(monkeypatch: pytest.MonkeyPatch) -> None:
    out = io.StringIO()

    def spin_wheel() -> int:
        assert out.getvalue() == ANNOUNCE_ESTIMATE
        raise LookupError("checked")

    monkeypatch.setattr(Zorvex, "Percentages", types.SimpleNamespace(spin_wheel=spin_wheel))
    with contextlib.redirect_stdout(out), pytest.raises(LookupError, match="checked"):
        Zorvex.Zorvex_Percentage(*ONE_SPIN_RUN, "user", False)


@pytest.mark.parametrize("username", ["user", None, 3.5, object(), [1, 2]])
def test_username_has_no_effect(wheel: Any, username: Any) -> None:
    wheel([7, 30] * 5000)
    assert Zorvex.Zorvex_Percentage(*ONE_SPIN_RUN, username, True) == 50.0


class CountedRound(float):
    """A goal of another kind than float, whose __round__ counts its calls."""

    calls = 0

    def __round__(self, digits: Any = None) -> Any:
        CountedRound.calls += 1
        return round(float(self), digits)


def test_every_run_rounds_a_setting_of_another_kind_anew(wheel: Any) -> None:
    # Its __round__ may do anything, so no run reuses what the first one made of it: one call per
    # run, as in the plain-Python model.
    wheel([7] * 10000)
    CountedRound.calls = 0
    assert Zorvex.Zorvex_Percentage(1, 1000, CountedRound(10), 20, "user", True) == 100.0
    assert CountedRound.calls == 10000


def test_error_in_a_later_run_ends_the_estimate(wheel: Any) -> None:
    w = wheel([7] * 1234)  # the iterator runs dry in run 1235
    with pytest.raises(StopIteration):
        Zorvex.Zorvex_Percentage(*ONE_SPIN_RUN, "user", True)
    assert w.drawn == 1234


@pytest.mark.parametrize("base_unit", [0, -0.5, float("nan"), 0.0002, Decimal("0")])
@pytest.mark.parametrize("already_checked", [True, False])
def test_refused_base_unit_fails_before_the_announcement(wheel: Any, base_unit: Any, already_checked: bool) -> None:
    w = wheel([7])
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(ValueError, match="base_unit"):
        Zorvex.Zorvex_Percentage(base_unit, 1000, 10, 500, "user", already_checked)
    assert out.getvalue() == "" and w.drawn == 0


def test_base_unit_that_cannot_be_compared_keeps_the_type_error(wheel: Any) -> None:
    wheel([7])
    with pytest.raises(TypeError, match="not supported"):
        Zorvex.Zorvex_Percentage(None, 1000, 10, 500, "user", True)


def test_estimate_on_the_stand_in_wheel_is_repeatable_once_seeded() -> None:
    import Percentages

    Percentages.seed(2024)
    first = Zorvex.Zorvex_Percentage(1, 1000, 100, 500, "user", True)
    Percentages.seed(2024)
    assert Zorvex.Zorvex_Percentage(1, 1000, 100, 500, "user", True) == first
    assert 0.0 < first < 100.0


# --- the base-unit search -------------------------------------------------------------------------


class Offers:
    """Stands in for `Orvane.get_base_units`: hands out its list and logs the calls."""

    def __init__(self, units: Any) -> None:
        self.units = units
        self.calls: list[tuple[Any, ...]] = []

    def get_base_units(self, *args: Any, **kwargs: Any) -> Any:
        assert not kwargs
        self.calls.append(args)
        return self.units


def search(monkeypatch: pytest.MonkeyPatch, units: Any, settings: tuple, spins: list[Any]) -> tuple[Any, Wheel, str]:
    offers = Offers(units)
    w = Wheel(spins)
    monkeypatch.setattr(Zorvex, "Orvane", offers)
    monkeypatch.setattr(Zorvex, "Percentages", w)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", *settings, "user")
    assert offers.calls == [("Casino", "Table 1", "USD")]
    return result, w, out.getvalue()


# candidates, (initial_balance, goal, max_loss), spins, result, spins drawn
SEARCHES = {
    "none fits: the first candidate, no run": ([20, 11, 6], (10, 10, 5), [], (20, 0.0), 0),
    # 0.5 needs two dozen hits per run to gain 10.
    "too large for one setting each": ([1001, 11, 501, 0.5], (1000, 10, 500), [7] * 20000, (0.5, 100.0), 20000),
    "equal to every setting fits": ([10], (10, 10, 10), [], (10, 0.0), 0),
    # 0.5 and 1 both reach 100.0 (the earlier wins); 2 fits but its first stake of 40 exceeds the
    # loss limit, so it rates 0.0 without a spin.
    "tie goes to the earlier candidate": ([2, 0.5, 1], (1000, 10, 30), [7] * 30000, (0.5, 100.0), 30000),
    "base units that can never end a run are not rated": (
        [0, -1, 0.0001, float("nan"), 1],
        (1000, 10, 20),
        [7, 30] * 5000,
        (1, 50.0),
        10000,
    ),
    "a higher percentage later wins": ([1, 0.5], (1000, 10, 20), [30] * 10000 + [7] * 20000, (0.5, 100.0), 30000),
}


@pytest.mark.parametrize(("units", "settings", "spins", "expected", "drawn"), SEARCHES.values(), ids=SEARCHES.keys())
def test_search(
    monkeypatch: pytest.MonkeyPatch, units: list, settings: tuple, spins: list, expected: tuple, drawn: int
) -> None:
    result, w, printed = search(monkeypatch, units, settings, spins)
    assert result == expected and type(result) is tuple
    assert type(result[1]) is float
    assert w.drawn == drawn
    assert printed == ANNOUNCE_SEARCH


def test_chosen_base_unit_is_the_hosts_own_object(monkeypatch: pytest.MonkeyPatch) -> None:
    units = (Decimal("0.50"), Decimal("1.0"))
    result, w, _ = search(monkeypatch, units, (1000, 10, 20), [7] * 30000)
    assert w.drawn == 30000
    assert result[0] is units[0]


def test_empty_candidate_list_fails_like_max_after_the_announcement(monkeypatch: pytest.MonkeyPatch) -> None:
    with pytest.raises(ValueError) as expected:
        max([])
    out = io.StringIO()
    monkeypatch.setattr(Zorvex, "Orvane", Offers([]))
    with contextlib.redirect_stdout(out), pytest.raises(ValueError) as raised:
        Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", 1000, 10, 500, "user")
    assert str(raised.value) == str(expected.value)
    assert out.getvalue() == ANNOUNCE_SEARCH


def test_error_from_the_host_reaches_the_caller_unchanged(monkeypatch: pytest.MonkeyPatch) -> None:
    jam = PermissionError("no table")

    def get_base_units(casino: Any, table: Any, currency: Any) -> Any:
        raise jam

    monkeypatch.setattr(Zorvex, "Orvane", types.SimpleNamespace(get_base_units=get_base_units))
    with contextlib.redirect_stdout(io.StringIO()), pytest.raises(PermissionError) as raised:
        Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", 1000, 10, 500, "user")
    assert raised.value is jam


def test_candidate_that_cannot_be_compared_is_a_type_error(monkeypatch: pytest.MonkeyPatch) -> None:
    with pytest.raises(TypeError, match="not supported"):
        search(monkeypatch, ["0.5"], (1000, 10, 20), [])


def test_search_on_the_stand_in_host(capsys: pytest.CaptureFixture[str]) -> None:
    offered = Orvane.get_base_units("Casino", "Table 1", "USD")
    assert offered == [0.1, 0.2, 0.5, 1.0, 2.0, 5.0]
    unit, percentage = Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", 100, 5, 50, "user")
    assert unit in offered[:3]  # 1 and more cannot pay a first stake of 20 units within 50
    assert 0.0 < percentage <= 100.0
    assert capsys.readouterr().out == ANNOUNCE_SEARCH


def test_estimate_is_looked_up_in_the_namespace_for_each_candidate(monkeypatch: pytest.MonkeyPatch) -> None:
    # A host (or a test) that replaces the estimate gets its own function called, with the search's
    # arguments and the silent flag, and its answers compared as they are.
    calls: list[tuple[Any, ...]] = []
    answers = iter([10, 42.5, 42.5])

    def estimate(*args: Any) -> Any:
        calls.append(args)
        return next(answers)

    monkeypatch.setattr(Zorvex, "Orvane", Offers([0.5, 1, 2, 5000]))
    monkeypatch.setattr(Zorvex, "Zorvex_Percentage", estimate)
    with contextlib.redirect_stdout(io.StringIO()):
        result = Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", 1000, 10, 500, "user")
    assert calls == [(u, 1000, 10, 500, "user", True) for u in (0.5, 1, 2)]
    assert result == (1, 42.5)

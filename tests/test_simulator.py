"""One simulated run: its rules on scripted spins, the refused base units, errors from the host."""

from __future__ import annotations

import re
import traceback
import types
from collections.abc import Callable
from decimal import Decimal
from fractions import Fraction
from typing import Any

import pytest

import Zorvex
from desk.run_model import model_run
from support.wheels import ScriptedWheel

WheelFactory = Callable[..., ScriptedWheel]


@pytest.fixture
def wheel(monkeypatch: pytest.MonkeyPatch) -> WheelFactory:
    """Installs a scripted wheel as `Zorvex.Percentages` and returns it."""

    def install(script: list[Any], then_seed: int | None = None) -> ScriptedWheel:
        scripted = ScriptedWheel(script, then_seed)
        monkeypatch.setattr(Zorvex, "Percentages", scripted)
        return scripted

    return install


# (settings, script, verdict, spins drawn)
RULE_CASES = {
    "loss limit below the first stake: no spin": ((1, 1000, 10, 19.99), [], "no", 0),
    "goal rounds to zero: no spin": ((1, 1000, 0.004, 500), [], "yes", 0),
    "negative goal: no spin": ((1, 1000, -5, 500), [], "yes", 0),
    "dozen hit at step 1 reaches the goal": ((1, 1000, 10, 500), [7], "yes", 1),
    # 980 -> 934 -> 1006 (restart at 1006), then 986 -> 1016.
    "covered number wins at step 2": ((1, 1000, 10, 500), [30, 30, 7], "yes", 3),
    # The zero is covered after it loses and pays 72 units at step 2.
    "zero is a loss, then wins through its cover": ((1, 1000, 6, 500), [0, 0], "yes", 2),
    # 1000 -> 980 (step 2) -> 934 + 66 = 1000: back at the reference, restart; then the goal.
    "dozen hit at step 2 restarts": ((1, 1000, 10, 500), [30, 13, 7], "yes", 3),
    # Loss limit 66 = 20 + 46 exactly: the second stake is allowed, the third (96) is not.
    "balance exactly at limit plus stake allows a spin": ((1, 1000, 10, 66), [30, 31], "no", 2),
    "balance exactly at the goal is a win": ((1, 1000, 10, 500), [24], "yes", 1),
    "int settings, float base unit": ((0.5, 1000, 5, 250), [1], "yes", 1),
    # The general loop: 999.75 + round(30 * 1/80, 2) = 999.75 + 0.38 is the goal exactly; the return
    # added unrounded, 1000.125, would round to 1000.12 and play on.
    "a return of half a cent is rounded before it is added": (
        (Fraction(1, 80), 1000, Fraction(13, 100), 500),
        [7],
        "yes",
        1,
    ),
}


@pytest.mark.parametrize(("settings", "script", "verdict", "spins"), RULE_CASES.values(), ids=RULE_CASES.keys())
def test_rules_on_scripted_spins(wheel: WheelFactory, settings: tuple, script: list, verdict: str, spins: int) -> None:
    scripted = wheel(script)
    assert Zorvex.Zorvex_Simulator(*settings) == verdict
    assert scripted.drawn == spins


def assert_same_as_model(wheel: WheelFactory, settings: tuple, script: list, then_seed: int = 7) -> None:
    expected_wheel = ScriptedWheel(script, then_seed)
    try:
        expected: Any = model_run(*settings, expected_wheel.spin_wheel)
    except Exception as error:  # the module must fail the same way
        expected = error
    scripted = wheel(script, then_seed)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected)) as raised:
            Zorvex.Zorvex_Simulator(*settings)
        assert str(raised.value) == str(expected)
    else:
        assert Zorvex.Zorvex_Simulator(*settings) == expected
    assert scripted.drawn == expected_wheel.drawn


WINDOW_CASES = {
    # 980, 934, 838 (step 4), +288 -> 926, -200 +264 -> 990: exactly 10 below 1000, a restart; the
    # next 30 is then a loss at step 1, not a covered win at step 4.
    "exactly 10 units below restarts": ([30, 31, 32, 30, 1, 30, 7, 7, 7], (1, 1000, 1, 400), "yes", 9),
    # 980, 934, -96 +132 -> 970: 30 below keeps step 3 and the covers; the next 30 wins straight up.
    "more than 10 units below goes on": ([30, 31, 1, 30, 7, 7], (1, 1000, 30, 400), "yes", 6),
}


@pytest.mark.parametrize(("script", "settings", "verdict", "spins"), WINDOW_CASES.values(), ids=WINDOW_CASES.keys())
def test_restart_window_of_ten_units(
    wheel: WheelFactory, script: list, settings: tuple, verdict: str, spins: int
) -> None:
    scripted = wheel(script)
    assert Zorvex.Zorvex_Simulator(*settings) == verdict
    assert scripted.drawn == spins


LOSERS_TO_STEP_TEN = [25, 26, 27, 28, 29, 30, 31, 32, 33]  # stakes 20 .. 10240, 18282 units in all

# (settings, script, verdict, spins drawn); each loss limit sits where one spin more or less shows
# a wrong stake or a wrong payout.
LONG_PROGRESSION_CASES = {
    # 34 lost at step 10 is not covered: its repeat at step 11 loses again and leaves 920278, short
    # of the limit plus step 12's 81920. Paying it as covered would leave 957142 and one spin more.
    "number lost at step 10 stays uncovered": ((1, 10**6, 10, 10**5), [*LOSERS_TO_STEP_TEN, 34, 34], "no", 11),
    # 25 (covered at step 1) at step 10 pays 36 * 512 = 18432 units: 979670 is exactly the limit
    # plus step 10's 20480, so one more spin (a loss) follows.
    "covered number at step 10 pays 36 x 512 units": (
        (1, 10**6, 100, 40810),
        [*LOSERS_TO_STEP_TEN, 25, 30],
        "no",
        11,
    ),
    "one cent less loss limit stops before that spin": (
        (1, 10**6, 100, 40809),
        [*LOSERS_TO_STEP_TEN, 25, 30],
        "no",
        10,
    ),
    # Step 9's stake is round(10240 * 0.00123, 2) = 12.6 and the balance 77.51. Step 10 doubles the
    # money stake to 25.2 (not round(20480 * 0.00123, 2) = 25.19): a loss limit of 47.69 allows it,
    # 47.68 does not.
    "step 10 doubles the money stake": ((0.00123, 100, 1, 47.69), [*LOSERS_TO_STEP_TEN, 34], "no", 10),
    "doubled stake a cent above the limit": ((0.00123, 100, 1, 47.68), LOSERS_TO_STEP_TEN, "no", 9),
}


@pytest.mark.parametrize(
    ("settings", "script", "verdict", "spins"), LONG_PROGRESSION_CASES.values(), ids=LONG_PROGRESSION_CASES.keys()
)
def test_progression_beyond_step_nine(
    wheel: WheelFactory, settings: tuple, script: list, verdict: str, spins: int
) -> None:
    scripted = wheel(script)
    assert Zorvex.Zorvex_Simulator(*settings) == verdict
    assert scripted.drawn == spins


@pytest.mark.parametrize(
    "settings", [(1, 10**6, 100, 10**5), (0.015, 10**4, 50, 10**4), (Fraction(1, 3), 10**5, 9, 10**5)]
)
def test_long_progressions_play_as_the_model(wheel: WheelFactory, settings: tuple) -> None:
    # Ten and more losses in a row, repeats of lost numbers among them, then random spins.
    script = [*LOSERS_TO_STEP_TEN, 34, 34, 25, 0, 0, 33, 7, 35]
    for seed in range(3):
        assert_same_as_model(wheel, settings, script, then_seed=seed)


def test_uncovered_number_after_step_nine_is_not_paid(wheel: WheelFactory) -> None:
    # Losses at steps 1..9 cover 25..32; 33 lost at step 9 is not covered, so a second 33 loses again.
    # Balance: 1,000,000 less 20+46+96+200+416+864+1920+4480+10240 (= 18282) less 20480 for the repeat.
    # A loss limit of exactly 38762 (18282 + 20480) allows that spin and not the next (40960).
    scripted = wheel([25, 26, 27, 28, 29, 30, 31, 32, 33, 33])
    assert Zorvex.Zorvex_Simulator(1, 10**6, 10, 38762) == "no"
    assert scripted.drawn == 10


NUMBER_KINDS = {
    "ints": (1, 1000, 100, 500),
    "floats": (0.5, 1000.0, 200.0, 800.0),
    "cents near ties": (0.015, 100.005, 1.125, 20.675),
    "bool base unit": (True, 1000, 100, 500),
    "ints beyond 2**53": (3, 2**53 + 1, 200, 2**53),
    "huge ints": (2, 10**30, 300, 10**29),
    "huge int with float goal": (1, 2**60, 100.5, 5000),
    "Fraction": (Fraction(1, 2), Fraction(2001, 2), 100, 500),
    "Decimal": (Decimal("0.5"), Decimal("1000.005"), Decimal("100"), Decimal("500")),
    "Decimal and float": (Decimal("0.5"), 1000.0, 100, 500),
}


@pytest.mark.parametrize("settings", NUMBER_KINDS.values(), ids=NUMBER_KINDS.keys())
def test_every_kind_of_number_plays_as_the_model(wheel: WheelFactory, settings: tuple) -> None:
    for seed in range(5):
        assert_same_as_model(wheel, settings, [], then_seed=seed)


ODD_RESULTS = {
    "float results": [30.0, 30, 7.0],
    "results outside 0-36": [37, 99, -1, 99, 12.5, 7],
    "bool results": [True, False, False, 3],
    "results after the native range": [30, 31, 64, 64, 2**70, 2],
}


@pytest.mark.parametrize("script", ODD_RESULTS.values(), ids=ODD_RESULTS.keys())
def test_odd_results_play_as_the_model(wheel: WheelFactory, script: list) -> None:
    for settings in ((1, 1000, 10, 500), (0.5, 100, 1, 90), (Fraction(1, 3), 100, 5, 90)):
        assert_same_as_model(wheel, settings, script)


def test_run_that_outgrows_native_values_continues_exactly(wheel: WheelFactory) -> None:
    # Settings near 2**48 and a long losing streak: the stake grows past what plain doubles hold.
    big = 2**48
    for settings in ((1, big, 10, big), (0.5, float(big), 10, float(big)), (2**29, big, 10**6, big)):
        assert_same_as_model(wheel, settings, [30] * 60)


NOT_POSITIVE = "base_unit must be greater than 0"
TOO_SMALL = "a stake of 20 units rounds to 0.00, so a run could never end"
REFUSED = {
    "zero": (0, NOT_POSITIVE),
    "negative": (-1, NOT_POSITIVE),
    "zero float": (0.0, NOT_POSITIVE),
    "NaN": (float("nan"), NOT_POSITIVE),
    "a stake of 20 units under half a cent": (0.0002, TOO_SMALL),
    "Decimal too small": (Decimal("0.0001"), TOO_SMALL),
}


@pytest.mark.parametrize(("base_unit", "message"), REFUSED.values(), ids=REFUSED.keys())
def test_base_unit_that_can_never_end_a_run_is_refused(wheel: WheelFactory, base_unit: Any, message: str) -> None:
    scripted = wheel([])
    with pytest.raises(ValueError, match=re.escape(message)):
        Zorvex.Zorvex_Simulator(base_unit, 1000, 10, 500)
    assert scripted.drawn == 0


def test_smallest_playable_base_unit_runs(wheel: WheelFactory) -> None:
    # round(20 * 0.00025, 2) is 0.01: a stake of a cent, so the run can end.
    assert_same_as_model(wheel, (0.00025, 1, 0.05, 0.5), [], then_seed=3)


def test_base_unit_that_cannot_be_compared_is_a_type_error(wheel: WheelFactory) -> None:
    wheel([])
    with pytest.raises(TypeError, match="'>' not supported"):
        Zorvex.Zorvex_Simulator("1", 1000, 10, 500)


def test_setting_that_is_not_a_number_fails_like_the_interpreter(wheel: WheelFactory) -> None:
    wheel([])
    with pytest.raises(TypeError, match="__round__"):
        Zorvex.Zorvex_Simulator(1, "1000", 10, 500)


@pytest.mark.parametrize("spins_before", [0, 3])
@pytest.mark.parametrize("base_unit", [1, Fraction(1, 2)])
def test_error_from_the_wheel_reaches_the_caller_unchanged(
    monkeypatch: pytest.MonkeyPatch, spins_before: int, base_unit: Any
) -> None:
    jam = RuntimeError("wheel jammed")
    calls = 0

    def spin_wheel() -> int:
        nonlocal calls
        calls += 1
        if calls > spins_before:
            raise jam
        return 30 if calls % 2 else 25

    monkeypatch.setattr(Zorvex.Percentages, "spin_wheel", spin_wheel)
    with pytest.raises(RuntimeError) as raised:
        Zorvex.Zorvex_Simulator(base_unit, 1000, 10, 500)
    assert raised.value is jam
    assert "spin_wheel" in "".join(traceback.format_tb(raised.value.__traceback__))


def test_wheel_is_looked_up_at_each_run_not_at_import(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Zorvex, "Percentages", ScriptedWheel([7]))
    assert Zorvex.Zorvex_Simulator(1, 1000, 10, 500) == "yes"
    monkeypatch.delattr(Zorvex, "Percentages")
    assert Zorvex.Zorvex_Simulator(1, 1000, 0, 500) == "yes"  # no spin, so no lookup
    with pytest.raises(NameError) as raised:
        Zorvex.Zorvex_Simulator(1, 1000, 10, 500)
    with pytest.raises(NameError) as own:  # the interpreter's own words for the same lookup
        exec("Percentages", {})
    assert str(raised.value) == str(own.value)


def test_wheel_is_looked_up_once_per_run(monkeypatch: pytest.MonkeyPatch) -> None:
    # A host that swaps its wheel in the middle of a run changes the next run, not this one.
    first, second = ScriptedWheel([30, 30, 7]), ScriptedWheel([7])
    host = types.SimpleNamespace(spin_wheel=first.spin_wheel)
    monkeypatch.setattr(Zorvex, "Percentages", host)

    def swap_then_spin() -> Any:
        host.spin_wheel = second.spin_wheel
        return first.spin_wheel()

    host.spin_wheel = swap_then_spin
    assert Zorvex.Zorvex_Simulator(1, 1000, 10, 500) == "yes"
    assert (first.drawn, second.drawn) == (3, 0)
    assert Zorvex.Zorvex_Simulator(1, 1000, 10, 500) == "yes"
    assert second.drawn == 1


def test_fair_host_wheel_is_repeatable_once_seeded() -> None:
    import Percentages

    Percentages.seed(99)
    first = [Zorvex.Zorvex_Simulator(1, 1000, 100, 500) for _ in range(50)]
    Percentages.seed(99)
    assert [Zorvex.Zorvex_Simulator(1, 1000, 100, 500) for _ in range(50)] == first
    assert set(first) == {"yes", "no"}


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((1, 1000, 10), {}), ((1, 1000, 10, 500, 1), {}), ((1, 1000, 10), {"max_los": 500})],
)
def test_arguments_bind_like_a_python_function(args: tuple, kwargs: dict) -> None:
    with pytest.raises(TypeError, match="Zorvex_Simulator"):
        Zorvex.Zorvex_Simulator(*args, **kwargs)


def test_arguments_by_keyword(wheel: WheelFactory) -> None:
    wheel([7])
    assert Zorvex.Zorvex_Simulator(max_loss=500, goal=10, initial_balance=1000, base_unit=1) == "yes"


def test_wheel_on_a_module_is_its_attribute(monkeypatch: pytest.MonkeyPatch) -> None:
    # The host's wheel is a module: its namespace entry, else its own __getattr__, else AttributeError.
    percentages = types.ModuleType("Percentages")
    monkeypatch.setattr(Zorvex, "Percentages", percentages)
    with pytest.raises(AttributeError, match="module 'Percentages' has no attribute 'spin_wheel'"):
        Zorvex.Zorvex_Simulator(1, 1000, 10, 500)
    percentages.__getattr__ = lambda name: ScriptedWheel([7]).spin_wheel  # type: ignore[attr-defined]
    assert Zorvex.Zorvex_Simulator(1, 1000, 10, 500) == "yes"
    scripted = ScriptedWheel([30, 30, 7])
    percentages.spin_wheel = scripted.spin_wheel  # type: ignore[attr-defined]
    assert Zorvex.Zorvex_Simulator(1, 1000, 10, 500) == "yes"
    assert scripted.drawn == 3

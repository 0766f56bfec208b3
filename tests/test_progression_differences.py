"""Where live play and the simulator play the same progression differently, on purpose: each
difference shown on one run of both, each side held against its own plain-Python model."""

from __future__ import annotations

from decimal import Decimal
from fractions import Fraction
from typing import Any

import pytest

import Zorvex
from desk.run_model import model_run
from support.fake_host import static_settings
from support.wheels import ScriptedWheel
from test_live_driver import LOSERS, SENDER, Host, run_model, run_native


@pytest.fixture(autouse=True)
def sender(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", SENDER)


def simulate(settings: tuple[Any, ...], script: list[Any], monkeypatch: pytest.MonkeyPatch) -> tuple[str, int]:
    """The module's verdict and spins drawn, checked against the model on the same spins."""
    wheel, model_wheel = ScriptedWheel(script), ScriptedWheel(script)
    monkeypatch.setattr(Zorvex, "Percentages", wheel)
    verdict = Zorvex.Zorvex_Simulator(*settings)
    assert (verdict, wheel.drawn) == (model_run(*settings, model_wheel.spin_wheel), model_wheel.drawn)
    return verdict, wheel.drawn


def play_live(results: list[Any], **settings: Any) -> Host:
    """A live run on a scripted table, checked call for call against the live model."""
    host, model = Host(results=results), Host(results=results)
    max_bets = settings.pop("max_bets", lambda c, t: [10**9] * 6)
    for h in (host, model):
        h.overrides["max_bets"] = max_bets
    full = static_settings(liveStats=False, **settings)
    assert run_native(host, **full) is None
    assert run_model(model, **full) is None
    assert host.calls == model.calls
    return host


def bet_balances(host: Host) -> list[Any]:
    """The balance before each bet, then at the end, as the run hands them to the report."""
    return host.plain_args("save_balance")[1][0]


# --- the stake: live play takes it from the table at every bet -----------------------------------------

# 10240 units are 10.24300032, which rounds down; 20480 units are 20.48600064, which rounds up. So
# the step-10 stake is 20.48 as twice the step-9 stake and 20.49 taken from the table.
SUB_CENT_UNIT = Decimal("0.001000293")


@pytest.mark.parametrize("base_unit", [SUB_CENT_UNIT, float(SUB_CENT_UNIT)], ids=["Decimal", "float"])
def test_step_ten_stake_doubles_in_the_simulator_and_comes_from_the_table_live(
    base_unit: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    assert round(2 * round(10240 * SUB_CENT_UNIT, 2), 2) != round(20480 * SUB_CENT_UNIT, 2)
    # Nine losses leave 981.71 of 1000; a loss limit of 38.77 leaves room for 20.48 and not 20.49.
    verdict, drawn = simulate((base_unit, 1000, 10, type(base_unit)("38.77")), LOSERS[:10], monkeypatch)
    if isinstance(base_unit, Decimal):
        assert (verdict, drawn) == ("no", 10)

    host = play_live([*LOSERS[:10], 5], base_unit=base_unit, max_loss=10**4, goal=10**4)
    balances = bet_balances(host)
    assert round(balances[10] - balances[9], 2) == -round(20480 * base_unit, 2)


def test_first_stake_is_rounded_live_and_not_in_the_simulator(monkeypatch: pytest.MonkeyPatch) -> None:
    # 20 units of 0.00125 are 0.025: the simulator takes the unrounded 0.025 off (999.975, a tie that
    # rounds to 999.98); live play takes round(0.025, 2) = 0.02 off.
    unit = Decimal("0.00125")
    simulate((unit, 1000, Decimal("0.01"), 500), [7], monkeypatch)
    host = play_live([7, 7], base_unit=unit, goal=Decimal("0.04"))
    assert bet_balances(host)[:2] == [Decimal("1000"), Decimal("1000.02")]


# --- the dozen limit: only the table has one -----------------------------------------------------------


def test_only_live_play_stops_at_the_dozen_limit(monkeypatch: pytest.MonkeyPatch) -> None:
    # A dozen limit of 100 allows 96 per dozen (step 5 at a base unit of 1) and not 208 (step 6).
    host = play_live(LOSERS[:8], max_loss=10**4, goal=10**4, max_bets=lambda c, t: [0, 0, 0, 0, 0, 100])
    assert len(bet_balances(host)) == 5
    assert host.plain_args("save_data")[0][0][7] == "Table Limit"
    assert simulate((1, 1000, 10**4, 10**4), LOSERS[:8], monkeypatch) == ("no", 8)


# --- the return: `balance += ...` in the simulator, `balance = balance + ...` live ----------------------


class InPlace:
    """A number whose `+=` adds a cent more than `+`: shows which of the two a run uses."""

    def __init__(self, value: Any) -> None:
        self.value = Fraction(value)

    @staticmethod
    def of(other: Any) -> Fraction:
        return other.value if isinstance(other, InPlace) else Fraction(other)

    def __add__(self, other: Any) -> InPlace:
        return InPlace(self.value + self.of(other))

    __radd__ = __add__

    def __iadd__(self, other: Any) -> InPlace:  # noqa: PYI034 - a new value, as numbers give
        return InPlace(self.value + self.of(other) + Fraction(1, 100))

    def __sub__(self, other: Any) -> InPlace:
        return InPlace(self.value - self.of(other))

    def __rsub__(self, other: Any) -> InPlace:
        return InPlace(self.of(other) - self.value)

    def __mul__(self, other: Any) -> InPlace:
        return InPlace(self.value * self.of(other))

    __rmul__ = __mul__

    def __round__(self, digits: int) -> InPlace:
        return InPlace(round(self.value, digits))

    def __lt__(self, other: Any) -> bool:
        return self.value < self.of(other)

    def __le__(self, other: Any) -> bool:
        return self.value <= self.of(other)

    def __gt__(self, other: Any) -> bool:
        return self.value > self.of(other)

    def __ge__(self, other: Any) -> bool:
        return self.value >= self.of(other)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, (InPlace, int, Fraction)) and self.value == self.of(other)

    def __hash__(self) -> int:
        return hash(self.value)

    def __repr__(self) -> str:
        return f"InPlace({self.value})"


def test_the_simulator_adds_a_return_in_place_and_live_play_does_not(monkeypatch: pytest.MonkeyPatch) -> None:
    # The first dozen hit brings 1000 to 1010 with `+` and to 1010.01 with `+=`: the goal of 10.01
    # is reached after one spin in the simulator and after two live.
    settings = (InPlace(1), InPlace(1000), InPlace(Fraction("10.01")), InPlace(500))
    assert simulate(settings, [7, 7, 7], monkeypatch) == ("yes", 1)

    base_unit, initial_balance, goal, max_loss = settings
    host = play_live([7, 7, 7], base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss)
    assert bet_balances(host) == [1000, 1010, 1020]


# --- the table's controls: from step 10 live play repeats and doubles ---------------------------------


def test_from_step_ten_live_play_repeats_and_doubles_the_bet_on_the_table() -> None:
    host = play_live([*LOSERS[:10], 1, 5], max_loss=10**6, initial_balance=10**6, goal=10**6)
    # Bets 10 and 11 (steps 10 and 11) are the bet before repeated and doubled; the win at step 11
    # does not restart, so bet 12 is the step-11 bet repeated as it is.
    names = host.names()
    reads = [i for i, name in enumerate(names) if name == "result_check"]
    bets = [names[start:end] for start, end in zip([0, *reads[:-1]], reads, strict=True)]

    def table_ops(bet: list[str]) -> list[str]:
        return [name for name in bet if name.startswith("click_") and name != "click_at"]

    assert "click_on_twelve" in table_ops(bets[8]), "step 9 still lays its chips"
    assert [table_ops(b) for b in bets[9:12]] == [
        ["click_at_repeat", "click_at_double"],
        ["click_at_repeat", "click_at_double"],
        ["click_at_repeat"],
    ]

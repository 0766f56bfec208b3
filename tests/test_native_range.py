"""Spin results just past what the simulator's fast loop handles (64, 65, 127, 2**63), in one
progression with the small results whose low bits they share (0, 1, 63): the run must treat each
as the number it is (no dozen, and covered only when that very number was lost before), so the
verdict and the number of spins drawn are those of the plain-Python model. Likewise a run that the
fast loop hands over partway, with all it has counted."""

from __future__ import annotations

import random
from typing import Any

import pytest

import Zorvex
from desk.run_model import model_run
from support.fake_host import patched
from support.fuzz_support import IntSub
from support.wheels import ScriptedWheel

PAST = [64, 65, 127, 2**63]


def outcome(run: Any) -> tuple[Any, ...]:
    try:
        return ("returned", run())
    except Exception as error:  # the script ran out, the same way in both
        return ("raised", type(error), str(error))


# Scripts in units of the base unit; the loss limit in units too. The first: 0 and 63 lost, then
# the result past the range loses as well and the next stake no longer fits (a "no" after three
# spins), where taking it for a covered 0 or 63, or for a 1, would win and play on.
SCRIPTS = [
    ([0, 63, "v"], 200, None),
    ([63, 0, "v"], 200, None),
    ([0, 63, "v", 1, 63, 0, "v", "v"], 4000, 11),
    ([63, 1, 0, "v", 0, 63, "v", 1], 4000, 12),
    ([0, "v", 0, 63, 1, "v", 63, "v", 0], 20000, 13),
]


@pytest.mark.parametrize("base_unit", [1, 0.5])
@pytest.mark.parametrize("v", PAST, ids=str)
@pytest.mark.parametrize(("script", "loss_units", "seed"), SCRIPTS)
def test_results_past_the_fast_range(
    base_unit: Any, v: int, script: list[Any], loss_units: int, seed: int | None
) -> None:
    spins = [v if r == "v" else r for r in script]
    settings = (base_unit, 1000, 50 * base_unit, loss_units * base_unit)
    model_wheel = ScriptedWheel(spins, seed, 5000)
    expected = outcome(lambda: model_run(*settings, model_wheel.spin_wheel))
    wheel = ScriptedWheel(spins, seed, 5000)
    with patched(Zorvex, Percentages=wheel):
        got = outcome(lambda: Zorvex.Zorvex_Simulator(*settings))
    assert (got, wheel.drawn) == (expected, model_wheel.drawn)


class HandOverWheel:
    """Random results, one of them at spin `at` an int subclass of the same value: the fast loop
    hands the run over there and the general one plays it on."""

    def __init__(self, seed: int, at: int) -> None:
        self.rng = random.Random(seed)
        self.at = at
        self.drawn = 0

    def spin_wheel(self) -> int:
        self.drawn += 1
        result = self.rng.randrange(37)
        return IntSub(result) if self.drawn == self.at else result


@pytest.mark.parametrize("base_unit", [0.13, 1.11])
def test_a_run_handed_over_after_a_restart_plays_on_as_the_model(base_unit: float) -> None:
    # An int bankroll with a base unit in cents: after a restart the reference balance is a float
    # with cents, which the hand-over must keep as it is. A few runs in a thousand restart before
    # their hand-over and then come near enough to the reference for its cents to decide.
    settings = (base_unit, 1000, 300 * base_unit, 700 * base_unit)
    for seed in range(1000):
        model_wheel, wheel = HandOverWheel(seed, 1 + seed % 60), HandOverWheel(seed, 1 + seed % 60)
        expected = model_run(*settings, model_wheel.spin_wheel)
        with patched(Zorvex, Percentages=wheel):
            got = Zorvex.Zorvex_Simulator(*settings)
        assert (got, wheel.drawn) == (expected, model_wheel.drawn), f"seed {seed}"

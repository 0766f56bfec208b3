"""Which candidates the base-unit search rates: those at most the goal, the bankroll and the loss
limit, equality allowed, compared exactly as given (ints beyond 2**53 against floats included).
`Zorvex_Percentage` is looked up for every candidate, so a recorder in its place sees each one."""

from __future__ import annotations

import math
import types
from fractions import Fraction
from typing import Any

import pytest

import Zorvex
from support.fake_host import patched


def up(x: Any) -> Any:
    """The next value above `x` of its own type."""
    return x + 1 if isinstance(x, int) else math.nextafter(x, math.inf)


BIG = 2**53 + 1  # no float equals it: 2.0**53 is below, 2.0**53 + 2 above

# (initial_balance, goal, max_loss), the candidates, the positions of those rated.
CASES = [
    ((1000, 5.0, 500), [5.0, up(5.0), 5, 6, Fraction(5)], [0, 2, 4]),  # the goal binds
    ((5.5, 100, 500), [up(5.5), 5.5, Fraction(11, 2), 6], [1, 2]),  # the bankroll binds
    ((1000, 100, 2.25), [2.25, up(2.25), 3], [0]),  # the loss limit binds
    ((5, 5, 5), [6, 5, 5.0, up(5.0)], [1, 2]),  # all three at once
    ((BIG, 2**60, 2**60), [BIG, up(BIG), 2.0**53, 2.0**53 + 2], [0, 2]),  # bankroll, beyond 2**53
    ((2**60, BIG, 2**60), [up(BIG), 2.0**53 + 2, BIG, 2.0**53], [2, 3]),  # goal, beyond 2**53
    ((2**60, 2**60, BIG), [2.0**53 + 2, 2.0**53, up(BIG), BIG], [1, 3]),  # loss limit, beyond 2**53
    ((1000, 0.5, 500), [up(0.5), 0.75], []),  # none fits: nothing rated, the first one proposed
]


@pytest.mark.parametrize(("settings", "candidates", "rated"), CASES)
def test_rated_candidates(
    settings: tuple[Any, Any, Any], candidates: list[Any], rated: list[int], capsys: pytest.CaptureFixture[str]
) -> None:
    initial_balance, goal, max_loss = settings
    seen: list[tuple[Any, ...]] = []

    def recorder(*args: Any) -> float:
        seen.append(args)
        return 50.0

    host = types.SimpleNamespace(get_base_units=lambda casino, table, currency: candidates)
    with patched(Zorvex, Orvane=host, Zorvex_Percentage=recorder):
        chosen, percentage = Zorvex.Zorvex_Optimal_Base_Unit("C", "T", "USD", initial_balance, goal, max_loss, "user")
    capsys.readouterr()
    assert len(seen) == len(rated)
    for args, position in zip(seen, rated, strict=True):
        assert args[0] is candidates[position]  # the host's own object
        assert args[1:] == (initial_balance, goal, max_loss, "user", True)
    if rated:
        assert chosen is seen[0][0] and percentage == 50.0
    else:
        assert chosen is candidates[0] and percentage == 0.0


def test_the_estimate_is_looked_up_for_every_candidate(capsys: pytest.CaptureFixture[str]) -> None:
    seen: list[tuple[str, Any]] = []

    def second(*args: Any) -> float:
        seen.append(("second", args[0]))
        return 60.0

    def first(*args: Any) -> float:
        seen.append(("first", args[0]))
        Zorvex.Zorvex_Percentage = second
        return 40.0

    host = types.SimpleNamespace(get_base_units=lambda casino, table, currency: [1, 2, 3])
    with patched(Zorvex, Orvane=host, Zorvex_Percentage=first):
        assert Zorvex.Zorvex_Optimal_Base_Unit("C", "T", "USD", 1000, 100, 500, "user") == (2, 60.0)
    capsys.readouterr()
    assert seen == [("first", 1), ("second", 2), ("second", 3)]

"""The advice lines of the main job: what each estimate rates, and how far it may be off.

Both figures come from 10,000 simulated runs, so each is shown with its 95 % interval (Wilson's,
which stays sensible at 0 % and 100 %). The simulated run always bets dozens 1 and 2; the line
says so, since the live run's mode, dozens and casino do not enter.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

from desk.money import amount, cents, money

RUNS = 10_000
Z95 = 1.959963984540054  # the normal quantile of 97.5 %


def wilson(percentage: float, runs: int = RUNS) -> tuple[float, float]:
    """The 95 % Wilson interval, in percent, of a success share measured over `runs` runs."""
    p = percentage / 100
    z2 = Z95 * Z95
    centre = (p + z2 / (2 * runs)) / (1 + z2 / runs)
    half = Z95 * math.sqrt(p * (1 - p) / runs + z2 / (4 * runs * runs)) / (1 + z2 / runs)
    return max(0.0, centre - half) * 100, min(1.0, centre + half) * 100


def with_interval(percentage: float) -> str:
    low, high = wilson(percentage)
    return f"{percentage:.2f} % (95 % interval {low:.2f} to {high:.2f} %)"


def rated_run(base_unit: float, currency: str, balance: float, goal: float, max_loss: float) -> str:
    return (
        f"a simulated run that always bets dozens 1 and 2 with base unit {amount(base_unit, currency)}, "
        f"bankroll {cents(balance, currency)}, goal {cents(goal, currency)} and loss limit "
        f"{cents(max_loss, currency)}; "
        "the mode, the dozens and the casino do not enter"
    )


def estimate_lines(
    percentage: float, base_unit: float, currency: str, balance: float, goal: float, max_loss: float
) -> list[str]:
    """The success estimate for the player's base unit."""
    return [
        f"Success estimate: {with_interval(percentage)} of {RUNS:,} simulated runs reach the goal",
        f"  It rates {rated_run(base_unit, currency, balance, goal, max_loss)}.",
    ]


def optimal_lines(
    best: float,
    best_percentage: float,
    offered: Sequence[float],
    *,
    base_unit: float,
    percentage: float | None,
    currency: str,
) -> list[str]:
    """The best rated of the table's base units; when it is the player's own, why its figure differs."""
    listed = ", ".join(f"{money(u)}" for u in offered)
    lines = [
        f"Optimal base unit: {money(best)} {currency}, {with_interval(best_percentage)}, the best rated of the "
        f"table's {listed}, each by {RUNS:,} simulated runs of its own (same bankroll, goal and loss limit)"
    ]
    if percentage is not None and best == base_unit:
        lines.append(
            f"  Base unit {money(best)} was rated twice, by two independent sets of simulated runs: "
            f"{percentage:.2f} % and {best_percentage:.2f} % are two estimates of the same chance."
        )
    return lines

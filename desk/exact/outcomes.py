"""One run's outcome as a profit or loss on a grid of cents: the final-balance distribution of a run
read relative to its start, so that it can be played again from any balance (series.py)."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from desk.exact.cents import Money
from desk.exact.chain import LAST_TABLED_STEP, Chain
from desk.exact.ends import Floats
from desk.exact.odds import Amount

QUARTER_CENTS = 25  # amounts of whole quarters are exact binary fractions: float sums of them are exact


@dataclass(frozen=True)
class Outcome:
    """The chance of each profit of one run, at profits lowest · grid, (lowest + 1) · grid, ... cents."""

    grid: int  # cents between two neighbouring profits (and balances of a series)
    lowest: int  # the lowest profit, in grid steps (0 or less)
    mass: Floats  # chance per grid step from `lowest` on

    @property
    def highest(self) -> int:
        return self.lowest + int(self.mass.shape[0]) - 1


def outcome(final_balances: Sequence[tuple[Amount, float]], initial_balance: Amount) -> Outcome:
    """The run's outcome from its final balances (amounts, chances) and its rounded bankroll."""
    money = Money(isinstance(initial_balance, int))
    start = money.cents(initial_balance)
    profits = [money.cents(b) - start for b, _ in final_balances]
    grid = 0
    for p in profits:
        grid = math.gcd(grid, p)
    grid = grid or 1
    lowest = min(min(profits, default=0), 0) // grid
    highest = max(max(profits, default=0), 0) // grid
    mass = np.zeros(highest - lowest + 1)
    for p, (_, chance) in zip(profits, final_balances, strict=True):
        mass[p // grid - lowest] += chance
    if not final_balances:
        mass[-lowest] = 1.0  # no run is played: the balance stays
    return Outcome(grid, lowest, mass)


def same_from_every_start(base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> bool:
    """Whether a run plays alike from every bankroll that holds its loss limit: its amounts are
    ints, or whole quarters (0.25), whose float sums the run's floats make exactly. Other amounts in
    cents leave the run's floats to tip a comparison at the goal, the loss limit or the ten-unit
    window a cent apart at some bankrolls: the run's chances then move slightly with its start."""
    chain = Chain(base_unit, initial_balance, goal, max_loss)
    if chain.money.integer:
        return True
    cents = [chain.initial_cents, chain.money.cents(chain.goal), chain.money.cents(chain.max_loss)]
    cents.append(chain.ten_units_cents)
    for k in range(1, LAST_TABLED_STEP + 2):
        s = chain.step(k)
        cents += [s.stake, s.dozen_net, s.covered_net]
    return all(c % QUARTER_CENTS == 0 for c in cents)

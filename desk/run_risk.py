"""What a simulated run risks, beyond its chance: the stake table of its progression and how long
runs last (spin quantiles from simulated runs of the plain-Python model run, which say so).

The final-balance distribution and the loss of a failed run are exact; they come with the exact
odds (desk/exact/, `final_balances=True`).
"""

from __future__ import annotations

import math
import random
from dataclasses import dataclass
from typing import Any

from desk.run_model import model_run
from desk.twins import (
    FIRST_STAKE_UNITS,
    amount_per_dozen,
    amount_per_straight_up_number,
    bet_amount_per_step,
    get_number_straight_ups,
)

QUANTILES = (0.5, 0.9, 0.99)
SPIN_BUDGET = 300_000  # spins the simulated runs of one candidate may take in all
RUNS_MAX = 2000
FEW_RUNS = 1000  # below this many runs the quantiles are marked as resting on few


@dataclass(frozen=True)
class StakeRow:
    step: int
    per_dozen: Any  # on each of the two dozens
    per_number: Any  # on each covered number
    numbers: int  # covered numbers
    stake: Any  # the step's whole stake
    staked_so_far: Any  # all stakes of a progression lost up to and including this step
    dozen_return: Any  # what a dozen hit at this step returns
    number_return: Any  # what a covered number at this step returns

    def as_json(self) -> dict[str, Any]:
        return {
            "step": self.step,
            "per_dozen": self.per_dozen,
            "per_number": self.per_number,
            "numbers": self.numbers,
            "stake": self.stake,
            "staked_so_far": self.staked_so_far,
            "dozen_return": self.dozen_return,
            "number_return": self.number_return,
        }


def stake_table(base_unit: Any, goal: Any, max_loss: Any, deepest: int | None = None) -> list[StakeRow]:
    """The progression's steps, as the simulated run stakes them, down to `deepest` (the deepest
    step a run can reach, from the exact chain) or else to the deepest step whose stake fits
    between the loss limit and the goal (no run can stake a deeper one)."""
    room = round(max_loss, 2) + round(goal, 2)
    rows: list[StakeRow] = []
    total = 0.0
    stake: Any = FIRST_STAKE_UNITS * base_unit
    step = 1
    while True:
        if step > 1:
            stake = round(bet_amount_per_step(step) * base_unit, 2) if step <= 9 else round(2 * stake, 2)
        if not stake < room or step > 64 or (deepest is not None and step > deepest):
            break
        total = round(total + stake, 2)
        rows.append(
            StakeRow(
                step=step,
                per_dozen=round(amount_per_dozen(step) * base_unit, 2),
                per_number=round(amount_per_straight_up_number(step) * base_unit, 2),
                numbers=get_number_straight_ups(step),
                stake=round(stake, 2),
                staked_so_far=total,
                dozen_return=round(3 * amount_per_dozen(step) * base_unit, 2),
                number_return=round(36 * amount_per_straight_up_number(step) * base_unit, 2),
            )
        )
        step += 1
    return rows


@dataclass(frozen=True)
class SpinQuantiles:
    quantiles: dict[float, int]  # share of runs -> spins within which that share ended
    runs: int
    seed: int
    longest: int

    live: bool = False  # runs of the live model (the table's limits), else of the simulated run

    def label(self) -> str:
        run = "live model run" if self.live else "model run"
        return f"from {self.runs:,} simulated runs ({run}, seed {self.seed})"

    @property
    def few(self) -> bool:
        """Too few runs for the 99 % quantile to mean much (a handful of runs above it)."""
        return self.runs < FEW_RUNS


def spin_quantiles(
    base_unit: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    seed: int,
    limits: tuple[Any, Any] | None = None,
) -> SpinQuantiles:
    """Spins within which half, nine in ten and 99 in 100 of the runs end, from simulated runs:
    RUNS_MAX runs, or fewer once they have taken SPIN_BUDGET spins in all. With `limits` (per
    dozen, per number), the runs are the live model's, which stop at the table's limits."""
    rng = random.Random(seed)
    counts: list[int] = []
    total = 0
    while len(counts) < RUNS_MAX and total < SPIN_BUDGET:
        spun = 0

        def wheel() -> int:
            nonlocal spun
            spun += 1
            return rng.randrange(37)

        if limits is None:
            model_run(base_unit, balance, goal, max_loss, wheel)
        else:
            model_run(base_unit, balance, goal, max_loss, wheel, live=True, max_dozen=limits[0], max_number=limits[1])
        counts.append(spun)
        total += spun
    counts.sort()
    runs = len(counts)
    quantiles = {q: counts[min(runs - 1, max(0, math.ceil(q * runs - 1e-9) - 1))] for q in QUANTILES}
    return SpinQuantiles(quantiles, runs, seed, counts[-1], limits is not None)

"""Runs played one after another, each from the balance the last one ended with: the exact
distribution of the balance after N runs (docs/exact-odds.md, "Runs in a row").

A run's outcome, as a profit or loss relative to its start, is the same from every bankroll that
holds its loss limit (outcomes.py says when the run's floats keep it so); a balance below the loss
limit cannot start the next run and stops the series there. The balance after k runs is then the
balance after k - 1 runs, where it still holds the loss limit, convolved with the outcome; the rest
stays where it stopped.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

import numpy as np
from scipy import signal

from desk.exact.cents import Money
from desk.exact.ends import Floats
from desk.exact.odds import Amount, Odds
from desk.exact.outcomes import Outcome, outcome

MOST_RUNS = 1000  # the longest series solved
TAIL_FLOOR = 1e-20  # balances at either end with less chance than this are let go, their mass counted


@dataclass(frozen=True)
class AfterRuns:
    """The balance after `runs` runs in a row, from the series' first bankroll."""

    runs: int
    grid: int  # cents between two balances
    lowest: int  # the first balance of `mass`, in cents
    mass: Floats  # chance per balance from `lowest` on, `grid` cents apart
    start: int  # the first bankroll, in cents
    stopped: float  # the chance that a run of the series could not start (the series stopped early)
    let_go: float  # the mass let go at the far ends (below TAIL_FLOOR per balance), a bound on the error

    @property
    def balances(self) -> Floats:
        """The balances of `mass`, in money."""
        cents: Floats = (self.lowest + self.grid * np.arange(self.mass.shape[0])) / 100
        return cents

    @property
    def ahead(self) -> float:
        """The chance of ending the series above the first bankroll."""
        return float(self.mass[self.balances * 100 > self.start].sum())

    @property
    def expected_result(self) -> float:
        """The mean profit (negative: a loss) after the series, in money."""
        return float(self.mass @ self.balances) - self.start / 100


def runs_in_a_row(
    one_run: Outcome,
    start: int,
    needed: int,
    counts: Sequence[int],
    each: Callable[[int], None] | None = None,
) -> list[AfterRuns]:
    """The balance after each count of runs in `counts`.

    Parameters
    ----------
    one_run
        The outcome of one run.
    start
        The first bankroll, in cents.
    needed
        The fewest cents that start a run (its loss limit): a lower balance stops the series.
    counts
        The numbers of runs asked for, each at least 1 and at most MOST_RUNS.
    each
        Hears the number of every run about to be added (for a progress display).
    """
    if any(not 1 <= n <= MOST_RUNS for n in counts):
        raise ValueError(f"a series has from 1 to {MOST_RUNS:,} runs, got {sorted(counts)}")
    g = one_run.grid
    lowest = start  # cents of mass[0]
    mass = np.ones(1)
    stopped = let_go = 0.0
    answers: dict[int, AfterRuns] = {}
    for k in range(1, max(counts, default=0) + 1):
        if each is not None:
            each(k)
        # The first index whose balance holds the loss limit: those play run k, the rest stay.
        first = max(0, min(mass.shape[0], -((lowest - needed) // g)))
        stopped = min(1.0, float(mass[:first].sum()))
        mass, lowest, gone = _play_one(mass, lowest, first, one_run)
        let_go += gone
        if k in counts:
            answers[k] = AfterRuns(k, g, lowest, mass.copy(), start, stopped, let_go)
    return [answers[n] for n in counts]


def _play_one(mass: Floats, lowest: int, first: int, one_run: Outcome) -> tuple[Floats, int, float]:
    """The balance after one more run (the balances from index `first` on play it), and the mass
    let go at its ends."""
    g = one_run.grid
    played = signal.convolve(mass[first:], one_run.mass, method="auto") if first < mass.shape[0] else np.zeros(0)
    played = np.clip(played, 0.0, None)  # an FFT leaves rounding noise around 0
    played_lowest = lowest + g * (first + one_run.lowest)
    new_lowest = min(lowest, played_lowest) if first > 0 else played_lowest
    top = max(lowest + g * (first - 1), played_lowest + g * (played.shape[0] - 1))
    out = np.zeros((top - new_lowest) // g + 1)
    if first > 0:
        at = (lowest - new_lowest) // g
        out[at : at + first] += mass[:first]
    if played.shape[0]:
        at = (played_lowest - new_lowest) // g
        out[at : at + played.shape[0]] += played
    return _trimmed(out, new_lowest, g)


def _trimmed(mass: Floats, lowest: int, grid: int) -> tuple[Floats, int, float]:
    """Without the balances of less chance than TAIL_FLOOR at either end (each run would otherwise
    widen the distribution by a run's whole range, however little reaches it), and their mass."""
    hit = np.flatnonzero(mass >= TAIL_FLOOR)
    if hit.size == 0:
        hit = np.array([int(mass.argmax())])
    low, high = int(hit[0]), int(hit[-1]) + 1
    return mass[low:high], lowest + grid * low, float(mass[:low].sum() + mass[high:].sum())


def series_of(
    odds: Odds, max_loss: Amount, counts: Sequence[int], each: Callable[[int], None] | None = None
) -> list[AfterRuns]:
    """Runs in a row of the run whose exact odds, with their final balances, are `odds`; a balance
    below the run's rounded loss limit starts no run."""
    if odds.final_balances is None:
        raise ValueError("runs in a row need the run's final balances (final_balances=True)")
    money = Money(isinstance(odds.initial_balance, int))
    one_run = outcome(odds.final_balances, odds.initial_balance)
    start = money.cents(odds.initial_balance)
    return runs_in_a_row(one_run, start, money.threshold(round(max_loss, 2)), counts, each)

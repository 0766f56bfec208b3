"""The search behind the best plan of one bet per spin (yardsticks.py): policy iteration over the
balances in chips above the loss limit, each plan evaluated exactly (a triangular solve of its
losses, iterated over its wins), each improvement a Bellman step over every bet at every balance,
done stake by stake on whole slices of the value array. The equations and the reasons for each
shortcut: docs/exact-odds.md, "The best plan of one bet per spin".

What it weighs is known before it starts (`size`): the balances, and the pairs of balance and bet
one Bellman step tries. The search takes neither beyond its budget (`BALANCE_CAP`, `PAIR_CAP`).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from scipy import sparse
from scipy.sparse.linalg import splu, spsolve

from desk.twins import P_DOZEN, P_NUMBER

TOLERANCE = 1e-12  # no bet may improve the accepted plan anywhere by more than this
SWEEPS = 1000  # policy iteration gives up after these many rounds (it settles in a few dozen)
# The budget: 21,000 balances and 80 million pairs take about 2.4 s on one core, 10,500 and 20
# million about 1 s (docs/benchmarks.md); the time grows with the pairs times the rounds (a few dozen).
BALANCE_CAP = 30_000
PAIR_CAP = 100_000_000

DOZEN, NUMBER = 0, 1
KINDS = ("dozen", "number")
PAID = (2, 35)  # a dozen pays 2 to 1, a number 35 to 1
CHANCE = (P_DOZEN, P_NUMBER)


@dataclass(frozen=True)
class Size:
    """What the search weighs: `top` balances (in chips above the loss limit; the goal is at
    `top`), the largest stake of each bet, and the pairs of balance and bet a Bellman step tries."""

    top: int
    limits: tuple[int, int]  # the largest stake on a dozen and on a number, in chips
    pairs: int

    def beyond_budget(self) -> str | None:
        """Why the search does not take it, or None."""
        if self.top > BALANCE_CAP:
            return f"{self.top:,} balances, beyond the {BALANCE_CAP:,} it takes"
        if self.pairs > PAIR_CAP:
            return f"{self.pairs:,} pairs of balance and bet, beyond the {PAIR_CAP:,} it takes"
        return None


def stakes_tried(top: int, limit: int, paid: int) -> int:
    """How many pairs of balance i (1..top-1) and stake a (1..limit, a <= i) a Bellman step tries
    for a bet paid `paid` to 1, leaving out stakes beyond the one that reaches the goal: a is
    tried at i when paid (a - 1) < top - i, at the balances a .. top - 1 - paid (a - 1)."""
    most = min(limit, (top + paid - 1) // (paid + 1))  # the last stake that is tried anywhere
    if most <= 0:
        return 0
    return most * (top + paid) - (paid + 1) * most * (most + 1) // 2


def size(room: int, need: int, limits: tuple[int, int]) -> Size:
    top = room + need
    pairs = sum(stakes_tried(top, limit, paid) for limit, paid in zip(limits, PAID, strict=True))
    return Size(top, limits, pairs)


@dataclass(frozen=True)
class Plan:
    value: np.ndarray  # the chance of reaching the goal from each balance 0..top
    kind: np.ndarray  # DOZEN or NUMBER at each balance (where it stakes)
    stake: np.ndarray  # chips staked at each balance; 0 where it cannot bet
    sweeps: int


def bold_start(top: int, limits: tuple[int, int]) -> tuple[np.ndarray, np.ndarray]:
    """The plan the search starts from: bold play on a dozen (the stake whose win reaches the goal,
    or all that may be staked), on a number where a dozen cannot be staked."""
    i = np.arange(top + 1)
    stake = np.minimum(np.minimum(i, -(-(top - i) // PAID[DOZEN])), limits[DOZEN])
    kind = np.full(top + 1, DOZEN, dtype=np.int8)
    on_number = stake <= 0
    kind[on_number] = NUMBER
    stake[on_number] = np.minimum(i, limits[NUMBER])[on_number]
    stake[0] = stake[top] = 0
    return kind, stake


def search(s: Size) -> Plan:
    """The best plan by policy iteration, accepted only when no bet improves on it anywhere by
    more than TOLERANCE; raises ArithmeticError when it does not settle."""
    kind, stake = bold_start(s.top, s.limits)
    sweeps = 0
    while True:
        sweeps += 1
        value = evaluate(kind, stake, s.top)
        better, offered_kind, offered_stake = improve(value, s)
        switch = better > value + TOLERANCE / 10
        if not switch.any() or sweeps >= SWEEPS:
            break
        kind = np.where(switch, offered_kind, kind)
        stake = np.where(switch, offered_stake, stake)
    # The stakes beyond the one whose win reaches the goal are left out of each step: they win no
    # more and lose more, so they do no better wherever the value does not fall as the balance rises.
    gap = max(float((better - value).max()), float(-np.diff(value).min()))
    if gap > TOLERANCE:
        raise ArithmeticError(f"the best plan was not settled (a bet still improves it by {gap:.1e})")
    return Plan(value, kind, stake, sweeps)


def improve(value: np.ndarray, s: Size) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """One Bellman step: at each balance the best bet's value and that bet (the first of equals:
    dozens before numbers, smaller stakes first). Stake a at balance i, paid m to 1, is worth
    p V(min(i + m a, top)) + (1 - p) V(i - a); for each stake the balances that try it are one
    slice, so the step is a few array operations per stake."""
    top = s.top
    best = np.zeros(top + 1)
    best[top] = 1.0
    kind = np.zeros(top + 1, dtype=np.int8)
    stake = np.zeros(top + 1, dtype=np.int64)
    for k in (DOZEN, NUMBER):
        p, paid = CHANCE[k], PAID[k]
        gain = p * np.concatenate([value, np.ones(paid)])  # p V(j), with the goal's 1 beyond the top
        loss = (1 - p) * value  # (1 - p) V(j)
        worth, higher = np.empty(top), np.empty(top, dtype=bool)
        for a in range(1, s.limits[k] + 1):
            last = top - 1 - paid * (a - 1)  # the highest balance that needs all of a to reach the goal
            n = last - a + 1
            if n <= 0:
                break
            np.add(gain[a + paid * a : last + paid * a + 1], loss[:n], out=worth[:n])
            here = best[a : last + 1]
            np.greater(worth[:n], here, out=higher[:n])
            np.copyto(here, worth[:n], where=higher[:n])
            np.copyto(stake[a : last + 1], a, where=higher[:n])
            if k != DOZEN:  # kind starts as DOZEN everywhere
                np.copyto(kind[a : last + 1], k, where=higher[:n])
    return best, kind, stake


def evaluate(kind: np.ndarray, stake: np.ndarray, top: int) -> np.ndarray:
    """The exact chance of reaching the goal from each balance under the plan: the solution of
    x_i - p x_{i + m a} - (1 - p) x_{i - a} = p [i + m a >= top] over the balances below the goal.
    Split as L x = r + U x, L the losses (lower triangular), U the wins below the goal, it is
    solved by the iteration x <- L^-1 (r + U x), each round one triangular solve: its error shrinks
    with the chance of one more win before the run ends, so it settles in a few dozen rounds;
    where it has not settled within ROUNDS, one sparse solve of the whole system instead."""
    i = np.arange(1, top)
    a = stake[1:top]
    on_dozen = kind[1:top] == DOZEN
    p = np.where(on_dozen, CHANCE[DOZEN], CHANCE[NUMBER])
    up = i + np.where(on_dozen, PAID[DOZEN], PAID[NUMBER]) * a
    bets = a > 0
    inside = bets & (up < top)
    rhs = np.zeros(top)
    reach = bets & ~inside
    rhs[i[reach]] = p[reach]
    diagonal = np.arange(top)
    losses = sparse.csc_matrix(
        (
            np.concatenate([np.ones(top), -(1 - p[bets])]),
            (np.concatenate([diagonal, i[bets]]), np.concatenate([diagonal, (i - a)[bets]])),
        ),
        shape=(top, top),
    )
    wins = sparse.csr_matrix((p[inside], (i[inside], up[inside])), shape=(top, top))
    value = np.ones(top + 1)
    value[:top] = _settled(losses, wins, rhs)
    return value


ROUNDS = 400  # the iteration's rounds before the whole system is solved instead
SETTLED = 1e-16  # the iteration stops once its remaining error is below this, by its own rate
STEADY = 0.99  # below this rate the bound on its remaining error is trusted


def _settled(losses: sparse.csc_matrix, wins: sparse.csr_matrix, rhs: np.ndarray) -> np.ndarray:
    """The solution of (losses - wins) x = rhs, by the iteration of `evaluate`."""
    lower = splu(losses, permc_spec="NATURAL", diag_pivot_thresh=0)  # triangular: no fill, no pivots
    x = lower.solve(rhs)
    moved = math.nan  # the last round's largest move; none yet
    for _ in range(ROUNDS):
        nxt = lower.solve(rhs + wins @ x)
        step = float(np.abs(nxt - x).max())
        x = nxt
        if step == 0:
            return x
        rate, moved = step / moved, step  # nan in the first round, which never stops it
        # The error left is at most step * rate / (1 - rate) while the rate holds.
        if rate < STEADY and step * rate / (1 - rate) < SETTLED:
            return x
    return np.asarray(spsolve((losses - wins).tocsc(), rhs))

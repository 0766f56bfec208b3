"""Two yardsticks for the exact chance of a run: what flat betting of the run's first stake on the
same two dozens gives, and the best chance that any plan of a stated class reaches the goal before
the loss limit, both exact.

Flat betting stakes round(20 x base unit, 2) on two dozens (half on each) at every spin: a dozen
hit returns three halves of it, else it is lost; it stops, as the run does, once the balance can no
longer stake within the loss limit or has reached the goal. The balances form a walk with two
moves, solved as one banded linear system over the balances in cents.

The best plan: at each spin one bet, on a single dozen (12 of 37 pockets, paid 2 to 1) or on a
single number (1 of 37, paid 35 to 1), of a whole number of one chip, within the table's limit for
that bet and never more than the balance holds above the loss limit. Such plans depend at most on
the balance (a reach-the-goal problem always has a best plan that is a function of the balance), so
the best chance is the largest solution of Bellman's equation

    V(i) = max over bets of  p V(i + paid) + (1 - p) V(i - stake),  V = 1 at the goal, 0 below any bet,

over balances i counted in chips above the loss limit, solved by policy iteration: each plan is
evaluated exactly by one sparse linear solve, and the result is accepted only when no bet improves
on it anywhere by more than TOLERANCE (its certificate of being the best).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

import numpy as np
from scipy import sparse
from scipy.linalg import solve_banded
from scipy.sparse.linalg import spsolve

from desk.money import money
from desk.twins import FIRST_DOZEN_UNITS, FIRST_STAKE_UNITS, P_DOZEN, P_NEITHER_DOZEN, P_NUMBER, P_TWO_DOZENS

TOLERANCE = 1e-12
SWEEPS = 1000  # policy iteration gives up after these many rounds (it settles in a few dozen)
BALANCE_CAP = 2000  # balances (in chips) the best-plan search takes; a larger chip keeps within it


@dataclass(frozen=True)
class Flat:
    probability: float
    expected_spins: float
    expected_profit: float
    stake: Any

    @property
    def percent(self) -> float:
        return 100 * self.probability


@dataclass(frozen=True)
class Best:
    probability: float
    chip: Any  # the plans' chip, in money
    dozen_limit: Any
    straight_limit: Any
    balances: int  # balances of the search, in chips
    sweeps: int
    first_bet: tuple[str, int]  # ("dozen" or "number", chips) at the bankroll; ("none", 0) if none

    @property
    def percent(self) -> float:
        return 100 * self.probability

    def plan_class(self, currency: str = "") -> str:
        cur = f" {currency}" if currency else ""
        return (
            f"one bet per spin on a single dozen or a single number, in whole {money(self.chip)}{cur} chips, "
            f"at most {money(self.dozen_limit)}{cur} on a dozen and {money(self.straight_limit)}{cur} on a number "
            "(the table's limits), never beyond the loss limit"
        )


def _cents(x: Any) -> int:
    return round(Fraction(x) * 100) if not isinstance(x, int) else 100 * x


def flat_odds(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any) -> Flat:
    """The exact chance that flat betting of the run's first stake on two dozens reaches the goal."""
    stake = round(FIRST_STAKE_UNITS * base_unit, 2)
    s, win = (
        _cents(stake),
        _cents(round(3 * FIRST_DOZEN_UNITS * base_unit, 2)),
    )  # a hit returns the dozen's stake 3 times
    ib, floor, target = _cents(round(initial_balance, 2)), 0, 0
    floor = ib - _cents(round(max_loss, 2))
    target = ib + _cents(round(goal, 2))
    if s <= 0 or not (ib >= floor + s and ib < target):
        return Flat(float(ib >= target), 0.0, 0.0, stake)
    up, down = win - s, s  # a hit gains half a stake, a miss loses the stake
    g = math.gcd(up, down)
    # Balances ib + g * j, from the lowest that can still stake to the highest below the goal.
    lo_j = -((ib - floor - s) // g)
    hi_j = (target - 1 - ib) // g
    n = hi_j - lo_j + 1
    u, d = up // g, down // g
    p, q = P_TWO_DOZENS, P_NEITHER_DOZEN
    # Row i: x_i - p x_{i+u} - q x_{i-d} = p [i+u beyond the top] (and the spins and profit alike).
    ab = np.zeros((d + u + 1, n))
    ab[u, :] = 1.0
    if u < n:
        ab[0, u:] = -p
    if d < n:
        ab[u + d, : n - d] = -q
    rhs = np.zeros((n, 3))
    i = np.arange(n)
    over = i + u >= n
    rhs[over, 0] = p
    balance = (ib + g * (lo_j + i)).astype(float)
    rhs[:, 1] = 1.0
    rhs[over, 2] += p * (balance[over] + up)
    under = i - d < 0
    rhs[under, 2] += q * (balance[under] - down)
    x = solve_banded((d, u), ab, rhs)
    at = -lo_j
    return Flat(
        probability=float(min(1.0, max(0.0, x[at, 0]))),
        expected_spins=float(x[at, 1]),
        expected_profit=float(x[at, 2]) / 100 - ib / 100,
        stake=stake,
    )


def chip_for(chips: list[Any], smallest: Any, goal: Any, max_loss: Any, cap: int = BALANCE_CAP) -> Any:
    """The smallest of the table's chips, not below `smallest`, that keeps the search within `cap`
    balances."""
    need = (float(goal) + float(max_loss)) / cap
    fitting = sorted(c for c in chips if c >= smallest and c >= need)
    return fitting[0] if fitting else max(chips)


def best_odds(initial_balance: Any, goal: Any, max_loss: Any, chip: Any, dozen_limit: Any, straight_limit: Any) -> Best:
    """The best chance over the class above of reaching the goal before the loss limit."""
    c = _cents(chip)
    room = _cents(round(max_loss, 2)) // c  # chips above the loss limit at the start
    need = -(-_cents(round(goal, 2)) // c)  # chips to win
    top = room + need  # balance (in chips above the loss limit) of the goal
    limits = {"dozen": _cents(dozen_limit) // c, "number": _cents(straight_limit) // c}
    if need <= 0:
        return Best(1.0, chip, dozen_limit, straight_limit, 0, 0, ("none", 0))
    if room <= 0 or max(limits.values()) <= 0:
        return Best(0.0, chip, dozen_limit, straight_limit, 0, 0, ("none", 0))
    bets = [("dozen", P_DOZEN, 2, limits["dozen"]), ("number", P_NUMBER, 35, limits["number"])]
    # Policy iteration from bold play on a dozen (the stake that reaches the goal in one hit, or
    # all that may be staked): evaluate the plan exactly, switch each balance to a bet that does
    # better by more than the tolerance, until none does.
    plan = [("none", 0)] + [("dozen", min(i, -(-(top - i) // 2), limits["dozen"])) for i in range(1, top)]
    plan = [p if p[1] > 0 else ("number", min(i, limits["number"])) for i, p in enumerate(plan)]
    plan[0] = ("none", 0)
    plan.append(("none", 0))  # the goal itself
    sweeps = 0
    while True:
        sweeps += 1
        value = _evaluate(plan, top, bets)
        better, offered = _improve(value, top, bets)
        switch = better > value + TOLERANCE / 10
        if not switch.any() or sweeps >= SWEEPS:
            break
        plan = [offered[i] if switch[i] else plan[i] for i in range(top + 1)]
    gap = float((better - value).max())
    if gap > TOLERANCE:
        raise ArithmeticError(f"the best plan was not settled (a bet still improves it by {gap:.1e})")
    kind, stake = plan[room]
    return Best(float(value[room]), chip, dozen_limit, straight_limit, top, sweeps, (kind, stake))


def _improve(v: np.ndarray, top: int, bets: list) -> tuple[np.ndarray, list[tuple[str, int]]]:
    """One Bellman step: the best bet's value at each balance, and that bet (the first of equals,
    dozens before numbers, smaller stakes first)."""
    best = np.zeros(top + 1)
    best[top] = 1.0
    choice_kind = np.zeros(top + 1, dtype=np.int8)
    choice_stake = np.zeros(top + 1, dtype=np.int64)
    i = np.arange(top)
    for k, (_, p, paid, limit) in enumerate(bets):
        for a in range(1, min(limit, top - 1) + 1):
            rows = i[a:]  # balances that hold the stake
            if rows.size == 0:
                break
            q = p * v[np.minimum(rows + paid * a, top)] + (1 - p) * v[rows - a]
            better = q > best[rows] + 1e-300
            best[rows[better]] = q[better]
            choice_kind[rows[better]] = k
            choice_stake[rows[better]] = a
            if a > (top - 1) // paid + 1:  # staking more than the goal needs is never better
                break
    plan = [(bets[k][0], int(a)) if a else ("none", 0) for k, a in zip(choice_kind, choice_stake, strict=True)]
    return best, plan


def _evaluate(plan: list[tuple[str, int]], top: int, bets: list) -> np.ndarray:
    """The exact chance of reaching the goal from each balance under `plan`."""
    kinds = {name: (p, paid) for name, p, paid, _ in bets}
    rows, cols, vals = [], [], []
    rhs = np.zeros(top)
    for i in range(top):
        rows.append(i)
        cols.append(i)
        vals.append(1.0)
        kind, a = plan[i]
        if kind == "none":
            continue
        p, paid = kinds[kind]
        up = i + paid * a
        if up >= top:
            rhs[i] += p
        else:
            rows.append(i)
            cols.append(up)
            vals.append(-p)
        rows.append(i)
        cols.append(i - a)
        vals.append(-(1 - p))
    a_ = sparse.csc_matrix((vals, (rows, cols)), shape=(top, top))
    value = np.zeros(top + 1)
    value[:top] = spsolve(a_, rhs)
    value[top] = 1.0
    return value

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

over balances i counted in chips above the loss limit, solved by policy iteration (plan_search.py,
the equations in docs/exact-odds.md). The smaller the chip, the more plans the class holds and the
higher its best chance: the table's smallest chip is taken whenever the search's budget holds it,
else the smallest chip within it, and the line says so.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

import numpy as np
from scipy.linalg import solve_banded

from desk import plan_search
from desk.money import money
from desk.plan_search import BALANCE_CAP, PAIR_CAP, SWEEPS, TOLERANCE
from desk.twins import FIRST_DOZEN_UNITS, FIRST_STAKE_UNITS, P_NEITHER_DOZEN, P_TWO_DOZENS

# The search's budget and tolerance are named here too, where its callers look for them.
__all__ = ["BALANCE_CAP", "PAIR_CAP", "SWEEPS", "TOLERANCE", "Best", "Flat", "PlanOutOfReach"]
__all__ += ["best_odds", "chip_for", "flat_odds", "plan_chip", "plan_size"]


class PlanOutOfReach(ValueError):
    """The best plan's search would pass its budget; the message says by how much."""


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
    why_not_smallest: str | None = None  # why the search does not take the table's smallest chip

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


def chip_for(chips: list[Any], smallest: Any, goal: Any, max_loss: Any, cap: int = BALANCE_CAP) -> Any | None:
    """The smallest of the table's chips, not below `smallest`, that keeps the search within `cap`
    balances; None when none does."""
    need = (float(goal) + float(max_loss)) / cap
    fitting = sorted(c for c in chips if c >= smallest and c >= need)
    return fitting[0] if fitting else None


def plan_size(goal: Any, max_loss: Any, chip: Any, dozen_limit: Any, straight_limit: Any) -> plan_search.Size:
    """What the search for the best plan in chips of `chip` weighs, before it starts."""
    c = _cents(chip)
    if c <= 0:
        raise ValueError(f"a chip of {money(chip)}: plans need a chip of at least 0.01")
    room = _cents(round(max_loss, 2)) // c  # chips above the loss limit at the start
    need = -(-_cents(round(goal, 2)) // c)  # chips to win
    limits = (_cents(dozen_limit) // c, _cents(straight_limit) // c)
    return plan_search.size(max(room, 0), max(need, 0), limits)


def plan_chip(
    chips: list[Any], smallest: Any, goal: Any, max_loss: Any, dozen_limit: Any, straight_limit: Any, currency: str = ""
) -> tuple[Any | None, str | None]:
    """The smallest of the table's chips, not below `smallest`, whose search is within its budget,
    and why the smallest such chip of the table is not taken (None when it is); (None, why) when
    no chip is in reach."""
    cur = f" {currency}" if currency else ""
    offered = sorted(c for c in chips if c >= smallest)
    if not offered:
        return None, f"the table offers no chip of at least {money(smallest)}{cur}"
    why_not = None
    for chip in offered:
        beyond = plan_size(goal, max_loss, chip, dozen_limit, straight_limit).beyond_budget()
        if beyond is None:
            return chip, why_not
        if why_not is None:
            why_not = f"in the table's smallest chip, {money(chip)}{cur}, the search weighs {beyond}"
    largest = "" if len(offered) == 1 else f"; in its largest, {money(offered[-1])}{cur}, {beyond}"
    return None, f"{why_not}{largest}"


def best_odds(initial_balance: Any, goal: Any, max_loss: Any, chip: Any, dozen_limit: Any, straight_limit: Any) -> Best:
    """The best chance over the class above of reaching the goal before the loss limit; raises
    PlanOutOfReach when its search would pass the budget (plan_size says so before it starts)."""
    s = plan_size(goal, max_loss, chip, dozen_limit, straight_limit)
    room = _cents(round(max_loss, 2)) // _cents(chip)
    if s.top - room <= 0:  # the goal needs no win
        return Best(1.0, chip, dozen_limit, straight_limit, 0, 0, ("none", 0))
    if room <= 0 or max(s.limits) <= 0:
        return Best(0.0, chip, dozen_limit, straight_limit, 0, 0, ("none", 0))
    beyond = s.beyond_budget()
    if beyond is not None:
        raise PlanOutOfReach(f"in chips of {money(chip)} the search weighs {beyond}")
    plan = plan_search.search(s)
    kind, stake = plan_search.KINDS[int(plan.kind[room])], int(plan.stake[room])
    first = (kind, stake) if stake > 0 else ("none", 0)
    return Best(float(plan.value[room]), chip, dozen_limit, straight_limit, s.top, plan.sweeps, first)

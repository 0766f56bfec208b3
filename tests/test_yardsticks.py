"""The yardsticks: flat betting against its walk solved in fractions, and the best plan against an
exhaustive search over every plan of its class on tiny tables, each plan solved in fractions."""

from __future__ import annotations

import itertools
from fractions import Fraction

import numpy as np
import pytest

pytest.importorskip("scipy", reason="the yardsticks solve with scipy, which this interpreter lacks")
from desk.plan_search import stakes_tried
from desk.yardsticks import PlanOutOfReach, best_odds, chip_for, flat_odds, plan_chip

F = Fraction


def solve(n: int, moves, step: int | Fraction = 0, ended=None) -> list[Fraction]:
    """What a walk whose moves from i are `moves(i)` = [(chance, next balance)] collects from each
    balance 0..n-1: `step` at every move, and `ended(j)` where it ends, at j >= n (the goal) or
    j < 0; by default the chance of reaching n. Gauss-Jordan elimination in fractions."""
    if ended is None:
        ended = lambda j: F(int(j >= n))  # noqa: E731
    a = [[F(0)] * n + [F(0)] for _ in range(n)]
    for i in range(n):
        a[i][i] += 1
        a[i][n] += step
        for p, j in moves(i):
            if 0 <= j < n:
                a[i][j] -= p
            else:
                a[i][n] += p * ended(j)
    for c in range(n):
        pivot = next(r for r in range(c, n) if a[r][c] != 0)
        a[c], a[pivot] = a[pivot], a[c]
        inv = 1 / a[c][c]
        a[c] = [x * inv for x in a[c]]
        for r in range(n):
            if r != c and a[r][c] != 0:
                f = a[r][c]
                a[r] = [x - f * y for x, y in zip(a[r], a[c], strict=True)]
    return [a[i][n] for i in range(n)]


@pytest.mark.parametrize(
    ("settings", "stake_units"),
    [
        ((1, 100, 30, 60), 20),
        ((0.5, 40, 5, 20), 20),
        ((1, 100, 10, 15), 20),
        ((1, 100, 10, 19.99), 20),
        ((1, 100, 10, 20), 20),
    ],
)
def test_flat_betting_is_its_walk(settings: tuple, stake_units: int) -> None:
    base_unit, balance, goal, max_loss = settings
    stake, gain = stake_units * base_unit, stake_units * base_unit / 2
    floor = balance - max_loss
    # Balances balance + gain * j from the lowest that stakes to the highest below the goal.
    low = -int((balance - floor - stake) // gain)
    high = int(-(-goal // gain)) - 1
    n = high - low + 1
    odds = flat_odds(*settings)
    if n <= 0 or balance - floor < stake:
        assert odds.probability == 0
        return
    walk = lambda i: [(F(24, 37), i + 1), (F(13, 37), i - 2)]  # noqa: E731
    chances = solve(n, walk)
    assert odds.probability == pytest.approx(float(chances[-low]), abs=1e-12)
    # The spins it lasts and the money it ends with, on average, from the same walk.
    spins = solve(n, walk, step=1, ended=lambda j: 0)
    money = solve(n, walk, ended=lambda j: F(balance) + F(gain) * (j + low))
    assert odds.expected_spins == pytest.approx(float(spins[-low]), rel=1e-9)
    assert odds.expected_profit == pytest.approx(float(money[-low] - F(balance)), rel=1e-9, abs=1e-9)


def plans(top: int, dozen: int, number: int):
    """Every plan of the class: at each balance 1..top-1, one bet of the stakes it holds."""
    choices = [
        [("dozen", a) for a in range(1, min(i, dozen) + 1)] + [("number", a) for a in range(1, min(i, number) + 1)]
        for i in range(1, top)
    ]
    return itertools.product(*choices)


TINY = [
    # balance, goal, loss limit, chip, dozen limit, number limit
    (10, 3, 4, 1, 3, 1),
    (10, 2, 5, 1, 2, 2),
    (10, 4, 3, 1, 1, 1),
    (10, 1, 5, 1, 5, 0),
    (10, 5, 2, 1, 0, 2),
    (10, 1.5, 1.5, 0.5, 1, 0.5),
]


@pytest.mark.slow
@pytest.mark.parametrize("table", TINY, ids=[repr(t) for t in TINY])
def test_the_best_plan_is_the_best_of_every_plan_of_its_class(table: tuple) -> None:
    balance, goal, max_loss, chip, dozen_limit, number_limit = table
    room, need = int(max_loss // chip), int(-(-goal // chip))
    top, dozen, number = room + need, int(dozen_limit // chip), int(number_limit // chip)
    paid = {"dozen": (F(12, 37), 2), "number": (F(1, 37), 35)}
    best = F(0)
    for plan in plans(top, dozen, number):

        def moves(i: int, plan=plan):
            if i == 0:
                return []
            kind, a = plan[i - 1]
            p, m = paid[kind]
            return [(p, i + m * a), (1 - p, i - a)]

        best = max(best, solve(top, moves)[room])
    found = best_odds(balance, goal, max_loss, chip, dozen_limit, number_limit)
    assert found.probability == pytest.approx(float(best), abs=1e-12)


def test_the_search_takes_a_chip_of_the_table_that_keeps_it_small() -> None:
    chips = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100]
    assert chip_for(chips, 0.1, 100, 500, cap=2000) == 0.5
    assert chip_for(chips, 0.1, 10, 40, cap=2000) == 0.1
    assert chip_for(chips, 0.1, 500, 500, cap=2000) == 0.5  # the chip that just fills the cap
    assert chip_for(chips, 1, 10, 40, cap=2000) == 1
    assert chip_for(chips, 0.1, 10**6, 10**6, cap=2000) is None  # none keeps it within the cap


def value_iteration(top: int, dozen: int, number: int) -> np.ndarray:
    """The best chance from each balance by plain value iteration over every stake each balance
    holds (those beyond the goal's need included), dense, until it no longer moves."""
    v = np.zeros(top + 1)
    v[top] = 1.0
    i = np.arange(1, top)
    for _ in range(100_000):
        best = v.copy()
        for p, paid, limit in ((12 / 37, 2, dozen), (1 / 37, 35, number)):
            for a in range(1, limit + 1):
                rows = i[i >= a]
                best[rows] = np.maximum(best[rows], p * v[np.minimum(rows + paid * a, top)] + (1 - p) * v[rows - a])
        if np.abs(best - v).max() < 1e-16:
            return best
        v = best
    raise AssertionError("value iteration did not settle")


@pytest.mark.parametrize(
    "table",
    [(100, 23, 37, 1, 9, 2), (100, 40, 80, 1, 100, 100), (50, 6.5, 19.5, 0.5, 3, 1.5)],
    ids=["limits that bind", "no limit binds", "half chips"],
)
def test_the_best_plan_is_what_value_iteration_over_every_stake_finds(table: tuple) -> None:
    balance, goal, max_loss, chip, dozen_limit, number_limit = table
    room, need = int(max_loss / chip), int(-(-goal // chip))
    v = value_iteration(room + need, int(dozen_limit / chip), int(number_limit / chip))
    found = best_odds(balance, goal, max_loss, chip, dozen_limit, number_limit)
    assert found.balances == room + need
    assert found.probability == pytest.approx(v[room], abs=1e-12)


def test_the_pairs_a_step_tries_are_counted_before_it_starts() -> None:
    for top, limit, paid in itertools.product((1, 2, 7, 40, 41), (0, 1, 3, 100), (2, 35)):
        tried = sum(1 for i in range(1, top) for a in range(1, min(i, limit) + 1) if paid * (a - 1) < top - i)
        assert stakes_tried(top, limit, paid) == tried, (top, limit, paid)


CHIPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100, 500, 1000]
# goal, loss limit, the chip taken (None: out of reach), what the line says of the smaller chips
PLAN_CHIPS = [
    ((100, 500), 0.1, None),
    ((500, 10000), 0.5, "in the table's smallest chip, 0.1 USD, the search weighs 105,000 balances, beyond the 30,000"),
    ((1e8, 5e8), None, "0.1 USD, the search weighs 6,000,000,000 balances, beyond the 30,000 it takes; in its largest"),
]


@pytest.mark.parametrize(("money", "chip", "why"), PLAN_CHIPS, ids=["small", "bankroll 20000", "bankroll 1e9"])
def test_the_plan_takes_the_smallest_chip_its_budget_holds(money: tuple, chip: float | None, why: str | None) -> None:
    goal, max_loss = money
    taken, why_not = plan_chip(CHIPS, 0.1, goal, max_loss, 5000, 500, "USD")
    assert taken == chip
    assert why_not == why if why is None else why in why_not
    if chip is None:  # the search itself refuses it too, before it starts
        with pytest.raises(PlanOutOfReach, match="600,000 balances, beyond the 30,000 it takes"):
            best_odds(1e9, goal, max_loss, 1000, 5000, 500)


def test_the_smaller_chip_gives_the_higher_best_chance() -> None:
    coarse, fine = (best_odds(100, 20, 50, chip, 5000, 500) for chip in (1, 0.1))
    assert fine.chip == 0.1 and fine.balances == 700
    assert fine.probability >= coarse.probability

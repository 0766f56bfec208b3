"""What a run risks: the stake table against the stakes worked out by hand, the loss of a failed run
on a setting decided in one spin, and the spin quantiles of simulated runs."""

from __future__ import annotations

import pytest

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk.exact import exact_odds
from desk.run_risk import RUNS_MAX, SPIN_BUDGET, spin_quantiles, stake_table


def test_the_stake_table_is_the_progressions_own() -> None:
    rows = stake_table(1, 100, 500)
    # step, per dozen, per number, numbers, stake, staked so far, dozen return, number return
    assert [
        (r.step, r.per_dozen, r.per_number, r.numbers, r.stake, r.staked_so_far, r.dozen_return, r.number_return)
        for r in rows
    ] == [
        (1, 10, 0, 0, 20, 20, 30, 0),
        (2, 22, 2, 1, 46, 66, 66, 72),
        (3, 44, 4, 2, 96, 162, 132, 144),
        (4, 88, 8, 3, 200, 362, 264, 288),
        (5, 176, 16, 4, 416, 778, 528, 576),
    ]
    assert [r.step for r in stake_table(1, 100, 500, deepest=exact_odds(1, 1000, 100, 500).deepest_step)] == [
        1,
        2,
        3,
        4,
    ]
    # A stake as large as the room between the loss limit and the goal is never laid: step 4's 200.
    assert [r.step for r in stake_table(1, 100, 100)] == [1, 2, 3]
    # From step 10 the stake doubles the one before, in cents.
    deep = stake_table(0.37, 10**5, 10**5)
    assert deep[9].stake == round(2 * deep[8].stake, 2) and deep[9].per_dozen == round(8192 * 0.37, 2)


def test_a_failed_run_decided_in_one_spin_loses_the_first_stake() -> None:
    odds = exact_odds(1, 1000, 10, 40, final_balances=True)
    assert odds.final_balances == ((980, pytest.approx(13 / 37)), (1010, pytest.approx(24 / 37)))
    assert odds.failed_mean_loss == pytest.approx(20) and odds.worst_final_balance == 980


def test_spin_quantiles_come_from_seeded_runs_within_the_budget() -> None:
    a, b = spin_quantiles(1, 1000, 100, 500, seed=7), spin_quantiles(1, 1000, 100, 500, seed=7)
    assert a == b and a.runs == RUNS_MAX
    assert 1 <= a.quantiles[0.5] <= a.quantiles[0.9] <= a.quantiles[0.99] <= a.longest
    assert "2,000 simulated runs" in a.label()
    assert spin_quantiles(1, 1000, 100, 500, seed=8) != a


def test_spin_quantiles_count_each_runs_spins_and_stop_at_the_spin_budget() -> None:
    # Every run of these settings ends on its first spin.
    once = spin_quantiles(1, 1000, 10, 40, seed=3)
    assert (once.quantiles, once.longest, once.runs) == ({0.5: 1, 0.9: 1, 0.99: 1}, 1, RUNS_MAX)
    # Runs of some 300 spins: the budget of spins ends them before RUNS_MAX.
    long = spin_quantiles(0.05, 1000, 100, 500, seed=3)
    assert long.runs < RUNS_MAX and long.runs * long.longest >= SPIN_BUDGET

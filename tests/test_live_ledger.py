"""The proof that live bets are right: whole runs on the simulated table, checked bet by bet.

A plain-Python twin of the run follows the results the table dealt. After every bet the table
must carry exactly the stake table times the base unit on the pair and the covered numbers, and
after every settled spin the balance the module counts must be the table's bankroll to the cent.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from decimal import Decimal

import pytest

import casino_table
import Zorvex
from casino_table import Limits, losing, scripted
from desk.twins import FTW, STATIC
from support.live_support import cents, money_cents

SPINS_PLAYED: list[int] = []


def ftw_pair(history_newest_first: list[int]) -> set[int]:
    """The follow-the-winner pair from the table's history (latest winner + farthest dozen)."""
    dozens: list[int] = []
    for result in history_newest_first[:13]:
        dozens.append(Zorvex.get_dozen(result))
        if len(Zorvex.last_two_hit(dozens)) == 2:
            break
    hit = Zorvex.last_two_hit(dozens)
    if len(hit) == 2:
        return {hit[0]} | ({1, 2, 3} - set(hit))
    if len(hit) == 1:
        return {hit[0], min({1, 2, 3} - {hit[0]})}
    return {1, 3}


@dataclass
class Twin:
    """The run as the strategy plays it, in Python floats, one settled bet at a time."""

    base_unit: float
    balance: float
    step: int = 1
    numbers: list[int] = field(default_factory=list)
    results: list[int] = field(default_factory=list)
    repeat: bool = False
    double: bool = False

    def __post_init__(self) -> None:
        self.initial_balance_1 = self.balance
        self.bet_amount = round(20 * self.base_unit, 2)

    def expected_bets(self, pair: set[int]) -> dict[tuple[str, int], int]:
        per_dozen = cents(Zorvex.amount_per_dozen(self.step), self.base_unit)
        per_number = cents(Zorvex.amount_per_straight_up_number(self.step), self.base_unit)
        bets = {("dozen", d): per_dozen for d in pair}
        bets.update({("number", n): per_number for n in self.numbers})
        return bets

    def settle(self, pair: tuple[int, int], result: int) -> None:
        bu = self.base_unit
        self.bet_amount = round(Zorvex.bet_amount_per_step(self.step) * bu, 2)
        self.balance = round(self.balance - round(self.bet_amount, 2), 2)
        self.double = False
        self.results.append(result)
        first, second = pair
        if Zorvex.get_dozen(result) in (first, second) or result in self.numbers:
            gross = Zorvex.profit_on_step(result, first, second, self.numbers, self.step)
            self.balance = round(self.balance + round(bu * gross, 2), 2)
            ib1 = self.initial_balance_1
            if self.balance >= ib1 or ib1 - round(10 * bu, 2) <= self.balance <= ib1:
                self.initial_balance_1, self.step, self.numbers = self.balance, 1, []
                self.bet_amount, self.repeat = round(20 * bu, 2), False
            else:
                self.repeat = True
            return
        self.step += 1
        if self.step <= 9:
            self.numbers.append(result)
            self.bet_amount = round(Zorvex.bet_amount_per_step(self.step) * bu, 2)
            self.repeat = self.double = False
        else:
            self.bet_amount = round(2 * self.bet_amount, 2)
            self.repeat = self.double = True


def play_and_check(
    live_host,
    *,
    casino: str,
    mode: str,
    base_unit: float,
    balance: float,
    goal: float,
    max_loss: float,
    wheel=None,
    dozen_limit: str = "100000",
    pair=(1, 2),
    seed: object = 7,
) -> tuple[str, int]:
    limits = Limits(dozen=Decimal(dozen_limit), straight_up=Decimal(dozen_limit) / 10)
    table = live_host.open(casino, "Ledger", bankroll=balance, wheel=wheel, limits=limits, seed=seed)
    number = [FTW, "", ""] if mode == FTW else [STATIC, *pair]
    live_host.play(table, base_unit, balance, goal, max_loss, number)
    spins, balances = live_host.graph()
    row = live_host.last_run()

    assert table.refused == []
    settled = [(i, rec) for i, rec in enumerate(table.log) if rec.bets]
    assert len(settled) == len(balances) - 1, "every bet is settled before the run ends"
    assert table.carried() == {} and table.bets == {}

    twin = Twin(base_unit, round(balance, 2))
    bankroll = int(Decimal(repr(balance)) * 100)
    for n, (i, rec) in enumerate(settled):
        before = table.log[i - 1].bankroll if i else bankroll
        assert balances[n] == twin.balance and spins[n] == n
        assert money_cents(balances[n]) == before
        dozens = {v for (kind, v) in rec.bets if kind == "dozen"}
        if twin.step == 1:
            if mode == STATIC:
                assert dozens == set(pair)
            elif casino == "Stake_us":
                newest = twin.results[::-1]
                assert dozens == {Zorvex.winning_dozen(newest), Zorvex.farthest_dozen(newest)}
            else:
                assert dozens == ftw_pair(table.history[len(table.log) - i :])
            current = tuple(sorted(dozens))
        assert rec.bets == twin.expected_bets(set(current)), f"bet {n} at step {twin.step}"
        twin.settle(current, rec.result)
        assert money_cents(twin.balance) == rec.bankroll, f"bankroll after spin {n}"

    assert balances[-1] == twin.balance == row["final_balance"]
    assert money_cents(twin.balance) == table.bankroll
    SPINS_PLAYED.append(len(settled))
    return str(row["outcome"]), max_step_reached(table, base_unit)


def max_step_reached(table: casino_table.Table, base_unit: float) -> int:
    """The deepest step a bet reached, read off the dozen stakes on the table."""
    per_dozen = {cents(Zorvex.amount_per_dozen(s), base_unit): s for s in range(1, 30)}
    return max(
        (per_dozen[max(v for (kind, _), v in rec.bets.items() if kind == "dozen")] for rec in table.log if rec.bets),
        default=0,
    )


# Long runs on a fair wheel: static and follow-the-winner, two casinos, four base units.
@pytest.mark.parametrize("casino", ["Stake_us", "Orvane_Demo"])
@pytest.mark.parametrize("mode", [STATIC, FTW])
@pytest.mark.parametrize("base_unit", [0.1, 0.5, 1, 2.5])
def test_fair_wheel_runs_keep_the_ledger(live_host, casino, mode, base_unit):
    units = 20_000
    outcome, _ = play_and_check(
        live_host,
        casino=casino,
        mode=mode,
        base_unit=base_unit,
        balance=units * base_unit,
        goal=2000 * base_unit,
        max_loss=units * base_unit,
        seed=f"{casino} {mode} {base_unit}",
    )
    assert outcome in {"Won", "Lost"}


# Losing streaks that reach step 10 and beyond, then play on; and each way a run can end.
@pytest.mark.parametrize(
    ("casino", "mode", "base_unit", "losses", "dozen_limit", "max_loss_units", "outcomes", "min_step"),
    [
        ("Stake_us", STATIC, 0.1, 11, "100000", 1_000_000, {"Won", "Lost"}, 12),
        ("Orvane_Demo", STATIC, 2.5, 10, "1000000", 1_000_000, {"Won", "Lost"}, 11),
        ("Stake_us", FTW, 0.5, 12, "100000", 1_000_000, {"Won", "Lost"}, 13),
        ("Orvane_Demo", FTW, 1, 10, "100000", 1_000_000, {"Won", "Lost"}, 11),
        ("Orvane_Demo", STATIC, 1, 7, "1000", 1_000_000, {"Table Limit"}, 7),
        ("Stake_us", FTW, 0.5, 40, "100000", 3_000, {"Lost"}, 5),
        ("Stake_us", STATIC, 0.5, 0, "100000", 19, {"Tied"}, 0),
    ],
)
def test_losing_streaks_and_outcomes(
    live_host, casino, mode, base_unit, losses, dozen_limit, max_loss_units, outcomes, min_step
):
    got, deepest = play_and_check(
        live_host,
        casino=casino,
        mode=mode,
        base_unit=base_unit,
        balance=1_000_000 * base_unit,
        goal=300 * base_unit,
        max_loss=max_loss_units * base_unit,
        wheel=losing(losses),
        dozen_limit=dozen_limit,
    )
    assert got in outcomes
    assert deepest >= min_step


def test_a_streak_of_wins_that_do_not_restart(live_host):
    # Step 4 after three losses, then dozen wins that fall short of the reference balance: the
    # table's repeat lays the same bet again, spin after spin.
    results = [30, 31, 32, 5, 6, 7, 8, 14, 33]
    outcome, deepest = play_and_check(
        live_host,
        casino="Orvane_Demo",
        mode=STATIC,
        base_unit=1,
        balance=5000,
        goal=40,
        max_loss=5000,
        wheel=scripted(results),
    )
    assert deepest == 4 and outcome == "Won"


def test_thousands_of_spins_were_checked():
    # Runs after the tests above in file order; a filtered run of this file skips the count.
    if len(SPINS_PLAYED) < 12:
        pytest.skip("only part of the ledger runs ran")
    assert sum(SPINS_PLAYED) >= 3000, SPINS_PLAYED

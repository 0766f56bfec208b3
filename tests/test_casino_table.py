"""The stand-in host's simulated table: betting windows on the one clock, the chip ledger and its
refusals, the table's repeat and double controls, payouts, chips and the host's small helpers."""

from __future__ import annotations

from decimal import Decimal
from pathlib import Path

import pytest

import casino_table
import Orvane
from casino_table import Limits, Table, scripted
from table_clock import TableClock


@pytest.fixture
def table() -> Table:
    # A 15 s window, then 10 s of spin; can_bet needs 8 s of the window left; looks cost nothing.
    return casino_table.casino.open("Casino", "T", seed=1, bankroll=1000, poll_seconds=0, wheel=scripted([5, 30, 0]))


def lay(table: Table, cents: int, *targets: tuple[str, int]) -> list[bool]:
    table.select_chip(cents)
    return [table.lay(t) for t in targets]


@pytest.mark.parametrize(
    ("at", "can_bet", "window_open"),
    [
        (0, True, True),
        (7, True, True),
        (7.01, False, True),
        (14.99, False, True),
        (15, False, False),
        (24.99, False, False),
        (25, True, True),
        (32.5, False, True),
    ],
)
def test_betting_windows_on_the_clock(table: Table, at: float, can_bet: bool, window_open: bool) -> None:
    table.clock.sleep(at)
    assert table.can_bet() is can_bet
    assert table.window_open() is window_open


def test_bet_time_closed_follows_the_window_of_the_last_chips(table: Table) -> None:
    clock = table.clock
    assert table.bet_time_closed(), "nothing laid yet"
    assert lay(table, 1000, ("dozen", 1)) == [True]
    assert not table.bet_time_closed()
    clock.sleep(15)
    assert table.bet_time_closed()
    clock.sleep(10)  # the ball lands, the next window opens: still closed until new chips
    assert table.can_bet() and table.bet_time_closed()
    assert lay(table, 1000, ("dozen", 2)) == [True]
    assert not table.bet_time_closed()


@pytest.mark.parametrize(
    "attempt",
    [
        lambda t: lay(t, 10**9, ("dozen", 1)),  # more than the bankroll
        lambda t: lay(t, 600_00, ("number", 3)),  # over the straight-up limit
        lambda t: t.lay(("dozen", 2)),  # no chip selected
        lambda t: t.double(),  # nothing to double: lays nothing
    ],
    ids=["no-money", "over-limit", "no-chip", "nothing-to-double"],
)
def test_betting_time_closes_in_the_round_of_the_last_try_also_when_it_was_refused(table: Table, attempt) -> None:
    assert lay(table, 1000, ("dozen", 1)) == [True]
    table.clock.sleep(25)  # round 0 is settled, round 1 is open
    assert table.can_bet() and table.bet_time_closed(), "the chips of round 0 are settled"
    attempt(table)
    assert not table.bet_time_closed(), "betting time of round 1 has not closed"
    table.clock.sleep(15)
    assert table.bet_time_closed()


def test_chips_are_refused_outside_the_window_beyond_the_limits_and_the_bankroll() -> None:
    table = casino_table.casino.open(
        "Casino", "T", bankroll=100, poll_seconds=0, limits=Limits(dozen=Decimal(50), straight_up=Decimal(5))
    )
    assert lay(table, 5000, ("dozen", 1), ("dozen", 1)) == [True, False]  # 50 is the dozen limit
    assert lay(table, 500, ("number", 7), ("number", 7)) == [True, False]  # 5 on a number
    assert lay(table, 5000, ("dozen", 2)) == [False]  # 55 of 100 already on the table
    assert lay(table, 4500, ("dozen", 2)) == [True]  # the last 45 of the bankroll
    table.clock.sleep(15)
    assert lay(table, 100, ("dozen", 3)) == [False]
    table.clock.sleep(10)
    assert [r.reason for r in table.refused] == [
        "over the table's limit on dozen 1",
        "over the table's limit on number 7",
        "not enough money",
        "no more bets",
    ]
    assert table.carried() == {}, "the spin cleared the table"
    dozen = casino_table.dozen_of(table.history[0])
    assert table.bankroll == (3 * 5000 if dozen == 1 else 0) + (3 * 4500 if dozen == 2 else 0) + (
        36 * 500 if table.history[0] == 7 else 0
    )


@pytest.mark.parametrize(
    ("bankroll", "cents"),
    [(1000.015, 100001), (2.675, 267), (0.125, 12), (10, 1000), (Decimal("7.345"), 734)],
)
def test_a_table_opens_with_the_bankroll_rounded_as_the_module_rounds_it(bankroll: object, cents: int) -> None:
    # round(1000.015, 2) is 1000.01 (the float lies below the half cent), where the decimal
    # string would round up.
    assert casino_table.casino.open("Casino", "T", bankroll=bankroll).bankroll == cents


def test_payouts_repeat_and_double_in_cents(table: Table) -> None:
    # Round 0: 10 on dozen 1 and 1 on 30; the ball lands on 5 (dozen 1).
    lay(table, 1000, ("dozen", 1))
    lay(table, 100, ("number", 30))
    table.clock.sleep(25)
    table.catch_up()
    assert table.log[-1].result == 5 and table.bankroll == 100000 - 1100 + 3000
    # Round 1: the repeat lays the previous bet again, the double doubles the table; 30 comes up.
    assert table.repeat() and table.carried() == {("dozen", 1): 1000, ("number", 30): 100}
    assert table.double() and table.carried() == {("dozen", 1): 2000, ("number", 30): 200}
    table.clock.sleep(25)
    table.catch_up()
    assert table.log[-1].result == 30 and table.bankroll == 101900 - 2200 + 36 * 200
    # Round 2: nothing laid, 0 comes up; the repeat still knows the last bet that was settled.
    table.clock.sleep(25)
    table.catch_up()
    assert table.log[-1].bets == {} and table.repeat()
    assert table.carried() == {("dozen", 1): 2000, ("number", 30): 200}


@pytest.mark.parametrize(
    ("amount", "chips"),
    [
        (0.1, {0.1: 1}),
        (0.3, {0.2: 1, 0.1: 1}),
        (46, {25.0: 1, 10.0: 2, 1.0: 1}),
        (2.5, {2.0: 1, 0.5: 1}),
        (10240, {1000.0: 10, 100.0: 2, 25.0: 1, 10.0: 1, 5.0: 1}),
        (102400.0, {1000.0: 102, 100.0: 4}),
    ],
)
def test_find_best_combination_gives_the_fewest_chips_that_make_up_the_amount(amount: float, chips: dict) -> None:
    got = Orvane.find_best_combination("Casino", "T", "USD", amount, 1)
    assert got == chips
    assert sum(Decimal(str(c)) * n for c, n in got.items()) == Decimal(str(amount))


@pytest.mark.parametrize(
    ("currency", "amount", "message"),
    [("USD", 0.05, "not a whole number|cannot be made"), ("USD", 0, "no chips"), ("XYZ", 1, "no chips for currency")],
)
def test_find_best_combination_refuses_what_no_chips_make_up(currency: str, amount: float, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        Orvane.find_best_combination("Casino", "T", currency, amount, 1)


@pytest.mark.parametrize(("target", "value"), [("twelve", 0), ("twelve", "1"), ("number", 37), ("number", 7.0)])
def test_clicks_on_places_the_table_does_not_have_are_errors(target: str, value: object) -> None:
    click = Orvane.click_on_twelve if target == "twelve" else Orvane.click_on_number
    with pytest.raises(ValueError, match="there is no"):
        click("Casino", "T", value)


@pytest.mark.parametrize(("seconds", "text"), [(0, "0:00:00"), (59, "0:00:59"), (3600, "1:00:00"), (3725, "1:02:05")])
def test_format_time(seconds: int, text: str) -> None:
    assert Orvane.format_time(seconds) == text


def test_the_clock_runs_only_when_slept() -> None:
    clock = TableClock(start=100)
    clock.sleep(0.25)
    clock.sleep(7)
    assert clock.time() == 107.25 and clock.slept == 7.25
    with pytest.raises(ValueError):
        clock.sleep(-1)
    with pytest.raises(ValueError):
        TableClock(speed=0)


@pytest.mark.parametrize(
    ("environ", "folder"),
    [
        ({"APPDATA": "/users/p/AppData/Roaming", "XDG_DATA_HOME": "/x"}, "/users/p/AppData/Roaming"),
        ({"XDG_DATA_HOME": "/home/p/data"}, "/home/p/data"),
        ({}, "/home/p/.local/share"),
        ({"XDG_DATA_HOME": "relative/data"}, "/home/p/.local/share"),  # not absolute: to be ignored
    ],
)
def test_the_hosts_records_and_outbox_default_to_a_folder_of_the_user(
    monkeypatch: pytest.MonkeyPatch, environ: dict[str, str], folder: str
) -> None:
    for name in ("APPDATA", "XDG_DATA_HOME"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environ.items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("HOME", "/home/p")
    monkeypatch.setenv("USERPROFILE", "/home/p")
    assert Orvane._default_folder() == Path(folder) / "Nimbora_Roulette"

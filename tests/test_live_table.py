"""Whole live runs through the stand-in host: the form data road, the records in SQLite, the report
mail over SMTP or into the outbox, and the live statistics window."""

from __future__ import annotations

import dataclasses
import email
import json
import re
import socket
import sqlite3
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any, ClassVar

import pytest

import casino_table
import Live_Graph
import Orvane
import Zorvex
from casino_table import scripted
from desk.twins import STATIC
from support.live_support import PLAYER, SENDER, smtp_server_on

STATIC_1_2 = [STATIC, 1, 2]


class Inbox:
    """An SMTP handler that keeps what it is sent."""

    def __init__(self) -> None:
        self.envelopes: list[tuple[str, list[str], bytes]] = []

    async def handle_DATA(self, server: Any, session: Any, envelope: Any) -> str:
        self.envelopes.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content))
        return "250 OK"


@contextmanager
def smtp_server() -> Iterator[tuple[Inbox, int]]:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    inbox = Inbox()
    with smtp_server_on(port, inbox):
        yield inbox, port


def short_run(live_host, *, live_stats: bool = False, number: Any = STATIC_1_2, seed: object = 3) -> Any:
    # 7 wins the first bet: 1000 - 20 + 30.
    table = live_host.open(wheel=scripted([7]), seed=seed)
    live_host.play(table, 1, 1000, 10, 500, number, live_stats=live_stats)
    return table


def test_the_report_mail_goes_to_the_configured_smtp_server(live_host, monkeypatch: pytest.MonkeyPatch) -> None:
    with smtp_server() as (inbox, port):
        monkeypatch.setattr(Orvane, "settings", dataclasses.replace(Orvane.settings, smtp=("127.0.0.1", port)))
        short_run(live_host)
    assert Orvane.last_mail == f"smtp://127.0.0.1:{port}"
    assert not (live_host.folder / "outbox").exists()
    [(mail_from, rcpt_tos, content)] = inbox.envelopes
    assert mail_from == SENDER and rcpt_tos == [PLAYER]
    msg = email.message_from_bytes(content)
    assert msg["From"] == SENDER and msg["To"] == PLAYER
    assert msg["Subject"] == "Raise the Zorvex: Won at Orvane_Demo (T1)"
    body = msg.get_payload(decode=True).decode()
    assert "Final balance: 1010 USD" in body and "Starting balance: 1000 USD" in body and "Profit: 10 USD" in body


def test_with_no_server_the_mail_is_written_to_the_outbox(live_host) -> None:
    short_run(live_host)
    [eml] = sorted((live_host.folder / "outbox").glob("*.eml"))
    assert Orvane.last_mail == str(eml)
    msg = email.message_from_bytes(eml.read_bytes())
    assert msg["From"] == SENDER and msg["To"] == PLAYER and "Won" in msg["Subject"]


def test_a_mail_server_that_cannot_be_reached_fails_the_run_after_the_records(
    live_host, monkeypatch: pytest.MonkeyPatch
) -> None:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]  # nothing listens there once the probe is closed
    monkeypatch.setattr(Orvane, "settings", dataclasses.replace(Orvane.settings, smtp=("127.0.0.1", port)))
    with pytest.raises(ConnectionRefusedError):
        short_run(live_host)
    assert live_host.last_run()["outcome"] == "Won"


def test_the_records_are_rows_of_an_sqlite_database(live_host) -> None:
    short_run(live_host)
    short_run(live_host, seed=4)
    with sqlite3.connect(live_host.folder / "records.sqlite3") as db:
        runs = db.execute(
            "SELECT date, casino, strategy, base_unit, initial_balance, goal, final_balance, outcome, total_time"
            " FROM runs ORDER BY id"
        ).fetchall()
        lists = [json.loads(v) for (v,) in db.execute("SELECT vals FROM saved_lists ORDER BY id")]
    assert len(runs) == 2 and runs[0][1:8] == ("Orvane_Demo", "Raise the Zorvex", 1, 1000, 10, 1010, "Won")
    assert re.fullmatch(r"\d\d/\d\d/\d{4}", runs[0][0])
    assert re.fullmatch(r"0:00:\d\d", runs[0][8])
    assert lists == [[0, 2], [1000, 1010]] * 2


class WatchedGraph(Live_Graph.LiveGraph):
    """The host's window, noting what it showed when the run handed it over."""

    shown: ClassVar[list[WatchedGraph]] = []

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        self.args = args
        self.updates = 0
        WatchedGraph.shown.append(self)

    def update_graph(self, *args: Any) -> None:
        self.updates += 1
        super().update_graph(*args)

    def run(self) -> None:
        texts = [self.canvas.itemcget(i, "text") for i in self.canvas.find_all() if self.canvas.type(i) == "text"]
        self.final = (list(self.spins), list(self.balances), texts)
        super().run()


def test_live_stats_show_the_run_in_the_window_and_change_nothing_else(live_host, monkeypatch) -> None:
    monkeypatch.setattr(Live_Graph, "LiveGraph", WatchedGraph)
    monkeypatch.setattr(WatchedGraph, "shown", [])
    results = [30, 31, 7, 8, 1]
    for live_stats in (True, False):
        table = live_host.open(table=f"stats {live_stats}", wheel=scripted(results))
        live_host.play(table, 0.5, 500, 20, 300, STATIC_1_2, live_stats=live_stats)
    with_window, without = live_host.records.runs()
    assert with_window == without
    assert live_host.records.lists()[:2] == live_host.records.lists()[2:]

    [window] = WatchedGraph.shown
    spins, balances = live_host.records.lists()[:2]
    assert window.args == ("Live Stats", "Raise the Zorvex", "assets/Orvane_logo.ico", 500.0)
    assert window.final[:2] == (spins, balances)
    assert "Raise the Zorvex" in window.final[2] and f"after {spins[-1] - 1} results read" in " ".join(window.final[2])
    assert window.updates == len(spins) + 1  # the first point, one per bet, the last point
    assert window.closed, "run() returned once the unattended window closed"


def test_the_form_data_road_with_the_file_written_while_the_run_waits(
    live_host, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    appdata = tmp_path / "AppData" / "Roaming"
    monkeypatch.setenv("APPDATA", str(appdata))
    form_data = appdata / "Nimbora_Roulette" / "form_data.txt"
    table = live_host.open(wheel=scripted([30, 26, 27, 5]))
    clock = casino_table.casino.clock
    real_sleep = clock.sleep
    waited: list[float] = []

    def sleep(seconds: float) -> None:
        real_sleep(seconds)
        if not form_data.exists() or form_data.stat().st_size == 0:
            waited.append(seconds)
            if len(waited) == 30:  # the host writes the settings while the run waits
                form_data.write_text(
                    json.dumps(
                        {"Zorvex_dozen_bet": STATIC, "Zorvex_first_dozen_bet": "3", "Zorvex_second_dozen_bet": "1"}
                    )
                )

    monkeypatch.setattr(clock, "sleep", sleep)
    form_data.parent.mkdir(parents=True)
    form_data.touch()
    live_host.play(table, 1, 1000, 10, 500, 0)
    assert form_data.read_bytes() == b"", "the settings are consumed"
    assert waited[:30] == [0.05] * 30
    assert {v for rec in table.log for (kind, v) in rec.bets if kind == "dozen"} == {1, 3}
    assert live_host.last_run()["outcome"] == "Won"


def test_a_table_that_is_lit_at_first_is_muted_and_told_about_once(live_host) -> None:
    table = live_host.open(wheel=scripted([7]), light_seconds=30)
    live_host.play(table, 1, 1000, 10, 500, STATIC_1_2)
    assert table.muted
    assert casino_table.casino.spoken == [Orvane.MESSAGE] * 2
    assert table.log[0].bets == {}, "no bet while the table was lit"
    assert live_host.last_run()["outcome"] == "Won"


def test_a_host_error_mid_run_reaches_the_caller_and_nothing_is_reported(live_host, monkeypatch) -> None:
    failure = RuntimeError("the table went away")
    table = live_host.open(wheel=scripted([30, 31, 32]))
    calls = []

    def result_check(casino: Any, name: Any, i: Any) -> Any:
        calls.append(i)
        if len(calls) == 2:
            raise failure
        return casino_table.casino.table(casino, name).result(i)

    monkeypatch.setattr(Orvane, "result_check", result_check)
    with pytest.raises(RuntimeError) as info:
        live_host.play(table, 1, 1000, 10, 500, STATIC_1_2)
    assert info.value is failure
    assert live_host.records.runs() == [] and live_host.records.lists() == []
    assert not (live_host.folder / "outbox").exists()
    assert Zorvex.Orvane is Orvane


def test_after_refused_chips_every_spin_is_read_once(live_host) -> None:
    # The table holds 25 while the module counts 1000: the first bet (20) is laid, the next ones
    # are refused for want of money. Betting time still closes in the round of each try, so each
    # bet pass is followed by exactly one new result: no result read twice, no result skipped.
    table = live_host.open(wheel=casino_table.losing(3), bankroll=25)
    live_host.play(table, 1, 1000, 100, 500, STATIC_1_2)
    assert table.refused and {r.reason for r in table.refused} == {"not enough money"}
    spins, _ = live_host.graph()
    assert spins == [*range(len(spins) - 1), len(spins)], "one result per bet"
    read = spins[-1] - 1
    first_bet = next(rec.round for rec in table.log if rec.bets)
    assert read == len(table.log) - first_bet, "every round from the first bet on was read, once"

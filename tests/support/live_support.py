"""Shared set-up for the live-play tests: a configured stand-in host whose clock is `Zorvex.time`."""

from __future__ import annotations

import signal
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller

import casino_table
import Live_Graph
import Orvane
import Zorvex
from records import Records

SENDER = "zorvex-reports@example.com"
PLAYER = "player@example.com"


@dataclass
class LiveHost:
    folder: Path
    records: Records

    def open(self, casino: str = "Orvane_Demo", table: str = "T1", **options) -> casino_table.Table:
        options.setdefault("seed", 7)
        options.setdefault("poll_seconds", 0.25)
        return casino_table.casino.open(casino, table, **options)

    def play(
        self,
        table: casino_table.Table,
        base_unit,
        initial_balance,
        goal,
        max_loss,
        number,
        *,
        live_stats: bool = False,
        currency: str = "USD",
    ) -> None:
        Zorvex.Zorvex_Strategy(
            table.casino,
            table.name,
            currency,
            base_unit,
            initial_balance,
            goal,
            max_loss,
            number,
            PLAYER,
            1,
            live_stats,
        )

    def graph(self) -> tuple[list, list]:
        """The spins and balances the latest run saved."""
        spins, balances = self.records.lists()[-2:]
        return spins, balances

    def last_run(self) -> dict[str, object]:
        return self.records.runs()[-1]


@pytest.fixture
def live_host(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> LiveHost:
    """The stand-in host with its records and outbox in a temporary folder, the table's clock as
    `Zorvex.time`, the live statistics window closing itself, and a sender address set."""
    monkeypatch.setenv("ZORVEX_FROM_ADDR", SENDER)
    monkeypatch.setattr(
        Orvane, "settings", Orvane.Settings(records=tmp_path / "records.sqlite3", outbox=tmp_path / "outbox")
    )
    monkeypatch.setattr(Zorvex, "time", casino_table.casino.clock)
    monkeypatch.setattr(Live_Graph, "UNATTENDED_CLOSE_AFTER", 0)
    return LiveHost(tmp_path, Records(tmp_path / "records.sqlite3"))


def cents(units: int, base_unit: float) -> int:
    """units * base_unit in whole cents, exactly."""
    value = Decimal(units) * Decimal(repr(base_unit)) * 100
    assert value == value.to_integral_value(), f"{units} * {base_unit} is not whole cents"
    return int(value)


def money_cents(value: float) -> int:
    """A balance as the module counts it, rounded to cents."""
    return int(Decimal(repr(round(value, 2))) * 100)


@contextmanager
def smtp_server_on(port: int, handler: object) -> Iterator[None]:
    """An SMTP server on 127.0.0.1:`port` for the block, answering with `handler`. Its controller
    makes the event loop in this thread, which on Windows points the interpreter's signal wakeup
    at one of the loop's sockets, and closes the loop in a thread of its own, which leaves the
    wakeup pointing at a closed socket: a later Ctrl-C in this process would be reported as an
    ignored error. The wakeup is put back as it was."""
    wakeup = signal.set_wakeup_fd(-1)
    signal.set_wakeup_fd(wakeup)
    controller = Controller(handler, hostname="127.0.0.1", port=port)
    controller.start()
    try:
        yield
    finally:
        controller.stop()
        signal.set_wakeup_fd(wakeup)

"""The run report mail: composed here, then sent to the host's SMTP server or, with none
configured, written as an .eml file into the outbox folder."""

from __future__ import annotations

import smtplib
from dataclasses import dataclass
from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate, make_msgid, parseaddr
from pathlib import Path


@dataclass(frozen=True)
class Report:
    casino: object
    table: object
    to_addr: str
    outcome: str
    currency: object
    base_unit: object
    initial_balance: object
    balance: object
    goal: object
    total_time: object
    strategy: str


def _address(value: object, what: str) -> str:
    if not isinstance(value, str) or "@" not in parseaddr(value)[1]:
        raise ValueError(f"{what} is not an e-mail address: {value!r}")
    return value


def compose(report: Report, from_addr: str) -> EmailMessage:
    msg = EmailMessage()
    # Header values with line breaks are refused by the email package, so nothing can be added.
    msg["From"] = _address(from_addr, "from_addr")
    msg["To"] = _address(report.to_addr, "to_addr")
    msg["Subject"] = f"{report.strategy}: {report.outcome} at {report.casino} ({report.table})"
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="orvane.local")
    profit = _profit(report.balance, report.initial_balance)
    msg.set_content(
        "\n".join(
            [
                f"Strategy: {report.strategy}",
                f"Outcome: {report.outcome}",
                f"Casino: {report.casino}",
                f"Table: {report.table}",
                f"Base unit: {report.base_unit} {report.currency}",
                f"Starting balance: {report.initial_balance} {report.currency}",
                f"Goal: {report.goal} {report.currency}",
                f"Final balance: {report.balance} {report.currency}",
                f"Profit: {profit} {report.currency}",
                f"Run time: {report.total_time}",
                "",
            ]
        )
    )
    return msg


def _profit(balance: object, initial_balance: object) -> str:
    try:
        return f"{round(balance - initial_balance, 2)}"  # type: ignore[operator]
    except TypeError:
        return "?"


def deliver(msg: EmailMessage, smtp: tuple[str, int] | None, outbox: Path) -> str:
    """Sends or files the mail; returns where it went."""
    if smtp is not None:
        host, port = smtp
        with smtplib.SMTP(host, port, timeout=10) as server:
            server.send_message(msg)
        return f"smtp://{host}:{port}"
    outbox.mkdir(parents=True, exist_ok=True)
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
    n = 1
    while (path := outbox / f"report-{stamp}-{n}.eml").exists():
        n += 1
    path.write_bytes(bytes(msg))
    return str(path)

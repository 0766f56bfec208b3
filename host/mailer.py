"""The run report mail: composed here, then sent to the host's SMTP server or, with none
configured, written as an .eml file into the outbox folder."""

from __future__ import annotations

import email.policy
import re
import smtplib
from dataclasses import dataclass
from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate, getaddresses, make_msgid
from pathlib import Path

from casino_table import money_text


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


# What a mail server without the SMTPUTF8 extension carries: an address of ASCII letters, digits
# and the punctuation below, one @, and a domain of ASCII labels. Other addresses would go out
# malformed, or be refused by the server after the run.
ADDRESS_RULE = "name@domain in ASCII letters, digits and . _ + - (one address; no spaces, accents or line breaks)"
_LOCAL = re.compile(r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*")
_DOMAIN = re.compile(r"[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")


def is_address(value: object) -> bool:
    """An address a mail can go to as it is: `ADDRESS_RULE`, alone or as "Name <address>"."""
    return isinstance(value, str) and the_address(value) is not None


def the_address(value: str) -> str | None:
    """The one address that `value` names and that a mail to it goes to, or None when it names
    none, several, or one that breaks `ADDRESS_RULE`."""
    # Every character on which a line can end: the email package refuses those in a header only
    # when the mail is composed, after the run.
    if value.splitlines() != [value]:
        return None
    pairs = getaddresses([value])
    if len(pairs) != 1:  # a list, or a name with a second address after it
        return None
    address = pairs[0][1]
    # A bare address must be the rule's all through: the parser quietly drops what follows a space.
    if "<" not in value and address != value.strip():
        return None
    local, at, domain = address.rpartition("@")
    if not (at and _LOCAL.fullmatch(local) and _DOMAIN.fullmatch(domain)):
        return None
    # The header parser that the mail is sent with must read the same one address (the two
    # parsers differ on malformed lists, and between 3.12 releases).
    sent = [a.addr_spec for a in email.policy.default.header_factory("To", value).addresses]
    return address if sent == [address] else None


def _address(value: object, what: str) -> str:
    if not isinstance(value, str) or not is_address(value):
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
                f"Base unit: {money_text(report.base_unit)} {report.currency}",
                f"Starting balance: {money_text(report.initial_balance)} {report.currency}",
                f"Goal: {money_text(report.goal)} {report.currency}",
                f"Final balance: {money_text(report.balance)} {report.currency}",
                f"Profit: {profit} {report.currency}",
                f"Run time: {report.total_time}",
                "",
            ]
        )
    )
    return msg


def _profit(balance: object, initial_balance: object) -> str:
    try:
        return money_text(round(balance - initial_balance, 2))  # type: ignore[operator]
    except TypeError:
        return "?"


def deliver(msg: EmailMessage, smtp: tuple[str, int] | None, outbox: Path) -> str:
    """Sends or files the mail; returns where it went. A mail the server does not take is filed in
    the outbox all the same, and the error raised names the file, so the report is never lost."""
    if smtp is not None:
        host, port = smtp
        try:
            with smtplib.SMTP(host, port, timeout=10) as server:
                server.send_message(msg)
        except OSError as error:  # smtplib's errors are OSErrors too
            kept = file_in_outbox(msg, outbox)
            error.kept_in = kept  # type: ignore[attr-defined]
            error.add_note(f"the mail is kept in {kept}")
            raise
        return f"smtp://{host}:{port}"
    return str(file_in_outbox(msg, outbox))


def file_in_outbox(msg: EmailMessage, outbox: Path) -> Path:
    """Writes the mail as a new .eml file into the outbox."""
    outbox.mkdir(parents=True, exist_ok=True)
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
    n = 1
    while True:
        path = outbox / f"report-{stamp}-{n}.eml"
        try:
            file = open(path, "xb")  # never another mail's file, also with two hosts at once
        except FileExistsError:
            n += 1
            continue
        try:
            with file:
                file.write(bytes(msg))
        except BaseException:  # a full disk: no half-written mail is left to pass for a whole one
            path.unlink(missing_ok=True)
            raise
        return path

"""The checks that refuse a setting that cannot work before anything is played, written or read,
each in one line that says what is wrong and what to do.

Everything here needs only the standard library and the stand-in host, so that the launchers can
check a command line before they build anything.
"""

from __future__ import annotations

import os
import smtplib
import sys
import time
from pathlib import Path
from types import ModuleType

from desk.money import money
from desk.twins import FIRST_DOZEN_UNITS, FIRST_STAKE_UNITS

# The chip amounts that the strategy lays on the table in steps 1-9, in base units, and where
# (the table's repeat and double controls only lay these again).
LAID_AMOUNTS = (
    (1, 10, "each dozen"),
    (2, 1, "each dozen and the number"),
    (3, 2, "the number"),
    (4, 4, "the number"),
    (5, 8, "the number"),
    (6, 16, "the number"),
    (7, 32, "each dozen and the number"),
    (8, 128, "each dozen"),
    (8, 64, "the number"),
    (9, 256, "each dozen"),
    (9, 128, "the number"),
)


class Refused(Exception):
    """A setting that cannot work; the message says what is wrong and what to do."""


def check_names(casino: str, table: str) -> None:
    """The casino and the table are ones the host has open, spelt as it spells them."""
    import casino_table

    problem = casino_table.unknown_name(casino, table)
    if problem is not None:
        option = f"--table {table!r}" if casino in casino_table.KNOWN_TABLES else f"--casino {casino!r}"
        raise Refused(f"{option}: {problem}")


def check_money(
    base_unit: float, balance: float, goal: float, max_loss: float, currency: str, unit_option: str = "--base-unit"
) -> None:
    """A base unit and bankroll above 0, a goal and loss limit above 0, a bankroll that pays the first
    stake and a loss limit between the first stake and the bankroll."""
    cur = currency
    amounts = ((unit_option, base_unit), ("--balance", balance), ("--goal", goal), ("--max-loss", max_loss))
    for option, value in amounts:
        # The run counts in cents: a positive amount under half a cent would be played as none.
        if value > 0 and not round(value, 2) > 0:
            raise Refused(
                f"{option} {money(value)} rounds to 0.00 {cur}, as the run counts in cents; give 0.01 or more"
            )
    for option, value in ((unit_option, base_unit), ("--balance", balance)):
        if not round(value, 2) > 0:
            raise Refused(f"{option} {money(value)} is not more than 0 {cur}; give a positive amount")
    for option, value, what in (("--goal", goal, "profit to aim for"), ("--max-loss", max_loss, "loss limit")):
        if not round(value, 2) > 0:
            raise Refused(f"{option} {money(value)}: the {what} must be more than 0 {cur}")
    balance, max_loss = round(balance, 2), round(max_loss, 2)
    first = round(FIRST_STAKE_UNITS * base_unit, 2)
    if balance < first:
        raise Refused(
            f"--balance {money(balance)} {cur} cannot pay the first stake of {money(first)} {cur} "
            f"({FIRST_STAKE_UNITS} base units of {money(base_unit)}); give a larger bankroll or a smaller base unit"
        )
    if max_loss > balance:
        raise Refused(
            f"--max-loss {money(max_loss)} {cur} is more than the bankroll --balance {money(balance)} {cur}: "
            "the run would "
            f"stake money the table does not have; give a loss limit of at most {money(balance)}"
        )
    if max_loss < first:
        raise Refused(
            f"--max-loss {money(max_loss)} {cur} is less than the first stake of {money(first)} {cur}: "
            "nothing would be "
            f"played; give a loss limit of at least {money(first)} or a smaller base unit"
        )


def check_dozen_limit(base_unit: float, dozen_limit: float, currency: str) -> None:
    """The table's dozen limit lets the first bet be laid, and is in whole cents."""
    first_per_dozen = round(FIRST_DOZEN_UNITS * base_unit, 2)
    if not dozen_limit >= first_per_dozen:
        raise Refused(
            f"--dozen-limit {money(dozen_limit)} {currency} is below the first bet's {money(first_per_dozen)} "
            f"{currency} per dozen: "
            f"nothing would be played; give {money(first_per_dozen)} or more, or a smaller base unit"
        )
    # The table counts its limits in cents, as it counts the chips laid against them.
    if round(dozen_limit, 2) != dozen_limit:
        raise Refused(
            f"--dozen-limit {money(dozen_limit)} {currency} is not a whole number of cents, which the table's limits "
            f"are; give one such as {money(round(dozen_limit, 2))}"
        )


def _lays(casino: str, table: str, currency: str, base_unit: float) -> str | None:
    """What the table's chips cannot make up with this base unit, or None."""
    orvane = host_orvane()
    for step, units, where in LAID_AMOUNTS:
        amount = round(units * base_unit, 2)
        try:
            orvane.find_best_combination(casino, table, currency, amount, 1)
        except ValueError:
            return f"step {step} lays {money(amount)} {currency} on {where}"
    return None


def check_chips_make_stakes(
    casino: str, table: str, currency: str, base_unit: float, unit_option: str = "--base-unit"
) -> None:
    """The table's chips make up every amount the strategy lays in steps 1-9 with this base unit."""
    problem = _lays(casino, table, currency, base_unit)
    if problem is None:
        return
    offered = host_orvane().get_base_units(casino, table, currency)
    working = [u for u in offered if _lays(casino, table, currency, u) is None]
    listed = ", ".join(f"{money(u)}" for u in working) or "none"
    raise Refused(
        f"{unit_option} {money(base_unit)}: {problem}, which the table's chips cannot make up; "
        f"base units of this table that work: {listed}"
    )


def check_addresses(to_addr: str, from_addr: str) -> None:
    """Both report addresses are ones a mail server without SMTPUTF8 can carry."""
    import mailer

    for option, value in (("--to-addr", to_addr), ("--from-addr", from_addr)):
        if not mailer.is_address(value):
            raise Refused(
                f"{option} {value!r} is not an e-mail address a mail server can carry; give {mailer.ADDRESS_RULE}, "
                "such as player@example.com"
            )


# What the main job writes in its output folder: the files, and the folders it makes.
OUT_FILES = ("records.sqlite3", "balance.png", "appdata/Nimbora_Roulette/form_data.txt")
OUT_FOLDERS = ("appdata", "appdata/Nimbora_Roulette")


# SQLite opens a file by a path of at most 512 bytes of UTF-8, its journal's included.
SQLITE_PATH_LIMIT = 512
OUT_PATH_LIMIT = SQLITE_PATH_LIMIT - len("/records.sqlite3-journal")


def check_out_folder(out: Path) -> None:
    length = len(str(out).encode("utf-8", "surrogatepass"))
    if length > OUT_PATH_LIMIT:
        raise Refused(
            f"--out: the path is {length} bytes long, more than the {OUT_PATH_LIMIT} that the records database "
            "(SQLite) takes for its folder; give a shorter one"
        )
    if out.exists() and not out.is_dir():
        raise Refused(f"--out {out} is a file; give a folder (it is created when missing)")
    for parent in out.parents:
        if parent.exists():
            if not parent.is_dir():
                raise Refused(f"--out {out}: {parent} is a file, so the folder cannot be made; give another --out")
            break
    for name in OUT_FOLDERS:
        if (out / name).exists() and not (out / name).is_dir():
            raise Refused(
                f"--out {out}: {out / name} is a file where the run keeps a folder; it is left as it is; move it "
                "away, or give another --out"
            )
    for name in OUT_FILES:
        if (out / name).is_dir():
            raise Refused(
                f"--out {out}: {out / name} is a folder where the run writes a file; it is left as it is; move it "
                "away, or give another --out"
            )


MAIL_SERVER_WAIT = 3.0  # seconds a mail server has to answer each step of the check


class _RefusesEhlo(Exception):
    pass


def check_mail_server(smtp: tuple[str, int] | None, wait: float = MAIL_SERVER_WAIT) -> None:
    """The mail server answers (connect, EHLO, QUIT), so that the report can be sent after the run;
    one that is silent is given up after `wait` seconds a step."""
    if smtp is None:
        return
    host, port = smtp
    shown = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
    keep = "start it, or leave --smtp out to keep the mail in the outbox"
    started = time.monotonic()
    try:
        with smtplib.SMTP(host, port, timeout=wait) as server:
            code, answer = server.ehlo()
            if code != 250:
                raise _RefusesEhlo(f"{code} {answer.decode(errors='replace')}".strip())
    except _RefusesEhlo as refusal:
        raise Refused(
            f"--smtp {shown}: the mail server there refuses EHLO ({refusal}), so it cannot take the report; "
            "give a server that speaks ESMTP, or leave --smtp out to keep the mail in the outbox"
        ) from None
    except (OSError, smtplib.SMTPException) as error:
        # smtplib words a greeting or answer that never came as a closed connection.
        if isinstance(error, TimeoutError) or isinstance(error.__context__, TimeoutError):
            waited = time.monotonic() - started
            raise Refused(f"--smtp {shown}: no mail server answered there within {waited:.1f} s; {keep}") from None
        raise Refused(
            f"--smtp {shown}: no mail server answers there ({type(error).__name__}: {error}); {keep}"
        ) from None


def check_display(command: str = "bash scripts/run.sh") -> None:
    """The display opens: the module's imports need one, with or without the window."""
    if sys.platform == "win32":
        return
    import tkinter

    display = os.environ.get("DISPLAY")
    try:
        root = tkinter.Tk()
    except tkinter.TclError as error:
        what = f"the display {display!r}" if display else "a display (DISPLAY is not set)"
        hint = f"unset DISPLAY so that {command} starts a virtual one"
        if not display:
            hint = f"start it with {command}, which starts a virtual display"
        raise Refused(f"cannot open {what}: {error}; {hint}") from None
    root.destroy()


def host_orvane() -> ModuleType:
    import Orvane

    return Orvane

"""The main job's command line, and the checks that refuse a setting that cannot work before
anything is played, written or read.

Everything here needs only the standard library and the stand-in host, so that scripts/run.sh can
check the command line before it builds anything.
"""

from __future__ import annotations

import argparse
import math
import os
import smtplib
import sys
from pathlib import Path
from typing import NoReturn

from desk.money import money

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_SENDER = "zorvex-reports@example.com"
HELP_HINT = "bash scripts/run.sh --help lists the options"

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
FIRST_STAKE_UNITS = 20  # the first bet: 10 units on each dozen of the pair
FIRST_DOZEN_UNITS = 10  # on each dozen of the pair at step 1


class Refused(Exception):
    """A setting that cannot work; the message says what is wrong and what to do."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise Refused(f"{message}; {HELP_HINT}")


SEED_LIMIT = 2**63  # the records keep a seed as an SQLite integer


def seed_number(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if not 0 <= value < SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"{text} is not a seed from 0 to {SEED_LIMIT - 1}")
    return value


def out_folder(text: str | None, option: str, default: Path, example: str = "out/main_job") -> Path:
    """A folder or file given on the command line, relative to the folder the command was typed in
    (the launchers pass it on as ZORVEX_CALLER_DIR, since they work from the project root)."""
    if text is None:
        return default.resolve()
    if not text.strip():
        raise Refused(f"{option} is empty; give one, such as {option} {example}")
    caller = Path(os.environ.get("ZORVEX_CALLER_DIR") or os.getcwd())
    return (caller / Path(text).expanduser()).resolve()


def finite_number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


CURRENCIES = ["USD", "EUR", "GBP", "CAD"]


def add_money_options(group: argparse._ActionsContainer) -> None:
    """Bankroll, goal and loss limit, as both the main job and the advisor take them."""
    group.add_argument("--balance", type=finite_number, default=1000.0, help="starting bankroll (default: %(default)s)")
    group.add_argument("--goal", type=finite_number, default=100.0, help="profit target (default: %(default)s)")
    group.add_argument(
        "--max-loss", type=finite_number, default=500.0, help="loss limit, at most the bankroll (default: %(default)s)"
    )


def build_parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog="scripts/run.sh",
        description="Play one live run of the Zorvex strategy on the simulated casino table, report it, "
        "and give the success estimate and the optimal base unit for the same settings.",
    )
    g = p.add_argument_group("the run")
    g.add_argument(
        "--casino",
        default="Orvane_Demo",
        help='casino name; "Stake_us" picks its pair from the run\'s own results (default: %(default)s)',
    )
    g.add_argument("--table", default="Table 1", help="table name (default: %(default)s)")
    g.add_argument(
        "--currency",
        default="USD",
        choices=CURRENCIES,
        help="currency of the table (default: %(default)s)",
    )
    g.add_argument(
        "--base-unit", type=finite_number, default=1.0, help="money value of one betting unit (default: %(default)s)"
    )
    add_money_options(g)
    g.add_argument(
        "--mode",
        choices=["ftw", "static"],
        default="ftw",
        help="ftw: follow the winner and the farthest dozen; static: the two --dozens (default: %(default)s)",
    )
    g.add_argument(
        "--dozens",
        type=int,
        nargs=2,
        default=None,
        metavar=("D1", "D2"),
        help="the pair of the static mode, two different dozens 1-3 (default: 1 2)",
    )
    g.add_argument(
        "--settings-from",
        choices=["form", "call"],
        default="form",
        help="form: the dozen settings go through the host's form data file (APPDATA in the output "
        "folder) and the run is called with number 0; call: they are passed in the call "
        "(default: %(default)s)",
    )
    g.add_argument(
        "--seed",
        type=seed_number,
        default=None,
        help="seed of the table's wheel and of the estimate (default: a fresh one, printed)",
    )
    g.add_argument(
        "--speed",
        type=finite_number,
        default=30.0,
        help="simulated seconds per real second on the table's clock; 0: as fast as it computes (default: %(default)s)",
    )
    g.add_argument(
        "--dozen-limit",
        type=finite_number,
        default=5000.0,
        help="the simulated table's limit per dozen, in its currency (default: %(default)s)",
    )
    g.add_argument(
        "--replay",
        type=int,
        metavar="RUN_ID",
        default=None,
        help="play run RUN_ID of the --out folder's records again with its own settings and say whether "
        "outcome, final balance and spins are identical",
    )
    h = p.add_argument_group("the host")
    h.add_argument(
        "--out",
        default=None,
        help="folder for the records database, the outbox, the form data and the PNG, relative "
        "to the folder the command is typed in; one run at a time (default: out/main_job in the project)",
    )
    h.add_argument(
        "--to-addr", default="player@example.com", help="recipient of the report mail (default: %(default)s)"
    )
    h.add_argument(
        "--from-addr",
        default=None,
        help=f"sender of the report mail (default: $ZORVEX_FROM_ADDR, else {DEFAULT_SENDER})",
    )
    h.add_argument(
        "--smtp",
        metavar="HOST:PORT",
        default=None,
        help="send the report mail to this SMTP server instead of writing it to the outbox "
        "([ADDRESS]:PORT for an IPv6 address); it must answer before the run starts",
    )
    h.add_argument("--no-window", action="store_true", help="play without the live statistics window")
    h.add_argument(
        "--window-seconds",
        type=finite_number,
        default=None,
        help="how long the window stays open after the run (default: 10 with a display of "
        "your own, 1 on the virtual display that run.sh starts)",
    )
    return p


# What a replay takes from the records; --speed may be given anew (it changes no result).
REPLAYED = ("--casino", "--table", "--currency", "--base-unit", "--balance", "--goal", "--max-loss", "--mode")
REPLAYED += ("--dozens", "--settings-from", "--seed", "--dozen-limit")


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    """The command line, checked on its own: raises Refused for a mistake."""
    argv = sys.argv[1:] if argv is None else argv
    a = build_parser().parse_args(argv)
    given = {arg.split("=", 1)[0] for arg in argv if arg.startswith("--")}
    a.speed_given = "--speed" in given
    if a.replay is not None:
        clash = [option for option in REPLAYED if option in given]
        if clash:
            raise Refused(f"--replay takes the run's settings from its records; leave out {', '.join(clash)}")
    if a.speed < 0:
        raise Refused(f"--speed {money(a.speed)} is negative; give 0 (no waiting) or more")
    if a.window_seconds is not None and a.window_seconds < 0:
        raise Refused(f"--window-seconds {money(a.window_seconds)} is negative; give 0 or more")
    if a.dozens is not None and a.mode != "static":
        raise Refused("--dozens is used only with --mode static; add --mode static or leave --dozens out")
    if a.dozens is None:
        a.dozens = [1, 2]
    d1, d2 = a.dozens
    if not (d1 in (1, 2, 3) and d2 in (1, 2, 3) and d1 != d2):
        raise Refused(f"--dozens {d1} {d2}: give two different dozens from 1, 2 and 3, such as --dozens 1 3")
    if a.smtp is not None:
        a.smtp = parse_smtp(a.smtp)
    a.from_addr = a.from_addr or os.environ.get("ZORVEX_FROM_ADDR") or DEFAULT_SENDER
    if a.window_seconds is None:
        a.window_seconds = 1.0 if os.environ.get("ZORVEX_VIRTUAL_DISPLAY") == "1" else 10.0
    a.out = out_folder(a.out, "--out", ROOT / "out" / "main_job")
    if a.replay is not None:
        _load_replay(a)
    return a


def _load_replay(a: argparse.Namespace) -> None:
    """The settings of the run to replay, read from the records without creating or changing them."""
    from desk.job_records import RecordsDamaged, read_settings

    path = a.out / "records.sqlite3"
    try:
        settings = read_settings(path, a.replay)
    except RecordsDamaged:
        return  # the job names the damage and sets the file aside once it holds the folder
    if settings is None:
        raise Refused(
            f"--replay {a.replay}: {path} holds no run {a.replay}; give the run id that its report named "
            "(Records: …, run N), and the --out it was played into"
        )
    a.casino, a.table, a.currency = settings.casino, settings.table_name, settings.currency
    a.base_unit, a.balance, a.goal, a.max_loss = settings.base_unit, settings.bankroll, settings.goal, settings.max_loss
    a.mode, a.dozens, a.settings_from = settings.mode, [settings.dozen_1, settings.dozen_2], settings.settings_from
    a.seed, a.dozen_limit = settings.seed, settings.dozen_limit
    if not a.speed_given:
        a.speed = settings.speed


def parse_smtp(text: str) -> tuple[str, int]:
    """HOST:PORT or [IPv6 address]:PORT."""
    host, sep, port = text.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    elif ":" in host:  # an IPv6 address without brackets: its last part would pass for the port
        host = ""
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise Refused(f"--smtp {text}: give HOST:PORT, such as localhost:8025 or [::1]:8025")
    return host, int(port)


def check_settings(a: argparse.Namespace) -> None:
    """Refuses, with what to do instead, settings with which the run cannot play as the player
    means it: money it does not have, a goal or limit it can never meet, stakes the table's chips
    cannot make up, a report that could not be addressed, an output folder it cannot write."""
    check_money(a)
    _check_dozen_limit(a)
    check_base_unit(a)
    check_names(a.casino, a.table)
    mailer = _mailer()
    for option, value in (("--to-addr", a.to_addr), ("--from-addr", a.from_addr)):
        if not mailer.is_address(value):
            raise Refused(
                f"{option} {value!r} is not an e-mail address a mail server can carry; give {mailer.ADDRESS_RULE}, "
                "such as player@example.com"
            )
    _check_out(a.out)


def check_names(casino: str, table: str) -> None:
    """The casino and the table are ones the host has open, spelt as it spells them."""
    import casino_table

    problem = casino_table.unknown_name(casino, table)
    if problem is not None:
        option = f"--table {table!r}" if casino in casino_table.KNOWN_TABLES else f"--casino {casino!r}"
        raise Refused(f"{option}: {problem}")


def check_money(a: argparse.Namespace) -> None:
    cur = a.currency
    for option, value in (("--base-unit", a.base_unit), ("--balance", a.balance)):
        if not round(value, 2) > 0:
            raise Refused(f"{option} {money(value)} is not more than 0 {cur}; give a positive amount")
    for option, value, what in (("--goal", a.goal, "profit to aim for"), ("--max-loss", a.max_loss, "loss limit")):
        if not round(value, 2) > 0:
            raise Refused(f"{option} {money(value)}: the {what} must be more than 0 {cur}")
    balance, max_loss = round(a.balance, 2), round(a.max_loss, 2)
    first = round(FIRST_STAKE_UNITS * a.base_unit, 2)
    if balance < first:
        raise Refused(
            f"--balance {money(balance)} {cur} cannot pay the first stake of {money(first)} {cur} "
            f"({FIRST_STAKE_UNITS} base units of {money(a.base_unit)}); give a larger bankroll or a smaller base unit"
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


def _check_dozen_limit(a: argparse.Namespace) -> None:
    cur = a.currency
    first_per_dozen = round(FIRST_DOZEN_UNITS * a.base_unit, 2)
    if not a.dozen_limit >= first_per_dozen:
        raise Refused(
            f"--dozen-limit {money(a.dozen_limit)} {cur} is below the first bet's {money(first_per_dozen)} {cur} "
            "per dozen: "
            f"nothing would be played; give {money(first_per_dozen)} or more, or a smaller base unit"
        )
    # The table counts its limits in cents, as it counts the chips laid against them.
    if round(a.dozen_limit, 2) != a.dozen_limit:
        raise Refused(
            f"--dozen-limit {money(a.dozen_limit)} {cur} is not a whole number of cents, which the table's limits "
            f"are; give one such as {money(round(a.dozen_limit, 2))}"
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


def check_base_unit(a: argparse.Namespace) -> None:
    problem = _lays(a.casino, a.table, a.currency, a.base_unit)
    if problem is None:
        return
    offered = host_orvane().get_base_units(a.casino, a.table, a.currency)
    working = [u for u in offered if _lays(a.casino, a.table, a.currency, u) is None]
    listed = ", ".join(f"{money(u)}" for u in working) or "none"
    raise Refused(
        f"--base-unit {money(a.base_unit)}: {problem}, which the table's chips cannot make up; "
        f"base units of this table that work: {listed}"
    )


def _check_out(out: Path) -> None:
    if out.exists() and not out.is_dir():
        raise Refused(f"--out {out} is a file; give a folder (it is created when missing)")
    for parent in out.parents:
        if parent.exists():
            if not parent.is_dir():
                raise Refused(f"--out {out}: {parent} is a file, so the folder cannot be made; give another --out")
            break


def check_mail_server(smtp: tuple[str, int] | None) -> None:
    """The mail server answers (connect, EHLO, QUIT), so that the report can be sent after the run."""
    if smtp is None:
        return
    host, port = smtp
    shown = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
    try:
        with smtplib.SMTP(host, port, timeout=10) as server:
            code, _ = server.ehlo()
            if code != 250:
                raise smtplib.SMTPResponseException(code, "EHLO refused")
    except (OSError, smtplib.SMTPException) as error:
        raise Refused(
            f"--smtp {shown}: no mail server answers there ({type(error).__name__}: {error}); start it, "
            "or leave --smtp out to keep the mail in the outbox"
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


def host_orvane():
    import Orvane

    return Orvane


def _mailer():
    import mailer

    return mailer

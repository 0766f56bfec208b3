"""What both commands' command lines share: the parser that answers a mistake with one line, the
types of their values, and the options both take (the table, the money, the seed).

With options.py and advise_options.py, the only modules that read a command line; the rest of
the tools take the settings objects those build (settings.py).
"""

from __future__ import annotations

import argparse
import math
import os
from pathlib import Path
from typing import NoReturn

from desk.checks import Refused

CURRENCIES = ["USD", "EUR", "GBP", "CAD"]
SEED_LIMIT = 2**63  # the records keep a seed as an SQLite integer


class Parser(argparse.ArgumentParser):
    """A command line whose mistakes are refused in one line that says where the options are listed."""

    def __init__(self, *, prog: str, description: str, help_hint: str) -> None:
        super().__init__(prog=prog, description=description)
        self.help_hint = help_hint

    def error(self, message: str) -> NoReturn:
        raise Refused(f"{message}; {self.help_hint}")


def seed_number(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if not 0 <= value < SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"{text} is not a seed from 0 to {SEED_LIMIT - 1}")
    return value


def finite_number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def out_folder(text: str | None, option: str, default: Path, example: str = "out/main_job") -> Path:
    """A folder or file given on the command line, relative to the folder the command was typed in
    (the launchers pass it on as ZORVEX_CALLER_DIR, since they work from the project root)."""
    if text is None:
        return default.resolve()
    if not text.strip():
        raise Refused(f"{option} is empty; give one, such as {option} {example}")
    caller = Path(os.environ.get("ZORVEX_CALLER_DIR") or os.getcwd())
    given = caller / Path(text).expanduser()
    if given.name in ("", ".", ".."):
        return given.resolve()
    # The name itself is not followed: a link planted there is replaced by what is written, not
    # written through.
    return given.parent.resolve() / given.name


def add_table_options(group: argparse._ActionsContainer, *, casino_help: str, currency_help: str) -> None:
    """The casino, the table and the currency, as the host names them."""
    group.add_argument("--casino", default="Orvane_Demo", help=f"{casino_help} (default: %(default)s)")
    group.add_argument("--table", default="Table 1", help="table name (default: %(default)s)")
    group.add_argument("--currency", default="USD", choices=CURRENCIES, help=f"{currency_help} (default: %(default)s)")


def add_money_options(group: argparse._ActionsContainer) -> None:
    """Bankroll, goal and loss limit."""
    group.add_argument("--balance", type=finite_number, default=1000.0, help="starting bankroll (default: %(default)s)")
    group.add_argument("--goal", type=finite_number, default=100.0, help="profit target (default: %(default)s)")
    group.add_argument(
        "--max-loss", type=finite_number, default=500.0, help="loss limit, at most the bankroll (default: %(default)s)"
    )


def add_seed_option(group: argparse._ActionsContainer, *, help: str) -> None:
    group.add_argument("--seed", type=seed_number, default=None, help=help)


def add_dozen_limit_option(group: argparse._ActionsContainer, *, default: float | None, help: str) -> None:
    group.add_argument("--dozen-limit", type=finite_number, default=default, help=help)

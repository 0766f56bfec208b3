"""What both commands' command lines share: the parser that answers a mistake with one line, the
types of their values, and the options both take (the table, the money, the seed).

With options.py and advise_options.py, the only modules that read a command line; the rest of
the tools take the settings objects those build (settings.py).
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from pathlib import Path
from typing import NoReturn

from desk.checks import Refused
from desk.whole_file import PARTIAL_SUFFIX

CURRENCIES = ["USD", "EUR", "GBP", "CAD"]
SEED_LIMIT = 2**63  # the records keep a seed as an SQLite integer
SEEDS = "0 to 2^63 - 1"
# The largest amount of money an option takes. The module counts money in doubles rounded to cents
# after every sum; the highest balance a run can reach (bankroll, goal and one spin's return, which
# is less than twice the stake it follows, itself at most the bankroll) stays below 4 * 10^12, under
# 2^42, where a double's spacing is 1/1024: each rounded sum lands on its exact cent. The table counts
# cents in a decimal context of 28 digits, which holds far more.
MONEY_LIMIT = 10**12
MONEY_LIMIT_TEXT = "1000000000000 (10^12)"
# The table's clock: 1 is a real table's pace (a round of 25 s); slower would only stretch it (1e-9
# made a round last 800 years), and above 10^6 even the longest pause (7 s) is 7 microseconds,
# which 0 (no waiting) says plainly.
SPEED_RANGE = (1.0, 1e6)
WINDOW_SECONDS_LIMIT = 3600.0  # an hour; the player closes the window sooner by hand
# A name part as the file systems of both platforms take it: 255 bytes (Linux), 255 UTF-16 units (Windows).
NAME_PART_LIMIT = 255
NAME_UNITS = "characters" if sys.platform == "win32" else "bytes"
PATH_LIMIT = 4096  # a whole path on Linux, in bytes, its closing NUL included
# The copy a file is written whole in: ".NAME.", 8 random letters and the suffix.
WHOLE_COPY_ROOM = 2 + 8 + len(PARTIAL_SUFFIX)


class EpilogAsWritten(argparse.HelpFormatter):
    """The options wrapped as usual; the closing text (statuses, files, words) kept as it is laid out."""

    def add_text(self, text: str | None) -> None:
        if text is not None and "\n" in text:
            self._add_item(lambda t: t, [text])  # its lines as written
        else:
            super().add_text(text)


class Parser(argparse.ArgumentParser):
    """A command line whose mistakes are refused in one line that says where the options are listed."""

    def __init__(self, *, prog: str, description: str, help_hint: str, epilog: str) -> None:
        super().__init__(prog=prog, description=description, epilog=epilog, formatter_class=EpilogAsWritten)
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


def amount(text: str) -> float:
    """An amount of money, up to MONEY_LIMIT either way (what lies below 0 is refused by the checks,
    in their words)."""
    value = finite_number(text)
    if abs(value) > MONEY_LIMIT:
        raise argparse.ArgumentTypeError(
            f"{text} is beyond {MONEY_LIMIT_TEXT}, the largest amount whose cents the run keeps exact"
        )
    return value


def speed(text: str) -> float:
    value = finite_number(text)
    low, high = SPEED_RANGE
    if value != 0 and not low <= value <= high:
        raise argparse.ArgumentTypeError(
            f"{text} is not 0 (no waiting) nor a speed from {low:g} (a real table's pace) to {high:.0f}"
        )
    return value


def window_seconds(text: str) -> float:
    value = finite_number(text)
    if not 0 <= value <= WINDOW_SECONDS_LIMIT:
        raise argparse.ArgumentTypeError(f"{text} is not a number of seconds from 0 to {WINDOW_SECONDS_LIMIT:g}")
    return value


def name_length(part: str) -> int:
    if sys.platform == "win32":
        return len(part.encode("utf-16-le", "surrogatepass")) // 2
    return len(os.fsencode(part))


def _check_lengths(given: Path, option: str, *, written_whole: bool) -> None:
    """Every name part within what a file system takes; a file written whole leaves room in its name,
    and on Linux in its path, for the copy it is written in. (A folder's path is held to what the
    records database takes, which is less: checks.check_out_folder.)"""
    file_room = WHOLE_COPY_ROOM if written_whole else 0
    for n, part in enumerate(given.parts, start=1):
        limit = NAME_PART_LIMIT - (file_room if n == len(given.parts) else 0)
        if name_length(part) > limit:
            raise Refused(
                f"{option}: the name {part[:20]}… is longer than one name may be here ({limit} {NAME_UNITS}); "
                "give a shorter one"
            )
    if written_whole and sys.platform != "win32":  # Windows refuses a long path itself
        limit = PATH_LIMIT - 1 - file_room
        if name_length(str(given)) > limit:
            raise Refused(
                f"{option}: the path is {name_length(str(given))} bytes long, more than the {limit} that the system "
                "takes here; give a shorter one"
            )


def out_folder(
    text: str | None, option: str, default: Path, example: str = "out/main_job", *, written_whole: bool = False
) -> Path:
    """A folder or file given on the command line, relative to the folder the command was typed in
    (the launchers pass it on as ZORVEX_CALLER_DIR, since they work from the project root). A file
    `written_whole` leaves room in its name for the copy it is written in (a folder's path is held
    to what is written inside it by checks.check_out_folder)."""
    if text is None:
        return default.resolve()
    if not text.strip():
        raise Refused(f"{option} is empty; give one, such as {option} {example}")
    caller = Path(os.environ.get("ZORVEX_CALLER_DIR") or os.getcwd())
    given = caller / Path(text).expanduser()
    _check_lengths(given, option, written_whole=written_whole)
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
    group.add_argument(
        "--balance", type=amount, default=1000.0, help=f"starting bankroll, {AMOUNTS} (default: %(default)s)"
    )
    group.add_argument("--goal", type=amount, default=100.0, help=f"profit target, {AMOUNTS} (default: %(default)s)")
    group.add_argument(
        "--max-loss",
        type=amount,
        default=500.0,
        help=f"loss limit, at most the bankroll, {AMOUNTS} (default: %(default)s)",
    )


# The host's words that both commands' help explains, in its closing text.
HOST_WORDS = """\
  base unit              the money value of one betting unit; the first stake is 20 units
  follow the winner      the pair is chosen anew at every step 1: the dozen of the latest
                         spin that hit a dozen (the winner), with the farthest dozen
  farthest dozen         the dozen that has stayed away longest among the latest results
  step                   the place in the stake progression: 1 at a restart, one up per loss
"""
NO_CPYTHON_HELP = "The help is printed by any Python 3.9 or later when CPython 3.12 is missing"

# What every amount option takes, as its help says it.
AMOUNTS = f"0.01 to {MONEY_LIMIT_TEXT}"


def add_seed_option(group: argparse._ActionsContainer, *, help: str) -> None:
    group.add_argument("--seed", type=seed_number, default=None, help=help)


def add_dozen_limit_option(group: argparse._ActionsContainer, *, default: float | None, help: str) -> None:
    group.add_argument("--dozen-limit", type=amount, default=default, help=help)

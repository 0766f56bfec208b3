"""The main job's command line: its options, read into one RunSettings, and the checks that refuse
a setting that cannot work before anything is played, written or read.

Everything here needs only the standard library and the stand-in host, so that scripts/run.sh can
check the command line before it builds anything.
"""

from __future__ import annotations

import argparse
import os
import sys
from dataclasses import replace
from pathlib import Path

from desk.checks import (
    Refused,
    check_addresses,
    check_chips_make_stakes,
    check_dozen_limit,
    check_money,
    check_names,
    check_out_folder,
)
from desk.option_builders import (
    AMOUNTS,
    HOST_WORDS,
    NO_CPYTHON_HELP,
    SEEDS,
    SPEED_RANGE,
    WINDOW_SECONDS_LIMIT,
    Parser,
    add_dozen_limit_option,
    add_money_options,
    add_seed_option,
    add_table_options,
    amount,
    out_folder,
    speed,
    window_seconds,
)
from desk.settings import RunSettings

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_SENDER = "zorvex-reports@example.com"
HELP_HINT = "bash scripts/run.sh --help lists the options"
EPILOG = f"""\
exit status:
  0    done
  1    the run failed, or its mail, record or picture could not be written, or a replay
       differed, or standard output closed early; what was done is saved all the same
  2    refused before anything was played or written (a mistake in the options, a setting
       that cannot work, a damaged records file, a busy --out folder, no CPython 3.12)
  129  its terminal was closed (SIGHUP), 130 Ctrl-C, 143 SIGTERM: what was done is saved

files written, in the --out folder:
  records.sqlite3        the host's records of every run, and this job's row of each
  outbox/*.eml           the report mail, when no --smtp server takes it (or it fails)
  appdata/Nimbora_Roulette/form_data.txt
                         the host's form data, the dozen settings of --settings-from form
  balance.png            the run's balance graph
  .main_job.lock         while it plays: one run at a time in a folder

the host's words:
{HOST_WORDS}\
  --settings-from form   the host's way: the web page's form stores the dozen settings in
                         form_data.txt, and the run (called with number 0) reads them there
  --settings-from call   the dozen settings are passed in the run's call instead

{NO_CPYTHON_HELP}; playing needs 3.12.
"""


def build_parser() -> argparse.ArgumentParser:
    p = Parser(
        prog="bash scripts/run.sh",
        description="Play one live run of the Zorvex strategy on the simulated casino table, report it, "
        "and give the success estimate and the optimal base unit for the same settings.",
        help_hint=HELP_HINT,
        epilog=EPILOG,
    )
    g = p.add_argument_group("the run")
    add_table_options(
        g,
        casino_help='casino name; "Stake_us" picks its pair from the run\'s own results',
        currency_help="currency of the table",
    )
    g.add_argument(
        "--base-unit",
        type=amount,
        default=1.0,
        help=f"money value of one betting unit, {AMOUNTS} (default: %(default)s)",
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
    add_seed_option(g, help=f"seed of the table's wheel and of the estimate, {SEEDS} (default: a fresh one, printed)")
    g.add_argument(
        "--speed",
        type=speed,
        default=30.0,
        help=f"simulated seconds per real second on the table's clock, {SPEED_RANGE[0]:g} (a real table's pace) to "
        f"{SPEED_RANGE[1]:.0f}; 0: as fast as it computes (default: %(default)s)",
    )
    add_dozen_limit_option(
        g,
        default=5000.0,
        help=f"the simulated table's limit per dozen, in its currency, in whole cents, {AMOUNTS} "
        "(default: %(default)s)",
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
        help=f"sender of the report mail (default: $ZORVEX_FROM_ADDR when set and not empty, else {DEFAULT_SENDER})",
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
        type=window_seconds,
        default=None,
        help=f"how long the window stays open after the run, 0 to {WINDOW_SECONDS_LIMIT:g} seconds (default: 10 "
        "with a display of your own, 1 on the virtual display that run.sh starts)",
    )
    return p


# What a replay takes from the records; --speed may be given anew (it changes no result).
REPLAYED = (
    *("--casino", "--table", "--currency", "--base-unit", "--balance", "--goal", "--max-loss", "--mode"),
    *("--dozens", "--settings-from", "--seed", "--dozen-limit"),
)


def run_settings(argv: list[str] | None = None) -> RunSettings:
    """The command line, checked on its own (raises Refused for a mistake), with a replay's settings
    read from its records."""
    argv = sys.argv[1:] if argv is None else argv
    a = build_parser().parse_args(argv)
    given = {arg.split("=", 1)[0] for arg in argv if arg.startswith("--")}
    if a.replay is not None:
        clash = [option for option in REPLAYED if option in given]
        if clash:
            raise Refused(f"--replay takes the run's settings from its records; leave out {', '.join(clash)}")
    if a.dozens is not None and a.mode != "static":
        raise Refused("--dozens is used only with --mode static; add --mode static or leave --dozens out")
    d1, d2 = a.dozens if a.dozens is not None else (1, 2)
    if not (d1 in (1, 2, 3) and d2 in (1, 2, 3) and d1 != d2):
        raise Refused(f"--dozens {d1} {d2}: give two different dozens from 1, 2 and 3, such as --dozens 1 3")
    smtp = None if a.smtp is None else parse_smtp(a.smtp)
    # An empty --from-addr is refused as an empty --to-addr is; only the environment's may be empty.
    from_addr = a.from_addr if a.from_addr is not None else os.environ.get("ZORVEX_FROM_ADDR") or DEFAULT_SENDER
    window_seconds = a.window_seconds
    if window_seconds is None:
        window_seconds = 1.0 if os.environ.get("ZORVEX_VIRTUAL_DISPLAY") == "1" else 10.0
    settings = RunSettings(
        casino=a.casino,
        table=a.table,
        currency=a.currency,
        base_unit=a.base_unit,
        balance=a.balance,
        goal=a.goal,
        max_loss=a.max_loss,
        mode=a.mode,
        dozens=(d1, d2),
        settings_from=a.settings_from,
        seed=a.seed,
        speed=a.speed,
        dozen_limit=a.dozen_limit,
        replay=a.replay,
        out=out_folder(a.out, "--out", ROOT / "out" / "main_job"),
        to_addr=a.to_addr,
        from_addr=from_addr,
        smtp=smtp,
        window=not a.no_window,
        window_seconds=window_seconds,
        window_seen=os.environ.get("ZORVEX_VIRTUAL_DISPLAY") != "1",
    )
    if settings.replay is not None:
        check_out_folder(settings.out)  # its records are read now
        return _replayed(settings, speed_given="--speed" in given)
    return settings


def _replayed(settings: RunSettings, *, speed_given: bool) -> RunSettings:
    """The settings of the run to replay, read from the records without creating or changing them."""
    from desk.job_records import RecordsDamaged, read_settings

    path = settings.out / "records.sqlite3"
    run = settings.replay
    assert run is not None
    try:
        kept = read_settings(path, run)
    except RecordsDamaged:
        return settings  # the job names the damage and sets the file aside once it holds the folder
    if kept is None:
        raise Refused(
            f"--replay {run}: {path} holds no run {run}; give the run id that its report named "
            "(Records: …, run N), and the --out it was played into"
        )
    return replace(
        settings,
        casino=kept.casino,
        table=kept.table_name,
        currency=kept.currency,
        base_unit=kept.base_unit,
        balance=kept.bankroll,
        goal=kept.goal,
        max_loss=kept.max_loss,
        mode=kept.mode,  # type: ignore[arg-type]  # as the job recorded it: "ftw" or "static"
        dozens=(kept.dozen_1, kept.dozen_2),
        settings_from=kept.settings_from,  # type: ignore[arg-type]  # "form" or "call", as recorded
        seed=kept.seed,
        dozen_limit=kept.dozen_limit,
        speed=settings.speed if speed_given else kept.speed,
    )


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


def check_settings(s: RunSettings) -> None:
    """Refuses, with what to do instead, settings with which the run cannot play as the player
    means it: money it does not have, a goal or limit it can never meet, stakes the table's chips
    cannot make up, a report that could not be addressed, an output folder it cannot write."""
    check_money(s.base_unit, s.balance, s.goal, s.max_loss, s.currency)
    check_dozen_limit(s.base_unit, s.dozen_limit, s.currency)
    check_chips_make_stakes(s.casino, s.table, s.currency, s.base_unit)
    check_names(s.casino, s.table)
    check_addresses(s.to_addr, s.from_addr)
    check_out_folder(s.out)

"""The main job: one live run of the strategy on the stand-in host's simulated casino table.

It plays the run through the host (the table, its clock, the records, the report mail and the live
statistics window), prints the report, then asks the module for the success estimate and the
optimal base unit with the same settings, and draws the run's balance graph into a PNG.

Started by scripts/run.sh, which builds the modules and provides a display first.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FTW = "Zorvex FTW + Fathest Dozen"
STATIC = "Zorvex Static Dozen"
DEFAULT_SENDER = "zorvex-reports@example.com"


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    p = argparse.ArgumentParser(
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
        choices=["USD", "EUR", "GBP", "CAD"],
        help="currency of the table (default: %(default)s)",
    )
    g.add_argument(
        "--base-unit", type=float, default=1.0, help="money value of one betting unit (default: %(default)s)"
    )
    g.add_argument("--balance", type=float, default=1000.0, help="starting bankroll (default: %(default)s)")
    g.add_argument("--goal", type=float, default=100.0, help="profit target (default: %(default)s)")
    g.add_argument("--max-loss", type=float, default=500.0, help="loss limit (default: %(default)s)")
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
        default=[1, 2],
        metavar=("D1", "D2"),
        help="the pair of the static mode (default: 1 2)",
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
        type=int,
        default=None,
        help="seed of the table's wheel and of the estimate (default: a fresh one, printed)",
    )
    g.add_argument(
        "--speed",
        type=float,
        default=30.0,
        help="simulated seconds per real second on the table's clock; 0: as fast as it computes (default: %(default)s)",
    )
    h = p.add_argument_group("the host")
    h.add_argument(
        "--out",
        type=Path,
        default=Path("out/main_job"),
        help="folder for the records database, the outbox, the form data and the PNG, relative "
        "to the project root (default: %(default)s)",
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
        help="send the report mail to this SMTP server instead of writing it to the outbox",
    )
    h.add_argument("--no-window", action="store_true", help="play without the live statistics window")
    h.add_argument(
        "--window-seconds",
        type=float,
        default=None,
        help="how long the window stays open after the run (default: 10 with a display of "
        "your own, 1 on the virtual display that run.sh starts)",
    )
    a = p.parse_args(argv)
    if a.speed < 0:
        p.error("--speed must be 0 or more")
    if a.smtp is not None:
        host, sep, port = a.smtp.rpartition(":")
        if not sep or not host or not port.isdigit():
            p.error("--smtp must be HOST:PORT")
        a.smtp = (host, int(port))
    a.from_addr = a.from_addr or os.environ.get("ZORVEX_FROM_ADDR") or DEFAULT_SENDER
    if a.window_seconds is None:
        a.window_seconds = 1.0 if os.environ.get("ZORVEX_VIRTUAL_DISPLAY") == "1" else 10.0
    return a


def write_form_data(appdata: Path, mode: str, dozens: list[int]) -> Path:
    """Writes the dozen settings as the host's web interface stores them."""
    path = appdata / "Nimbora_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    values = {
        "Zorvex_dozen_bet": FTW if mode == "ftw" else STATIC,
        "Zorvex_first_dozen_bet": "" if mode == "ftw" else str(dozens[0]),
        "Zorvex_second_dozen_bet": "" if mode == "ftw" else str(dozens[1]),
    }
    path.write_text(json.dumps(values))
    return path


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    for folder in (ROOT / "host", ROOT / "scripts"):  # the stand-in host and the graph drawing
        if str(folder) not in sys.path:
            sys.path.insert(0, str(folder))
    import casino_table
    import Live_Graph
    import Orvane
    import Percentages
    import Zorvex
    from balance_png import draw_balance_png
    from records import Records
    from table_clock import TableClock

    out: Path = (ROOT / args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10**6)
    records = Records(out / "records.sqlite3")
    Orvane.configure(records=records.path, outbox=out / "outbox", smtp=args.smtp)
    os.environ["ZORVEX_FROM_ADDR"] = args.from_addr
    Live_Graph.UNATTENDED_CLOSE_AFTER = args.window_seconds

    # One clock for the table and the module's pauses.
    clock = TableClock(speed=args.speed or None)
    casino_table.casino.reset(clock)
    table = casino_table.casino.open(args.casino, args.table, currency=args.currency, seed=seed, bankroll=args.balance)
    Zorvex.time = clock
    Percentages.seed(seed)

    if args.settings_from == "form":
        os.environ["APPDATA"] = str(out / "appdata")
        form_data = write_form_data(out / "appdata", args.mode, args.dozens)
        number: object = 0
    else:
        form_data = None
        number = [FTW, "", ""] if args.mode == "ftw" else [STATIC, *args.dozens]

    mode = "follow the winner" if args.mode == "ftw" else f"static dozens {args.dozens[0]} and {args.dozens[1]}"
    print(f"Live run: {args.casino} / {args.table}, simulated table (seed {seed}), {mode}")
    print(
        f"  base unit {args.base_unit:g} {args.currency}, bankroll {args.balance:g}, goal {args.goal:g}, "
        f"loss limit {args.max_loss:g}"
    )
    if form_data is not None:
        print(f"  dozen settings from the form data file {form_data}")
    print("  playing ..." + ("" if args.no_window else " (live statistics window open)"), flush=True)
    started = time.monotonic()
    runs_before = len(records.runs())
    try:
        Zorvex.Zorvex_Strategy(
            args.casino,
            args.table,
            args.currency,
            args.base_unit,
            args.balance,
            args.goal,
            args.max_loss,
            number,
            args.to_addr,
            1,
            not args.no_window,
        )
    except (ValueError, RuntimeError, OSError) as error:
        print(f"error: the run failed: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    real_seconds = time.monotonic() - started

    row = records.runs()[-1]
    assert len(records.runs()) == runs_before + 1
    spins, balances = records.lists()[-2:]
    played = spins[-1] - 1  # results read
    bets = sum(1 for rec in table.log if rec.bets)
    print()
    print("Report")
    print(f"  Outcome:        {row['outcome']}")
    print(
        f"  Final balance:  {row['final_balance']} {args.currency} (started with {row['initial_balance']}, "
        f"goal {row['goal']})"
    )
    print(f"  Spins:          {played} results read, {bets} bets laid, {len(table.log)} rounds of the table")
    print(f"  Run time:       {row['total_time']} on the table's clock ({real_seconds:.1f} s real, window included)")
    print(
        f"  Table bankroll: {casino_table.to_money(table.bankroll)} {args.currency}"
        + ("" if table.refused == [] else f", {len(table.refused)} chips refused")
    )
    print(f"  Records:        {records.path} (run {runs_before + 1}, tables 'runs' and 'saved_lists')")
    print(f"  Report mail:    {Orvane.last_mail}")
    if form_data is not None:
        print(f"  Form data:      {form_data} ({'emptied' if form_data.stat().st_size == 0 else 'NOT emptied'})")
    print(flush=True)

    # The advice for the same settings, as the host asks for it.
    percentage = Zorvex.Zorvex_Percentage(args.base_unit, args.balance, args.goal, args.max_loss, "main job", False)
    print(f"Success estimate: {percentage} % of 10,000 simulated runs reach the goal with these settings", flush=True)
    best, best_percentage = Zorvex.Zorvex_Optimal_Base_Unit(
        args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss, "main job"
    )
    offered = ", ".join(f"{u:g}" for u in Orvane.get_base_units(args.casino, args.table, args.currency))
    print(f"Optimal base unit: {best:g} {args.currency} ({best_percentage} %), among the table's {offered}")

    png = out / "balance.png"
    title = f"Raise the Zorvex - {args.casino} / {args.table} - {row['outcome']}"
    draw_balance_png(
        png,
        spins,
        balances,
        float(row["initial_balance"]),
        title=title,
        currency=args.currency,
        goal=float(row["initial_balance"]) + float(row["goal"]),
        loss_limit=float(row["initial_balance"]) - args.max_loss,
    )
    print(f"Balance graph:     {png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

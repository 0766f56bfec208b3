"""The advisor's command line: its options, read into one AdviceSettings with the candidates and the
table's limits, refused in the main job's words where the main job would refuse them.

Everything here needs only the standard library and the stand-in host, so that scripts/advise.sh
can check the command line before it builds anything.
"""

from __future__ import annotations

import argparse
import os
import random
from pathlib import Path
from typing import Any

from desk.checks import Refused, check_chips_make_stakes, check_money, check_names, host_orvane
from desk.money import money
from desk.option_builders import (
    AMOUNTS,
    HOST_WORDS,
    NO_CPYTHON_HELP,
    SEEDS,
    Parser,
    add_dozen_limit_option,
    add_money_options,
    add_seed_option,
    add_table_options,
    amount,
    finite_number,
    out_folder,
)
from desk.options import ROOT
from desk.png_mark import drawn_here
from desk.settings import AdviceSettings, SeriesAndMap

HELP_HINT = "bash scripts/advise.sh --help lists the options"
EPILOG = f"""\
exit status:
  0    done
  1    a chart could not be written, or standard output closed before the answer was
       printed in full
  2    refused before anything was worked out (a mistake in the options, a setting that
       cannot work, no CPython 3.12)
  129  its terminal was closed (SIGHUP), 130 Ctrl-C, 143 SIGTERM

files written (nothing else; nothing is played or recorded):
  out/advisor/odds.png            the chart of the chances (--chart), unless --no-chart
  out/advisor/final_balances.png  the chart of the final balances, beside it (--risk-chart)

the host's words:
{HOST_WORDS}\
  dozen limit            the table's most on one dozen: a run whose next step would stake
                         more stops there ("Table Limit")

{NO_CPYTHON_HELP}; the answer needs 3.12.
"""
UNITS_OPTION = "--base-units"
SECONDS_PER_HOUR = 3600


def build_parser() -> argparse.ArgumentParser:
    p = Parser(
        prog="bash scripts/advise.sh",
        description="The exact chance to reach the goal before the loss limit, for each base unit of a table "
        "(or those given), beside the module's estimate; nothing is played.",
        help_hint=HELP_HINT,
        epilog=EPILOG,
    )
    add_table_options(p, casino_help="casino name", currency_help="currency")
    add_money_options(p)
    p.add_argument(
        UNITS_OPTION,
        type=amount,
        nargs="+",
        metavar="U",
        default=None,
        help=f"the candidates, each {AMOUNTS}, each rated once (default: the base units the table offers, "
        "Orvane.get_base_units)",
    )
    p.add_argument(
        "--no-estimate",
        action="store_true",
        help="leave out the module's estimates (Zorvex_Percentage) and its base-unit search",
    )
    add_seed_option(p, help=f"seed of the estimates' wheel, {SEEDS} (default: a fresh one)")
    p.add_argument("--json", action="store_true", help="print the candidates as a JSON list, and nothing else")
    p.add_argument(
        "--chart",
        default=None,
        help="the PNG chart, relative to the folder the command is typed in (default: out/advisor/odds.png in "
        "the project)",
    )
    p.add_argument(
        "--risk-chart",
        default=None,
        help="the PNG chart of the final balances, relative to the folder the command is typed in (default: "
        "final_balances.png beside the chart)",
    )
    p.add_argument("--no-chart", action="store_true", help="draw neither chart")
    p.add_argument(
        "--force",
        action="store_true",
        help="write the charts over files of the same names that these tools did not draw",
    )
    add_dozen_limit_option(
        p,
        default=None,
        help=f"the table's limit per dozen that stops the live run, {AMOUNTS} (default: the table's own, "
        "Orvane.max_bets)",
    )
    p.add_argument(
        "--no-spins", action="store_true", help="leave out the spin quantiles (simulated runs of the model run)"
    )
    p.add_argument(
        "--spins-per-hour",
        type=finite_number,
        default=None,
        help="the pace of play that turns a run's spins into time at the table (default: the stand-in table's)",
    )
    add_series_and_map_options(p)
    return p


def table_pace() -> float:
    """Spins an hour at the stand-in table: one round is its betting window and its spin."""
    from casino_table import Table

    fields = Table.__dataclass_fields__
    window: Any = fields["window_seconds"].default
    spin: Any = fields["spin_seconds"].default
    return SECONDS_PER_HOUR / (float(window) + float(spin))


def advice_settings(argv: list[str] | None = None) -> AdviceSettings:
    """The command line and the table's candidates and limits, checked: raises Refused for a
    setting that cannot work."""
    a = build_parser().parse_args(argv)
    chart = None if a.no_chart else chart_path(a.chart, force=a.force)
    risk_chart = None
    if chart is not None:
        risk_chart = chart_path(a.risk_chart, "--risk-chart", chart.with_name("final_balances.png"), force=a.force)
    orvane = host_orvane()
    notes: tuple[str, ...] = ()
    if a.base_units is not None:
        candidates, source = tuple(dict.fromkeys(a.base_units)), f"given with {UNITS_OPTION}"
        repeated = [u for u in candidates if a.base_units.count(u) > 1]
        if repeated:
            listed = " and ".join(money(u) for u in repeated)
            notes = (f"{UNITS_OPTION} {listed}: given more than once, rated once",)
    else:
        candidates = tuple(orvane.get_base_units(a.casino, a.table, a.currency))
        source = f"the base units of {a.casino} / {a.table} in {a.currency} (Orvane.get_base_units)"
    check_candidates(a.casino, a.table, a.currency, a.balance, a.goal, a.max_loss, candidates, a.base_units)
    limits = list(orvane.max_bets(a.casino, a.table))  # min chip, straight up, ..., dozen
    dozen_limit = a.dozen_limit
    if dozen_limit is None:
        dozen_limit = limits[5]
    elif not dozen_limit > 0:
        raise Refused(f"--dozen-limit {money(dozen_limit)}: the table's limit per dozen must be more than 0")
    elif not round(dozen_limit, 2) > 0:
        raise Refused(
            f"--dozen-limit {money(dozen_limit)} rounds to 0.00 {a.currency}, as the table counts in cents; "
            "give 0.01 or more"
        )
    pace = table_pace() if a.spins_per_hour is None else a.spins_per_hour
    if not pace > 0:
        raise Refused(f"--spins-per-hour {a.spins_per_hour:g}: the pace must be more than 0 spins an hour")
    return AdviceSettings(
        casino=a.casino,
        table=a.table,
        currency=a.currency,
        balance=a.balance,
        goal=a.goal,
        max_loss=a.max_loss,
        candidates=candidates,
        source=source,
        dozen_limit=dozen_limit,
        smallest_chip=limits[0],
        straight_limit=limits[1],
        estimates=not a.no_estimate,
        seed=a.seed if a.seed is not None else random.SystemRandom().randrange(10**6),
        spin_runs=not a.no_spins,
        json=a.json,
        chart=chart,
        risk_chart=risk_chart,
        notes=notes,
        spins_per_hour=pace,
        series_and_map=series_and_map_settings(a, chart, candidates),
    )


def check_candidates(
    casino: str,
    table: str,
    currency: str,
    balance: float,
    goal: float,
    max_loss: float,
    candidates: tuple[float, ...],
    given: list[float] | None,
) -> None:
    """The main job's refusals. The money is checked with the smallest candidate, so that only
    settings no candidate can play are refused; a larger one whose first stake is over the loss
    limit stays in the answer, marked. Each given base unit must be one the table's chips make up."""
    check_names(casino, table)
    if not candidates:
        raise Refused(f"the table {casino} / {table} offers no base unit in {currency}")
    check_money(min(candidates), balance, goal, max_loss, currency, unit_option=UNITS_OPTION)
    for u in given or []:
        check_chips_make_stakes(casino, table, currency, u, unit_option=UNITS_OPTION)


def chart_path(text: str | None, option: str = "--chart", default: Path | None = None, *, force: bool = False) -> Path:
    """Where a chart goes, refused before any work when it cannot be written there, or when a file
    there is not a chart these tools drew (unless `force`)."""
    default = default or ROOT / "out" / "advisor" / "odds.png"
    path = out_folder(text, option, default, f"out/advisor/{default.name}", written_whole=True)
    if path.is_dir():
        raise Refused(f"{option} {path} is a folder; give the PNG file to write, such as {path / default.name}")
    if path.exists() and not force and not drawn_here(path):
        raise Refused(
            f"{option} {path}: that file is not a chart these tools drew, so it is left as it is; give another "
            f"{option}, or --force to write over it"
        )
    for parent in path.parents:
        if parent.exists():
            if not parent.is_dir():
                raise Refused(
                    f"{option} {path}: {parent} is a file, so the folder cannot be made; give another {option}"
                )
            if not os.access(parent, os.W_OK | os.X_OK):
                raise Refused(f"{option} {path}: {parent} cannot be written; give another {option}, or --no-chart")
            break
    return path


# --- runs in a row and the plan map (series_advice.py) ---

RUNS_MOST = 1000  # the longest series (desk/exact/series.py, MOST_RUNS)


def run_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of runs") from None
    if not 1 <= value <= RUNS_MOST:
        raise argparse.ArgumentTypeError(f"{text} runs: give from 1 to {RUNS_MOST:,}")
    return value


def core_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of processes") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} processes: give 1 or more")
    return value


def add_series_and_map_options(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--runs-in-a-row",
        type=run_count,
        nargs="+",
        metavar="N",
        default=list(SeriesAndMap().runs),
        help="the series of runs played one after another, each from where the last ended (default: 1 10 100)",
    )
    p.add_argument(
        "--map",
        type=finite_number,
        nargs="?",
        const=float("nan"),
        default=None,
        metavar="U",
        help="the plan map: goal and loss limit times 0.5 ... 1.4 for base unit U, one of the candidates "
        "(default: the best by the figures reported, the live run's where it differs)",
    )
    p.add_argument(
        "--cores",
        type=core_count,
        default=None,
        help="the plan map's worker processes (default: every core this process may use)",
    )
    p.add_argument(
        "--runs-chart",
        default=None,
        help="the PNG chart of the runs in a row (default: runs_in_a_row.png beside the chart)",
    )
    p.add_argument(
        "--map-chart", default=None, help="the PNG chart of the plan map (default: plan_map.png beside the chart)"
    )


def series_and_map_settings(a: argparse.Namespace, chart: Path | None, candidates: tuple[float, ...]) -> SeriesAndMap:
    """The runs in a row and the plan map, checked: the map's base unit is one of the candidates."""
    unit = a.map
    if unit is not None and unit == unit and unit not in candidates:
        shown = ", ".join(money(u) for u in candidates)
        raise Refused(f"--map {money(unit)}: not one of the candidates ({shown}); give one of them")
    runs_chart = map_chart = None
    if chart is not None:
        runs_chart = chart_path(a.runs_chart, "--runs-chart", chart.with_name("runs_in_a_row.png"), force=a.force)
        if unit is not None:
            map_chart = chart_path(a.map_chart, "--map-chart", chart.with_name("plan_map.png"), force=a.force)
    return SeriesAndMap(
        runs=tuple(dict.fromkeys(a.runs_in_a_row)),
        map_asked=unit is not None,
        map_unit=None if unit is None or unit != unit else next(u for u in candidates if u == unit),
        cores=a.cores,
        runs_chart=runs_chart,
        map_chart=map_chart,
    )

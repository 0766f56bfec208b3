"""The main job's play phase: the host set up for the run (its records, mail, window and form data),
the simulated table opened on one clock with the module's pauses, and the run played through the
module as the host plays it."""

from __future__ import annotations

import json
import os
import sqlite3
from decimal import Decimal
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING

from desk.settings import RunSettings
from desk.twins import FTW, STATIC, bet_amount_per_step
from desk.whole_file import written_whole

if TYPE_CHECKING:
    from casino_table import Table

# What a live run can fail with and still leave its records to read: the job says what it kept.
PLAY_FAULTS = (ValueError, RuntimeError, OSError, sqlite3.Error)


def write_form_data(appdata: Path, s: RunSettings) -> Path:
    """Writes the dozen settings as the host's web interface stores them."""
    path = appdata / "Nimbora_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    values = {
        "Zorvex_dozen_bet": FTW if s.mode == "ftw" else STATIC,
        "Zorvex_first_dozen_bet": "" if s.mode == "ftw" else str(s.dozens[0]),
        "Zorvex_second_dozen_bet": "" if s.mode == "ftw" else str(s.dozens[1]),
    }
    with written_whole(path) as new:  # a link planted at its name is replaced, not written through
        new.write_text(json.dumps(values))
    return path


def stakes_of_steps(base_unit: float, last: int = 40) -> dict[float, int]:
    """The money stake of each step, as the run computes it: the stake table up to step 9, then
    the stake doubled at every further step."""
    stakes: dict[float, int] = {}
    stake = 0.0
    for step in range(1, last + 1):
        stake = round(bet_amount_per_step(step) * base_unit, 2) if step <= 9 else round(2 * stake, 2)
        stakes.setdefault(stake, step)
    return stakes


def set_up_host(s: RunSettings, records: Path, run_id: int) -> None:
    """The host's records, outbox and mail server for this run, the report's sender, and the live
    window's settings."""
    import Live_Graph
    import Orvane

    Orvane.configure(records=records, outbox=s.out / "outbox", smtp=s.smtp, run_id=run_id)
    Orvane.last_mail = Orvane.unsent_mail = None  # an earlier run's mail is not this run's
    os.environ["ZORVEX_FROM_ADDR"] = s.from_addr
    Live_Graph.UNATTENDED_CLOSE_AFTER = s.window_seconds
    Live_Graph.configure(
        goal=round(s.goal, 2), max_loss=round(s.max_loss, 2), currency=s.currency, steps=stakes_of_steps(s.base_unit)
    )


def open_table(s: RunSettings, seed: int, zorvex: ModuleType) -> Table:
    """The simulated table, on one clock with the module's pauses, and the host's wheel, both seeded."""
    import casino_table
    import Percentages
    from table_clock import TableClock

    clock = TableClock(speed=s.speed or None)
    casino_table.casino.reset(clock)
    limits = casino_table.Limits(dozen=Decimal(repr(s.dozen_limit)))
    table = casino_table.casino.open(
        s.casino, s.table, currency=s.currency, seed=seed, bankroll=s.balance, limits=limits
    )
    zorvex.time = clock  # type: ignore[attr-defined]  # a name of the module's namespace, not in its stubs
    Percentages.seed(seed)
    return table


def dozen_settings(s: RunSettings) -> tuple[object, Path | None]:
    """The run's `number` argument and the form data file it reads, if any: with --settings-from
    form the settings go through the file and the run is called with 0, as the host calls it."""
    if s.settings_from == "form":
        os.environ["APPDATA"] = str(s.out / "appdata")
        return 0, write_form_data(s.out / "appdata", s)
    return ([FTW, "", ""] if s.mode == "ftw" else [STATIC, *s.dozens]), None


def play(s: RunSettings, zorvex: ModuleType, number: object) -> Exception | None:
    """One live run through the module; the fault it ended with, when it is one of PLAY_FAULTS."""
    try:
        zorvex.Zorvex_Strategy(
            s.casino,
            s.table,
            s.currency,
            s.base_unit,
            s.balance,
            s.goal,
            s.max_loss,
            number,
            s.to_addr,
            1,
            s.window,
        )
    except PLAY_FAULTS as error:
        return error
    return None

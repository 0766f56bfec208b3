"""The host's table automation: what strategy modules call to read and play a table.

This stand-in plays on the simulated tables of `casino_table` (all on one clock), keeps its
records in an SQLite database and mails reports over SMTP, or into an outbox folder when no
server is configured. `configure` sets where those go.
"""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass, replace
from functools import lru_cache
from pathlib import Path
from typing import Any

import casino_table as _table
import mailer as _mailer
from records import Records

MESSAGE = "The table is not ready yet. Please wait, the strategy starts as soon as it is."


def _default_folder() -> Path:
    """The per-user data folder: APPDATA on Windows, else XDG_DATA_HOME or ~/.local/share (never
    a shared temporary folder, where another account could plant files or links)."""
    xdg = os.getenv("XDG_DATA_HOME", "")
    base = os.getenv("APPDATA") or (xdg if os.path.isabs(xdg) else Path.home() / ".local" / "share")
    return Path(base) / "Nimbora_Roulette"


@dataclass(frozen=True)
class Settings:
    records: Path
    outbox: Path
    smtp: tuple[str, int] | None = None  # (host, port) of the mail server; None: the outbox
    run_id: int | None = None  # the run that the lists and the row saved next belong to


settings = Settings(records=_default_folder() / "records.sqlite3", outbox=_default_folder() / "outbox")
last_mail: str | None = None  # where the latest report mail went
unsent_mail: str | None = None  # the outbox file of the latest mail that the server did not take


def configure(
    *,
    records: str | Path | None = None,
    outbox: str | Path | None = None,
    smtp: tuple[str, int] | str | None = "keep",
    run_id: int | str | None = "keep",
) -> Settings:
    """Sets the records database, the outbox folder, the SMTP server (None: none) and the id of
    the run whose records come next (None: none)."""
    global settings
    changes: dict[str, Any] = {}  # fields of Settings, each of its own type
    if run_id != "keep":
        changes["run_id"] = run_id
    if records is not None:
        changes["records"] = Path(records)
    if outbox is not None:
        changes["outbox"] = Path(outbox)
    if smtp != "keep":
        changes["smtp"] = smtp
    settings = replace(settings, **changes)
    return settings


def _on(casino, table) -> _table.Table:
    return _table.casino.table(casino, table)


# -- limits and state ---------------------------------------------------------------------------


def max_bets(casino, table):
    """The table's limits in its currency: min chip, straight up, split, street, column, dozen."""
    return _on(casino, table).limits.as_list()


def is_light(casino, table):
    return _on(casino, table).is_light()


def can_I_bet(casino, table):  # the host's own name
    return _on(casino, table).can_bet()


def bet_time_closed(casino, table):
    return _on(casino, table).bet_time_closed()


def mute(casino, table):
    _on(casino, table).muted = True


def speak_message():
    _table.casino.spoken.append(MESSAGE)


def result_check(casino, table, i):
    """The result (0-36) of the i-th latest spin of the table, 1 being the latest."""
    return _table.casino.table(casino, table).result(i)


# -- clicks -------------------------------------------------------------------------------------


def click_at(x, y):
    """A click on the screen (the stand-in only counts it)."""
    _table.casino.screen_clicks += 1


def click_at_repeat(casino, table, initial_balance, version):
    _on(casino, table).repeat()


def click_at_double(casino, table, initial_balance, version):
    _on(casino, table).double()


def _chips(currency) -> tuple[int, ...]:
    try:
        return tuple(_table.to_cents(c) for c in _table.CHIPS[currency])
    except KeyError:
        raise ValueError(f"no chips for currency {currency!r}") from None


@lru_cache(maxsize=4096)
def _fewest_chips(chips: tuple[int, ...], cents: int) -> tuple[tuple[int, int], ...]:
    """Fewest chips (largest first) that make up `cents`: the largest chip covers all but the
    last two of its multiples, an exact search does the rest."""
    top = max(chips)
    bulk = max(cents // top - 1, 0)
    rest = cents - bulk * top
    unit = min(chips)
    if rest % unit:
        raise ValueError(f"{cents / 100} cannot be made of chips")
    size = rest // unit
    best = [0] + [-1] * size  # fewest chips for each multiple of the smallest chip
    last = [0] * (size + 1)
    for n in range(1, size + 1):
        for chip in chips:
            k = chip // unit
            if k <= n and best[n - k] >= 0 and (best[n] < 0 or best[n - k] + 1 < best[n]):
                best[n], last[n] = best[n - k] + 1, chip
    if best[size] < 0:
        raise ValueError(f"{cents / 100} cannot be made of chips")
    counts: dict[int, int] = {}
    n = size
    while n:
        counts[last[n]] = counts.get(last[n], 0) + 1
        n -= last[n] // unit
    if bulk:
        counts[top] = counts.get(top, 0) + bulk
    return tuple(sorted(counts.items(), reverse=True))


def find_best_combination(casino, table, currency, amount, version):
    """The fewest chips that make up `amount`: {chip value: count}, largest chip first."""
    cents = _table.to_cents(amount)
    if cents <= 0:
        raise ValueError(f"no chips make up {amount!r}")
    return {_table.to_money(chip): count for chip, count in _fewest_chips(_chips(currency), cents)}


def click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance, version):
    """Selects the chip of value `base_unit_1`."""
    cents = _table.to_cents(base_unit_1)
    if cents not in _chips(currency):
        raise ValueError(f"the table has no chip of {base_unit_1} {currency}")
    _on(casino, table).select_chip(cents)


def click_on_twelve(casino, table, dozen):
    """One selected chip on a dozen (1-3)."""
    if type(dozen) is not int or not 1 <= dozen <= 3:
        raise ValueError(f"there is no dozen {dozen!r} on the table")
    _on(casino, table).lay(("dozen", dozen))


def click_on_number(casino, table, result):
    """One selected chip on a number (0-36)."""
    if type(result) is not int or not 0 <= result <= 36:
        raise ValueError(f"there is no number {result!r} on the table")
    _on(casino, table).lay(("number", result))


# -- report -------------------------------------------------------------------------------------


def format_time(seconds):
    """A duration in whole seconds as H:MM:SS."""
    seconds = int(seconds)
    sign = "-" if seconds < 0 else ""
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{sign}{hours}:{minutes:02d}:{secs:02d}"


def save_balance(values):
    Records(settings.records).save_list(values, run_id=settings.run_id)


def save_data(row):
    Records(settings.records).save_run(row, run_id=settings.run_id)
    # The host's own window learns the outcome from the record (the strategy tells it nothing more).
    window = sys.modules.get("Live_Graph")
    if window is not None and len(row) > 7:
        for graph in list(window._open):
            graph.show_outcome(row[7], row[6])


def send_email(
    casino,
    table,
    to_addr,
    result,
    currency,
    base_unit,
    initial_balance,
    balance,
    goal,
    total_time,
    strategy,
    *,
    from_addr,
):
    global last_mail, unsent_mail
    last_mail = unsent_mail = None
    report = _mailer.Report(
        casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy
    )
    msg = _mailer.compose(report, from_addr)
    try:
        last_mail = _mailer.deliver(msg, settings.smtp, settings.outbox)
    except OSError as error:
        kept = getattr(error, "kept_in", None)
        unsent_mail = None if kept is None else str(kept)
        raise
    except KeyboardInterrupt:
        # Ctrl-C while a slow server takes the mail: it is filed unsent, as a refused one is.
        if settings.smtp is not None:
            unsent_mail = str(_mailer.file_in_outbox(msg, settings.outbox))
        raise


# -- advice -------------------------------------------------------------------------------------


def get_base_units(casino, table, currency):
    """The base units the table offers in that currency, smallest first."""
    return [float(u) for u in _table.BASE_UNITS.get(currency, _table.BASE_UNITS["USD"])]

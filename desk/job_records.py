"""The main job's own table in the records database: one row per run of the job, written before
the run plays, with the settings that replay it and what became of it."""

from __future__ import annotations

import json
import os
import sqlite3
import sys
from collections.abc import Callable
from contextlib import closing
from dataclasses import asdict, dataclass
from datetime import datetime
from pathlib import Path

_SCHEMA = """
CREATE TABLE IF NOT EXISTS job_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT NOT NULL,
    status TEXT NOT NULL,
    seed INTEGER NOT NULL,
    mode TEXT NOT NULL,
    dozen_1 INTEGER NOT NULL,
    dozen_2 INTEGER NOT NULL,
    settings_from TEXT NOT NULL,
    casino TEXT NOT NULL,
    table_name TEXT NOT NULL,
    currency TEXT NOT NULL,
    base_unit REAL NOT NULL,
    bankroll REAL NOT NULL,
    goal REAL NOT NULL,
    max_loss REAL NOT NULL,
    speed REAL NOT NULL,
    dozen_limit REAL NOT NULL DEFAULT 5000,
    stop_reason TEXT,
    stop_detail TEXT,
    results TEXT,
    note TEXT,
    table_outcome TEXT
);
"""

# Columns that a table of an older job lacks, with their definitions.
_ADDED = {
    "dozen_limit": "REAL NOT NULL DEFAULT 5000",
    "stop_reason": "TEXT",
    "stop_detail": "TEXT",
    "results": "TEXT",
    "table_outcome": "TEXT",
}


@dataclass(frozen=True)
class JobSettings:
    """What replays a run: with the same seed the table spins the same results."""

    seed: int
    mode: str
    dozen_1: int
    dozen_2: int
    settings_from: str
    casino: str
    table_name: str
    currency: str
    base_unit: float
    bankroll: float
    goal: float
    max_loss: float
    speed: float
    dozen_limit: float = 5000.0


_SETTINGS = tuple(JobSettings.__dataclass_fields__)


class JobRecords:
    def __init__(self, path: Path) -> None:
        self.path = path

    def _connect(self) -> sqlite3.Connection:
        conn = sqlite3.connect(self.path, timeout=30)
        try:
            conn.executescript(_SCHEMA)
            have = {row[1] for row in conn.execute("PRAGMA table_info(job_runs)")}
            for column, definition in _ADDED.items():
                if column not in have:
                    conn.execute(f"ALTER TABLE job_runs ADD COLUMN {column} {definition}")
        except BaseException:  # a full disk: the file is not held open (Windows could not move it)
            conn.close()
            raise
        return conn

    def begin(self, settings: JobSettings) -> int:
        """The new run's id, under which the host keeps its lists and its row."""
        values = asdict(settings)
        columns = ", ".join(["started_at", "status", *_SETTINGS])
        marks = ", ".join("?" * (len(_SETTINGS) + 2))
        with closing(self._connect()) as conn, conn:
            cur = conn.execute(
                f"INSERT INTO job_runs ({columns}) VALUES ({marks})",
                (datetime.now().isoformat(timespec="seconds"), "playing", *(values[k] for k in _SETTINGS)),
            )
            return int(cur.lastrowid or 0)

    def finish(
        self,
        run_id: int,
        status: str,
        *,
        stop: tuple[str, str] | None = None,
        results: list[int] | None = None,
        note: str | None = None,
        table_outcome: str | None = None,
    ) -> None:
        code, detail = stop if stop is not None else (None, None)
        text = None if results is None else json.dumps(results)
        with closing(self._connect()) as conn, conn:
            conn.execute(
                "UPDATE job_runs SET status = ?, stop_reason = COALESCE(?, stop_reason), "
                "stop_detail = COALESCE(?, stop_detail), results = COALESCE(?, results), note = ?, "
                "table_outcome = COALESCE(?, table_outcome) WHERE id = ?",
                (status, code, detail, text, note, table_outcome, run_id),
            )

    def mend_abandoned(self, note: str) -> int:
        """Rows still `playing` belong to jobs that ended without saying how (the folder's lock is
        held now, so none of them is running): they are marked interrupted. Returns how many."""
        with closing(self._connect()) as conn, conn:
            cur = conn.execute("UPDATE job_runs SET status = 'interrupted', note = ? WHERE status = 'playing'", (note,))
            return cur.rowcount

    def row(self, run_id: int) -> dict[str, object] | None:
        with closing(self._connect()) as conn:
            conn.row_factory = sqlite3.Row
            found = conn.execute("SELECT * FROM job_runs WHERE id = ?", (run_id,)).fetchone()
        return None if found is None else dict(found)

    def results(self, run_id: int) -> list[int] | None:
        row = self.row(run_id)
        return None if row is None or row["results"] is None else json.loads(str(row["results"]))


class RecordsDamaged(Exception):
    """The records file is there but SQLite cannot read it; the message says what it found."""


# How long a records file that another program holds locked is waited for, in seconds.
LOCKED_WAIT = 30.0


class RecordsUnusable(Exception):
    """The records file cannot be used now, though nothing says it is damaged: another program held
    it locked for longer than the job waits, or it cannot be opened."""


def _quick_check(path: Path, wait: float) -> str:
    conn = sqlite3.connect(f"{path.as_uri()}?mode=rw", uri=True, timeout=wait)
    try:
        cur = conn.cursor()
        try:
            return str(cur.execute("PRAGMA quick_check").fetchone()[0])
        finally:
            cur.close()
    finally:
        conn.close()  # closed before the file is moved aside: Windows moves no open file


def _error_name(error: sqlite3.Error) -> str:
    return str(getattr(error, "sqlite_errorname", ""))


def _locked(error: sqlite3.Error) -> bool:
    return _error_name(error).startswith(("SQLITE_BUSY", "SQLITE_LOCKED"))


def damage(path: Path, say: Callable[[str], None]) -> str | None:
    """What is wrong with the records file, or None when it is missing or a sound database. It is
    read only: a file that is not a database is never created, changed or overwritten here. Only
    what SQLite calls not a database or corrupt is damage. A file another program holds locked is
    waited for (`say` tells the player so), up to LOCKED_WAIT; RecordsUnusable when it stays locked
    or cannot be opened."""
    if not path.exists():
        return None
    if not path.is_file():
        return "it is not a file"
    try:
        try:
            found = _quick_check(path, 0.2)
        except sqlite3.Error as error:
            if not _locked(error):
                raise
            say(f"the records file {path} is locked by another program; waiting up to {LOCKED_WAIT:g} s for it ...")
            found = _quick_check(path, LOCKED_WAIT)
    except sqlite3.Error as error:
        if _error_name(error).startswith(("SQLITE_NOTADB", "SQLITE_CORRUPT")):
            return str(error)
        if _locked(error):
            raise RecordsUnusable(
                f"the records file {path} stayed locked by another program for {LOCKED_WAIT:g} s ({error}); it is "
                "left as it is; end that program, or try again"
            ) from None
        raise RecordsUnusable(f"the records file {path} cannot be opened ({error}); it is left as it is") from None
    return None if found == "ok" else found


def set_aside(path: Path) -> Path:
    """Moves a damaged records file (and its journal) to a new name beside it, never over another
    file, so that it can still be looked into; returns the new name."""
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
    n = 1
    while True:
        aside = path.with_name(f"{path.name}.damaged-{stamp}" + ("" if n == 1 else f"-{n}"))
        try:
            os.link(path, aside)  # fails when the name is taken, where a rename would replace it
        except FileExistsError:
            n += 1
            continue
        except OSError:  # a file system without hard links
            if aside.exists():
                n += 1
                continue
            os.rename(path, aside)
        else:
            os.remove(path)
        break
    for suffix in ("-journal", "-wal", "-shm"):
        companion = path.with_name(path.name + suffix)
        if companion.exists():
            os.replace(companion, aside.with_name(aside.name + suffix))
    return aside


def read_settings(path: Path, run_id: int) -> JobSettings | None:
    """The settings of a run, read without creating or changing the database; RecordsDamaged when
    the file is not a database SQLite can read."""
    if not path.is_file():
        return None
    try:
        with closing(sqlite3.connect(f"{path.as_uri()}?mode=ro", uri=True)) as conn:
            conn.row_factory = sqlite3.Row
            tables = {name for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
            if "job_runs" not in tables:
                return None
            row = conn.execute("SELECT * FROM job_runs WHERE id = ?", (run_id,)).fetchone()
    except sqlite3.Error as error:
        raise RecordsDamaged(str(error)) from None
    if row is None:
        return None
    found = dict(row)
    return JobSettings(**{k: found[k] for k in _SETTINGS if k in found})


def replay_gap(path: Path, run_id: int) -> str | None:
    """Why run `run_id` has no complete record for a replay to be compared with (the host's row of
    it and the results it was played on), read without changing the database; None when it has."""
    try:
        with closing(sqlite3.connect(f"{path.as_uri()}?mode=ro", uri=True)) as conn:
            job = conn.execute("SELECT status, results FROM job_runs WHERE id = ?", (run_id,)).fetchone()
            host = None
            if "run_id" in {row[1] for row in conn.execute("PRAGMA table_info(runs)")}:  # older files lack it
                host = conn.execute("SELECT 1 FROM runs WHERE run_id = ?", (run_id,)).fetchone()
    except sqlite3.Error as error:
        return f"its record cannot be read ({error})"
    if job is not None and job[1] is not None and host is not None:
        return None
    status = "not recorded" if job is None else str(job[0])
    return f"it was not played to its end (its status in the records: {status})"


def _host_columns() -> dict[str, set[str]]:
    """The columns the host and the job write, table by table (those that older files lack and that
    are added to them left out)."""
    from records import RUN_COLUMNS  # the host's records module

    job = set(_SETTINGS) - set(_ADDED) | {"id", "started_at", "status", "note"}
    return {"runs": {"saved_at", *RUN_COLUMNS}, "saved_lists": {"saved_at", "vals"}, "job_runs": job}


def foreign_layout(path: Path) -> str | None:
    """A table of the records file laid out otherwise than the host's and the job's own, which their
    rows would not fit: what it lacks, or None. Read only."""
    if not path.is_file():
        return None
    with closing(sqlite3.connect(f"{path.as_uri()}?mode=ro", uri=True, timeout=LOCKED_WAIT)) as conn:
        for table, needed in _host_columns().items():
            have = {row[1] for row in conn.execute(f"PRAGMA table_info({table})")}
            missing = sorted(needed - have)
            if have and missing:
                return f"its table {table} is not the host's: it has no column {', '.join(missing)}"
    return None


def damaged_records(path: Path, replay: int | None) -> str | None:
    """A records file SQLite cannot read is moved aside (never written to) and named, and nothing is
    played: the player decides what becomes of the runs it held. One that is locked, cannot be
    opened, or holds a table of another layout is refused as it is. The line that says so, or None."""
    try:
        what = damage(path, lambda line: print(line, file=sys.stderr, flush=True))
    except RecordsUnusable as unusable:
        return f"{unusable}; nothing was played"
    if what is None:
        try:
            foreign = foreign_layout(path)
        except sqlite3.Error as error:
            foreign = f"it cannot be read ({error})"
        if foreign is None:
            return None
        return (
            f"the records file {path} is not one the job can add to ({foreign}); it is left as it is; give another "
            "--out; nothing was played"
        )
    try:
        aside = set_aside(path)
    except OSError as error:
        kept = f"it could not be set aside ({error.strerror or error}), so it is left as it is; move it away"
    else:
        kept = f"it is set aside, untouched, as {aside.name}; run again to start a new records file"
    replayed = f"--replay {replay}: run {replay} cannot be read, " if replay is not None else ""
    return f"{replayed}the records file {path} is damaged ({what}); {kept}; nothing was played"

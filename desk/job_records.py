"""The main job's own table in the records database: one row per run of the job, written before
the run plays, with the settings that replay it and what became of it."""

from __future__ import annotations

import json
import os
import sqlite3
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
    note TEXT
);
"""

# Columns that a table of an older job lacks, with their definitions.
_ADDED = {
    "dozen_limit": "REAL NOT NULL DEFAULT 5000",
    "stop_reason": "TEXT",
    "stop_detail": "TEXT",
    "results": "TEXT",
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
    ) -> None:
        code, detail = stop if stop is not None else (None, None)
        text = None if results is None else json.dumps(results)
        with closing(self._connect()) as conn, conn:
            conn.execute(
                "UPDATE job_runs SET status = ?, stop_reason = COALESCE(?, stop_reason), "
                "stop_detail = COALESCE(?, stop_detail), results = COALESCE(?, results), note = ? WHERE id = ?",
                (status, code, detail, text, note, run_id),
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


def damage(path: Path) -> str | None:
    """What is wrong with the records file, or None when it is missing or a sound database. It is
    read only: a file that is not a database is never created, changed or overwritten here."""
    if not path.exists():
        return None
    if not path.is_file():
        return "it is not a file"
    try:
        conn = sqlite3.connect(f"{path.as_uri()}?mode=rw", uri=True)
    except sqlite3.Error as error:
        return str(error)
    try:
        cur = conn.cursor()
        try:
            found = cur.execute("PRAGMA quick_check").fetchone()[0]
        finally:
            cur.close()
    except sqlite3.Error as error:
        found = str(error)
    finally:
        conn.close()  # closed before the file is moved aside: Windows moves no open file
    return None if found == "ok" else str(found)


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


def damaged_records(path: Path, replay: int | None) -> str | None:
    """A records file SQLite cannot read is moved aside (never written to) and named, and nothing is
    played: the player decides what becomes of the runs it held. The line that says so, or None."""
    what = damage(path)
    if what is None:
        return None
    try:
        aside = set_aside(path)
    except OSError as error:
        kept = f"it could not be set aside ({error.strerror or error}), so it is left as it is; move it away"
    else:
        kept = f"it is set aside, untouched, as {aside.name}; run again to start a new records file"
    replayed = f"--replay {replay}: run {replay} cannot be read, " if replay is not None else ""
    return f"{replayed}the records file {path} is damaged ({what}); {kept}; nothing was played"

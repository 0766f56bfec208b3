"""The main job's own table in the records database: one row per run of the job, written before
the run plays, with the settings that replay it and what became of it."""

from __future__ import annotations

import json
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
        conn.executescript(_SCHEMA)
        have = {row[1] for row in conn.execute("PRAGMA table_info(job_runs)")}
        for column, definition in _ADDED.items():
            if column not in have:
                conn.execute(f"ALTER TABLE job_runs ADD COLUMN {column} {definition}")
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

    def row(self, run_id: int) -> dict[str, object] | None:
        with closing(self._connect()) as conn:
            conn.row_factory = sqlite3.Row
            found = conn.execute("SELECT * FROM job_runs WHERE id = ?", (run_id,)).fetchone()
        return None if found is None else dict(found)

    def results(self, run_id: int) -> list[int] | None:
        row = self.row(run_id)
        return None if row is None or row["results"] is None else json.loads(str(row["results"]))


def read_settings(path: Path, run_id: int) -> JobSettings | None:
    """The settings of a run, read without creating or changing the database."""
    if not path.is_file():
        return None
    try:
        with closing(sqlite3.connect(f"{path.as_uri()}?mode=ro", uri=True)) as conn:
            conn.row_factory = sqlite3.Row
            row = conn.execute("SELECT * FROM job_runs WHERE id = ?", (run_id,)).fetchone()
    except sqlite3.Error:
        return None
    if row is None:
        return None
    found = dict(row)
    return JobSettings(**{k: found[k] for k in _SETTINGS if k in found})

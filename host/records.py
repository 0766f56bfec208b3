"""The host's records: the balance graph lists and one row per run, in an SQLite database."""

from __future__ import annotations

import json
import sqlite3
from collections.abc import Sequence
from contextlib import closing
from datetime import datetime
from decimal import Decimal
from pathlib import Path

_SCHEMA = """
CREATE TABLE IF NOT EXISTS saved_lists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    saved_at TEXT NOT NULL,
    vals TEXT NOT NULL,
    run_id INTEGER
);
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    saved_at TEXT NOT NULL,
    date TEXT NOT NULL,
    casino TEXT NOT NULL,
    strategy TEXT NOT NULL,
    base_unit NUMERIC,
    initial_balance NUMERIC,
    goal NUMERIC,
    final_balance NUMERIC,
    outcome TEXT NOT NULL,
    total_time TEXT NOT NULL,
    run_id INTEGER
);
"""

# Tables of an older database get the column that ties their rows to a run.
_RUN_ID_TABLES = ("saved_lists", "runs")

RUN_COLUMNS = (
    "date",
    "casino",
    "strategy",
    "base_unit",
    "initial_balance",
    "goal",
    "final_balance",
    "outcome",
    "total_time",
)


def _number(value: object) -> object:
    """Numbers as SQLite keeps them; anything else (Decimal, Fraction) as its exact text."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return value
    if isinstance(value, bool):
        return int(value)
    return str(value)


def _json_value(value: object) -> object:
    if isinstance(value, Decimal):
        return str(value)
    raise TypeError(f"cannot store {type(value).__name__} in a list record")


class Records:
    def __init__(self, path: str | Path) -> None:
        self.path = Path(path)

    def _connect(self) -> sqlite3.Connection:
        self.path.parent.mkdir(parents=True, exist_ok=True)
        conn = sqlite3.connect(self.path, timeout=30)
        try:
            conn.executescript(_SCHEMA)
            for table in _RUN_ID_TABLES:
                columns = {name for _, name, *_ in conn.execute(f"PRAGMA table_info({table})")}
                if "run_id" not in columns:
                    conn.execute(f"ALTER TABLE {table} ADD COLUMN run_id INTEGER")
        except BaseException:  # a full disk: the file is not left open
            conn.close()
            raise
        return conn

    def save_list(self, values: Sequence[object], *, run_id: int | None = None) -> None:
        text = json.dumps(list(values), default=_json_value)
        with closing(self._connect()) as conn, conn:
            conn.execute("INSERT INTO saved_lists (saved_at, vals, run_id) VALUES (?, ?, ?)", (_now(), text, run_id))

    def save_run(self, row: Sequence[object], *, run_id: int | None = None) -> None:
        if len(row) != len(RUN_COLUMNS):
            raise ValueError(f"a run record has {len(RUN_COLUMNS)} values, got {len(row)}")
        date, casino, strategy, base_unit, initial_balance, goal, balance, outcome, total_time = row
        values = (
            _now(),
            str(date),
            str(casino),
            str(strategy),
            _number(base_unit),
            _number(initial_balance),
            _number(goal),
            _number(balance),
            str(outcome),
            str(total_time),
            run_id,
        )
        with closing(self._connect()) as conn, conn:
            columns = ", ".join(("saved_at", *RUN_COLUMNS, "run_id"))
            conn.execute(f"INSERT INTO runs ({columns}) VALUES ({', '.join('?' * len(values))})", values)

    def lists(self, run_id: int | None = None) -> list[list[object]]:
        """Every saved list, oldest first; with `run_id`, only that run's."""
        where, params = ("", ()) if run_id is None else (" WHERE run_id = ?", (run_id,))
        with closing(self._connect()) as conn:
            rows = conn.execute(f"SELECT vals FROM saved_lists{where} ORDER BY id", params)
            return [json.loads(text) for (text,) in rows]

    def runs(self, run_id: int | None = None) -> list[dict[str, object]]:
        """Every run row, oldest first; with `run_id`, only that run's."""
        where, params = ("", ()) if run_id is None else (" WHERE run_id = ?", (run_id,))
        with closing(self._connect()) as conn:
            rows = conn.execute(f"SELECT {', '.join(RUN_COLUMNS)} FROM runs{where} ORDER BY id", params).fetchall()
        return [dict(zip(RUN_COLUMNS, row)) for row in rows]


def _now() -> str:
    return datetime.now().isoformat(timespec="seconds")

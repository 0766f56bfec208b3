"""The main job's record phase: what became of the run, written into its row of `job_runs` as far
as the disk lets it, and the fault kept to be reported when it does not."""

from __future__ import annotations

import sqlite3
from typing import Literal

from desk.job_records import JobRecords

# How much of a finish was written: everything, the status alone, or nothing.
Written = Literal["whole", "status only", "not written"]


class RunRecord:
    """The row of one run."""

    def __init__(self, job: JobRecords, run_id: int) -> None:
        self.job = job
        self.run_id = run_id
        self.fault: Exception | None = None  # the latest write to the records that failed

    def finish(
        self,
        status: str,
        *,
        stop: tuple[str, str] | None = None,
        results: list[int] | None = None,
        note: str | None = None,
        table_outcome: str | None = None,
    ) -> Written:
        """Writes the run's status with what is given. A write that fails (a full disk) is kept to be
        reported, and the status alone is tried once more: it needs no new room in the file."""
        try:
            self.job.finish(self.run_id, status, stop=stop, results=results, note=note, table_outcome=table_outcome)
            return "whole"
        except sqlite3.Error as error:
            self.fault = error
        try:
            self.job.finish(self.run_id, status)
            return "status only"
        except sqlite3.Error:
            return "not written"

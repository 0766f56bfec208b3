"""The main job's phases that have logic of their own: the run's row written as far as the disk
lets it, and the replay's verdict."""

from __future__ import annotations

import sqlite3

import pytest

from desk.job_report import replay_verdict
from desk.run_record import RunRecord


class FullDisk:
    """Job records on a disk that takes `room` more writes, and then one without details only if
    `status_fits`."""

    def __init__(self, room: int, status_fits: bool) -> None:
        self.room, self.status_fits, self.written = room, status_fits, []

    def finish(self, run_id: int, status: str, **details: object) -> None:
        if self.room <= 0 and (any(v is not None for v in details.values()) or not self.status_fits):
            raise sqlite3.OperationalError("database or disk is full")
        self.room -= 1
        self.written.append((run_id, status, details))


@pytest.mark.parametrize(
    ("room", "status_fits", "written", "kept"),
    [(1, True, "whole", 1), (0, True, "status only", 1), (0, False, "not written", 0)],
    ids=["room", "status-only", "nothing"],
)
def test_a_finish_falls_back_to_the_status_alone_and_keeps_the_fault(
    room: int, status_fits: bool, written: str, kept: int
) -> None:
    job = FullDisk(room, status_fits)
    record = RunRecord(job, 7)  # type: ignore[arg-type]  # the records' one method it calls
    assert record.finish("failed", note="the disk is full") == written
    assert len(job.written) == kept and all(row[:2] == (7, "failed") for row in job.written)
    assert (record.fault is None) is (written == "whole")


WAS = {"outcome": "Won", "final_balance": 1106}


@pytest.mark.parametrize(
    ("was", "old_results", "now", "results", "same", "line"),
    [
        (WAS, [1, 2, 3], WAS, [1, 2, 3], True, "identical to run 4: outcome Won, final balance 1106, the same 3 spins"),
        (None, None, WAS, [1], False, "run 4 has no complete record to compare with"),
        (WAS, None, WAS, [1], False, "run 4 has no complete record to compare with"),
        (
            WAS,
            [1, 2, 3],
            {"outcome": "Lost", "final_balance": 744.5},
            [1, 5],
            False,
            "NOT identical to run 4: outcome Won, now Lost; final balance 1106, now 744.5; "
            "spins differ from spin 2 on (3 then, 2 now)",
        ),
        (WAS, [1, 2, 3], WAS, [1, 2], False, "NOT identical to run 4: spins differ from spin 3 on (3 then, 2 now)"),
    ],
    ids=["identical", "no-row", "no-results", "all-differ", "shorter"],
)
def test_a_replay_is_identical_only_in_outcome_balance_and_every_spin(
    was: dict | None, old_results: list | None, now: dict, results: list, same: bool, line: str
) -> None:
    assert replay_verdict(4, was, old_results, now, results) == (same, f"  Replay:         {line}")

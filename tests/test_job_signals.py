"""The main job under the signals a user's terminal sends it, at each moment of the job: Ctrl-C
typed on its terminal, the terminal closed, a plain kill. Each job here is a real process on a
pseudo-terminal of its own; it ends with the interrupted line and the signal's status, and keeps
what it had done: the played run's record, report mail and balance graph."""

from __future__ import annotations

import asyncio
import os
import signal
import sqlite3
import sys
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller

if sys.platform == "win32":
    pytest.skip("pseudo-terminals and POSIX signals are not on Windows", allow_module_level=True)

from desk.out_lock import LOCK_NAME
from support.terminal_support import Terminal
from test_job_faults import BASH, ROOT, job_env, launcher_env, marked_processes, whole_files
from test_main_job import dead_port, job_rows

JOB = [sys.executable, "-m", "desk.play", "--seed", "3", "--speed", "0"]


class SlowInbox:
    """A mail server that greets at once, then takes its time over every mail."""

    def __init__(self) -> None:
        self.taking = threading.Event()

    async def handle_DATA(self, server, session, envelope) -> str:
        self.taking.set()
        await asyncio.sleep(60)
        return "250 OK"


@contextmanager
def slow_server() -> Iterator[tuple[int, threading.Event]]:
    port, inbox = dead_port(), SlowInbox()
    controller = Controller(inbox, hostname="127.0.0.1", port=port)
    controller.start()
    try:
        yield port, inbox.taking
    finally:
        controller.stop()


def played(out: Path) -> bool:
    """Whether the host has saved the run's row: the table has finished."""
    try:
        with sqlite3.connect(f"{(out / 'records.sqlite3').as_uri()}?mode=ro", uri=True) as db:
            return db.execute("SELECT count(*) FROM runs").fetchone()[0] > 0
    except sqlite3.Error:
        return False


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="the live window needs a display")
@pytest.mark.parametrize(
    ("moment", "line"),
    [
        (
            "window",
            "interrupted while the live statistics window stayed open: the run was played; saved: its record "
            "(run 1), its report mail, the balance graph balance.png",
        ),
        (
            "mail",
            "interrupted while the report mail was sent: the run was played; saved: its record (run 1), its report "
            "mail (unsent, in {out}/outbox/",
        ),
    ],
)
def test_ctrl_c_after_the_table_finished_keeps_the_report_the_mail_and_the_picture(
    tmp_path: Path, moment: str, line: str
) -> None:
    out = tmp_path / "out"
    with slow_server() as (port, taking):
        mail = ["--window-seconds", "0", "--smtp", f"127.0.0.1:{port}"]
        job = Terminal(
            [*JOB, "--out", str(out), *(["--window-seconds", "30"] if moment == "window" else mail)], job_env()
        )
        job.wait_for(lambda: played(out) and (taking.is_set() or any((out / "outbox").glob("*.eml"))))
        job.ctrl_c()
        code = job.finish()
    text = job.text
    assert code == 130, text
    assert "Traceback" not in text and "Outcome:" in text and "Balance graph:" in text, text
    last = text.strip().splitlines()[-1]
    assert last.startswith(line.format(out=out)), text
    [row] = job_rows(out)
    assert row["status"] == "interrupted" and row["note"] == last
    assert len(list((out / "outbox").glob("*.eml"))) == 1
    assert (out / "balance.png").exists() and not (out / LOCK_NAME).exists()
    whole_files(out)


def kill(job: Terminal, number: int) -> None:
    os.kill(job.process.pid, number)


@pytest.mark.parametrize(
    ("moment", "send", "code", "status", "line"),
    [
        ("playing ...", lambda job: kill(job, signal.SIGTERM), 143, "interrupted", "interrupted while playing, after "),
        ("playing ...", Terminal.close, 129, "interrupted", None),  # nothing can be read on a closed terminal
        (
            "Please wait while calculating the optimal base unit",
            lambda job: kill(job, signal.SIGTERM),
            143,
            "done",
            "interrupted during the optimal base-unit search: the run was played; saved: its record (run 1), its "
            "report mail, the balance graph balance.png",
        ),
    ],
    ids=["sigterm-playing", "terminal-closed-playing", "sigterm-advising"],
)
def test_sigterm_and_a_closed_terminal_end_the_job_as_ctrl_c_does(
    tmp_path: Path, moment: str, send, code: int, status: str, line: str | None
) -> None:
    out = tmp_path / "out"
    speed = ["--speed", "30"] if moment == "playing ..." else []
    job = Terminal([*JOB, "--out", str(out), "--no-window", *speed], job_env())
    job.wait_for(lambda: moment in job.text)
    time.sleep(0.3)
    send(job)
    assert job.finish() == code, job.text
    [row] = job_rows(out)
    assert row["status"] == status, row
    assert "Traceback" not in job.text
    if line is not None:
        assert job.text.strip().splitlines()[-1].startswith(line), job.text
        assert row["note"].startswith(line)
    assert not (out / LOCK_NAME).exists()
    whole_files(out)


@pytest.mark.skipif(BASH is None or not Path("/proc/self/environ").exists(), reason="runs the bash launcher")
@pytest.mark.parametrize(("number", "code"), [(signal.SIGTERM, 143), (signal.SIGKILL, -9)], ids=["sigterm", "kill-9"])
def test_a_signal_to_the_launcher_ends_the_job_and_its_virtual_display(tmp_path: Path, number: int, code: int) -> None:
    mark = f"launcher-{number}-{os.getpid()}"
    env = launcher_env(ZORVEX_TEST_MARK=mark)
    env.pop("DISPLAY", None)
    out = tmp_path / "out"
    job = Terminal([BASH, str(ROOT / "scripts" / "run.sh"), "--out", str(out), "--seed", "3", "--speed", "30"], env)
    job.wait_for(lambda: "playing ..." in job.text, timeout=240)
    time.sleep(0.3)
    kill(job, number)
    assert job.finish() == code, job.text
    assert "XIO" not in job.text and "Traceback" not in job.text
    deadline = time.monotonic() + 10
    while marked_processes(mark) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert marked_processes(mark) == [], "the virtual display is ended with the job"
    if number == signal.SIGTERM:
        [row] = job_rows(out)
        assert row["status"] == "interrupted" and not (out / LOCK_NAME).exists()

"""The main job and the advisor under a user's everyday mistakes and the machine's faults: Ctrl-C
from a terminal, a damaged records file, a full disk, a closed pipe, odd text and names. Each ends
with one line and its documented status, and whatever it leaves behind is whole."""

from __future__ import annotations

import email
import email.policy
import errno
import importlib.util
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import time
from contextlib import closing
from pathlib import Path

import pytest
from PIL import Image

import Live_Graph
import mailer
import Zorvex
from desk import console, job_records, money, progress
from desk import play as main_job
from desk.out_lock import LOCK_NAME
from support.platform_files import SYMLINKS
from support.text_stream import Stream
from test_main_job import QUICK, job_rows, restored  # noqa: F401 (the fixture gives the host back)

ROOT = Path(__file__).resolve().parent.parent
BASH = shutil.which("bash")
posix_only = pytest.mark.skipif(sys.platform == "win32" or BASH is None, reason="runs the bash launchers")


def one_error_line(err: str) -> str:
    assert err.startswith("error: ") and err.count("\n") == 1 and "Traceback" not in err, err
    return err.strip()


def error_line_after_advice(err: str) -> str:
    """The one error line, after the advice's progress (the advice still given)."""
    *before, last = err.splitlines()
    assert before and all(line.startswith("  rating base unit ") for line in before), err
    assert last.endswith("; the advice above is given all the same"), last
    return one_error_line(last + "\n")


def whole_files(folder: Path) -> None:
    """What a run leaves is whole: the database passes its check, every mail parses, every picture
    decodes, and no partial file is left."""
    assert not list(folder.rglob("*.part")), "no half-written file"
    if (folder / "records.sqlite3").exists():
        with sqlite3.connect(folder / "records.sqlite3") as db:
            assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    for eml in folder.glob("outbox/*.eml"):
        msg = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        assert msg["To"] and "Final balance:" in msg.get_content()
    if (folder / "balance.png").exists():
        with Image.open(folder / "balance.png") as png:
            png.load()
    assert not (folder / LOCK_NAME).exists()


def launcher_env(**extra: str) -> dict[str, str]:
    """The environment of a user's shell: no sanitizer preload, no test import path."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH", "ZORVEX_CALLER_DIR")}
    env.update(extra)
    return env


def job_env(**extra: str) -> dict[str, str]:
    """For `python -m desk.play` in a child interpreter: the import path the launchers give it."""
    env = {**os.environ, **extra}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "host"), str(ROOT), env.get("PYTHONPATH")]))
    return env


# -- Ctrl-C from a terminal ------------------------------------------------------------------------


def marked_processes(mark: str) -> list[int]:
    found = []
    for environ in Path("/proc").glob("[0-9]*/environ"):
        try:
            if f"ZORVEX_TEST_MARK={mark}".encode() in environ.read_bytes():
                found.append(int(environ.parent.name))
        except OSError:
            continue
    return found


@posix_only
@pytest.mark.skipif(not Path("/proc/self/environ").exists(), reason="finds the virtual display through /proc")
def test_ctrl_c_on_the_virtual_display_reaches_the_job_not_the_display(tmp_path: Path) -> None:
    """As a terminal sends it: SIGINT to the whole process group of run.sh, which started Xvfb."""
    mark = f"ctrl-c-{os.getpid()}"
    env = launcher_env(ZORVEX_TEST_MARK=mark)
    env.pop("DISPLAY", None)
    out = tmp_path / "out"
    job = subprocess.Popen(
        [BASH, str(ROOT / "scripts" / "run.sh"), "--out", str(out), "--seed", "3", "--speed", "30"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
        start_new_session=True,  # its own process group, as a terminal's foreground job
    )
    try:
        assert job.stdout is not None
        for line in job.stdout:
            if "playing ..." in line:
                break
        time.sleep(1)  # a round or two on the table's clock
        os.killpg(job.pid, signal.SIGINT)
        _, err = job.communicate(timeout=120)
    finally:
        if job.poll() is None:
            os.killpg(job.pid, signal.SIGKILL)
    assert job.returncode == 130, err
    assert "XIO" not in err and "Traceback" not in err
    assert err.strip().count("\n") == 0 and err.strip().startswith("interrupted while playing"), err
    [row] = job_rows(out)
    assert row["status"] == "interrupted" and row["note"].startswith("interrupted while playing")
    whole_files(out)
    deadline = time.monotonic() + 10
    while marked_processes(mark) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert marked_processes(mark) == [], "the virtual display is ended with the job"


def test_a_run_whose_job_ended_without_a_word_is_marked_interrupted_by_the_next(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    from desk.job_records import JobRecords, JobSettings

    # The row a job killed while playing leaves behind (its terminal closed: no Ctrl-C, no word).
    settings = JobSettings(3, "ftw", 1, 2, "form", "Orvane_Demo", "Table 1", "USD", 1.0, 1000.0, 100.0, 500.0, 0.0)
    assert JobRecords(tmp_path / "records.sqlite3").begin(settings) == 1
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    first, second = job_rows(tmp_path)
    assert first["status"] == "interrupted" and "ended before it could say how" in first["note"]
    assert second["status"] == "done"


# -- a damaged records file ------------------------------------------------------------------------


def truncated_database(path: Path) -> None:
    with closing(sqlite3.connect(path)) as db, db:
        db.execute("CREATE TABLE t (x)")
        db.executemany("INSERT INTO t VALUES (?)", [("x" * 500,)] * 200)
    data = path.read_bytes()
    path.write_bytes(data[:100] + b"\xff" * 4000 + data[4100:])


@pytest.mark.parametrize(
    ("make", "replay"),
    [
        (lambda p: p.write_text("these are my notes, not a database\n"), False),
        (lambda p: p.write_text("these are my notes, not a database\n"), True),
        (truncated_database, False),
    ],
    ids=["not-a-database", "not-a-database-replay", "damaged-pages"],
)
def test_a_damaged_records_file_is_named_and_set_aside_never_written(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], make, replay: bool
) -> None:
    path = tmp_path / "records.sqlite3"
    make(path)
    before = path.read_bytes()
    argv = ["--speed", "0", "--window-seconds", "0", "--out", str(tmp_path)]
    argv += ["--replay", "1"] if replay else ["--seed", "3"]
    assert main_job.main(argv) == 2
    line = one_error_line(capsys.readouterr().err)
    [aside] = tmp_path.glob("records.sqlite3.damaged-*")
    assert re.fullmatch(r"records\.sqlite3\.damaged-\d{8}-\d{6}", aside.name), "the name the README gives"
    assert f"the records file {path} is damaged (" in line and f"set aside, untouched, as {aside.name}" in line
    assert line.endswith("nothing was played") and ("--replay 1: run 1 cannot be read" in line) is replay
    assert aside.read_bytes() == before and not path.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == [aside.name]
    if make is truncated_database:  # the next run starts a new records file, the damaged one stays as it is
        assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
        assert aside.read_bytes() == before and [r["status"] for r in job_rows(tmp_path)] == ["done"]


@pytest.mark.parametrize(
    ("table", "missing"),
    [("runs (id INTEGER PRIMARY KEY, note TEXT)", "runs"), ("job_runs (id INTEGER, started_at TEXT)", "job_runs")],
    ids=["runs", "job_runs"],
)
def test_a_records_file_of_another_layout_is_refused_before_play_and_left_as_it_is(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], table: str, missing: str
) -> None:
    path = tmp_path / "records.sqlite3"
    with closing(sqlite3.connect(path)) as db, db:
        db.execute(f"CREATE TABLE {table}")
    before = path.read_bytes()
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 2
    line = one_error_line(capsys.readouterr().err)
    assert line.startswith(f"error: the records file {path} is not one the job can add to (its table {missing} is ")
    assert line.endswith("; it is left as it is; give another --out; nothing was played")
    assert path.read_bytes() == before and not (tmp_path / "balance.png").exists()


@pytest.mark.parametrize("released", [True, False], ids=["released", "held"])
def test_a_locked_records_file_is_waited_for_and_never_called_damaged(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, released: bool
) -> None:
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    path = tmp_path / "records.sqlite3"
    before = path.read_bytes()
    capsys.readouterr()
    monkeypatch.setattr(job_records, "LOCKED_WAIT", 1.0)
    other = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
    other.execute("BEGIN EXCLUSIVE")  # another program writing the records
    freeing = threading.Timer(0.5, other.rollback)
    quick_check = job_records._quick_check

    def check(path: Path, timeout: float) -> str:
        # Let go half a second into the job's wait, however long the job took to get there (under
        # Wine beside the other stages, more than half a second).
        if released and timeout == job_records.LOCKED_WAIT:
            freeing.start()
        return quick_check(path, timeout)

    monkeypatch.setattr(job_records, "_quick_check", check)
    try:
        code = main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"])
    finally:
        freeing.cancel()
        if freeing.ident is not None:
            freeing.join()
        other.rollback()
        other.close()
    err = capsys.readouterr().err
    assert err.startswith(f"the records file {path} is locked by another program; waiting up to 1 s for it ...\n")
    assert not list(tmp_path.glob("*.damaged-*")) and "damaged" not in err
    if released:
        assert code == 0 and [r["status"] for r in job_rows(tmp_path)] == ["done", "done"]
    else:
        assert code == 2 and path.read_bytes() == before
        line = one_error_line(err.split("\n", 1)[1])
        assert line.startswith(f"error: the records file {path} stayed locked by another program for 1 s (")
        assert line.endswith("; it is left as it is; end that program, or try again; nothing was played")


# -- files the job does not own ---------------------------------------------------------------------


def test_an_outbox_that_is_not_a_folder_is_refused_before_play_and_left_as_it_is(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    (tmp_path / "outbox").write_text("my notes")
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 2
    line = one_error_line(capsys.readouterr().err)
    assert line == (
        f"error: --out {tmp_path}: {tmp_path / 'outbox'} is not a folder, so the report mail would have nowhere to "
        "go; it is left as it is; move it away; nothing was played"
    )
    assert (tmp_path / "outbox").read_text() == "my notes" and not (tmp_path / "records.sqlite3").exists()


def test_a_run_refused_by_its_records_keeps_the_previous_runs_picture(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    picture = (tmp_path / "balance.png").read_bytes()
    capsys.readouterr()

    def read_only(self: object, settings: object) -> int:
        raise sqlite3.OperationalError("attempt to write a readonly database")

    monkeypatch.setattr(job_records.JobRecords, "begin", read_only)
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 1
    assert "nothing was played" in one_error_line(capsys.readouterr().err)
    assert (tmp_path / "balance.png").read_bytes() == picture


# -- a full disk -----------------------------------------------------------------------------------


@pytest.fixture
def full_records(monkeypatch: pytest.MonkeyPatch):
    """The records database cannot grow from now on: SQLite's page limit gives the same "database
    or disk is full" as a full disk, without mounting one."""

    def fill() -> None:
        real = sqlite3.connect

        def connect(*args: object, **kwargs: object) -> sqlite3.Connection:
            conn = real(*args, **kwargs)  # type: ignore[arg-type]
            conn.execute("PRAGMA max_page_count = 1")  # never below the pages the file has
            return conn

        monkeypatch.setattr(sqlite3, "connect", connect)

    return fill


def test_records_on_a_full_disk_before_the_run_leave_no_empty_file(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], full_records
) -> None:
    full_records()
    assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 1
    line = one_error_line(capsys.readouterr().err)
    assert line == (
        f"error: the records {tmp_path / 'records.sqlite3'} cannot be written (database or disk is full); "
        "nothing was played"
    )
    assert sorted(p.name for p in tmp_path.iterdir()) == [], "no 0-byte records file"


def test_records_filling_up_during_the_run_fail_it_with_the_reason(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], full_records, monkeypatch: pytest.MonkeyPatch
) -> None:
    from desk import job_records

    real_begin = job_records.JobRecords.begin

    def begin_then_full(self: job_records.JobRecords, settings: object) -> int:
        run_id = real_begin(self, settings)  # type: ignore[arg-type]
        full_records()  # the disk fills up as the run starts: the host's lists find no room
        return run_id

    monkeypatch.setattr(job_records.JobRecords, "begin", begin_then_full)
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 1
    line = one_error_line(capsys.readouterr().err)
    assert line.startswith(
        "error: the run was played, but its record could not be saved (OperationalError: database or disk is full)"
    )
    whole_files(tmp_path)
    [row] = job_rows(tmp_path)
    assert row["status"] == "failed"
    assert not (tmp_path / "balance.png").exists() and list(tmp_path.glob("outbox/*")) == []


def no_space(monkeypatch: pytest.MonkeyPatch, target: object, name: str, error_number: int = errno.ENOSPC) -> None:
    """`target.name(..., path_or_file, ...)` writes a part of its file, then the disk is full."""

    def write_half(self_or_msg: object, place: object, *args: object, **kwargs: object) -> None:
        Path(place).write_bytes(b"\x89PNG\r\n\x1a\n half")  # type: ignore[arg-type]
        raise OSError(error_number, os.strerror(error_number), str(place))

    monkeypatch.setattr(target, name, write_half)


def test_a_balance_graph_that_cannot_be_written_leaves_no_part_and_fails_the_run_saved(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    no_space(monkeypatch, Image.Image, "save")
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 1
    captured = capsys.readouterr()
    line = error_line_after_advice(captured.err)
    assert line.startswith(f"error: the balance graph {tmp_path / 'balance.png'} could not be written")
    assert "(No space left on device); the run was played and saved: its record (run 1), its report mail" in line
    assert "Outcome:" in captured.out and "Optimal base unit:" in captured.out
    whole_files(tmp_path)
    assert not (tmp_path / "balance.png").exists()
    [row] = job_rows(tmp_path)
    assert row["status"] == "failed" and row["note"] == line.removeprefix("error: ") and row["stop_reason"] == "goal"
    assert len(list(tmp_path.glob("outbox/*.eml"))) == 1


def test_a_mail_the_disk_cannot_hold_is_not_left_half_written(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    class FullFile:
        def __init__(self, file) -> None:
            self.file = file

        def __enter__(self):
            return self

        def __exit__(self, *exc: object) -> None:
            self.file.close()

        def write(self, data: bytes) -> int:
            self.file.write(data[: len(data) // 2])
            self.file.flush()
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    real_open = open
    monkeypatch.setattr(mailer, "open", lambda path, mode: FullFile(real_open(path, mode)), raising=False)
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 1
    line = one_error_line(capsys.readouterr().err)
    assert "the run failed after its record was saved (OSError: [Errno 28] No space left on device)" in line
    assert list(tmp_path.glob("outbox/*")) == []
    whole_files(tmp_path)
    [row] = job_rows(tmp_path)
    assert row["status"] == "failed" and "No space left on device" in row["note"]


# -- refused before anything is played -------------------------------------------------------------

REFUSED = [
    (["--seed", "123456789012345678901234567890"], "argument --seed: 123456789012345678901234567890 is not a seed"),
    (["--seed", "-1"], "argument --seed: -1 is not a seed from 0 to 9223372036854775807"),
    (["--out", ""], "--out is empty; give one, such as --out out/main_job"),
    (["--out", "  "], "--out is empty; give one, such as --out out/main_job"),
    (
        ["--to-addr", "jöe@exämple.org"],
        "--to-addr 'jöe@exämple.org' is not an e-mail address a mail server can carry; give name@domain in ASCII",
    ),
    (["--from-addr", "me@exa mple.org"], "--from-addr 'me@exa mple.org' is not an e-mail address"),
    (["--casino", ""], "--casino '': no casino ''; the host knows Orvane_Demo, Stake_us"),
    (["--casino", "stake_us"], "no casino 'stake_us' (did you mean 'Stake_us'? names are matched exactly)"),
    (["--casino", "Café Royal ♠"], "--casino 'Café Royal ♠': no casino"),
    (["--table", "Table 9"], "--table 'Table 9': Orvane_Demo has no table 'Table 9'; its tables: Table 1"),
]


@pytest.mark.parametrize(("args", "message"), REFUSED, ids=[" ".join(a) or "empty" for a, _ in REFUSED])
def test_mistakes_are_refused_in_one_line_before_anything_is_played(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], args: list[str], message: str
) -> None:
    argv = [*QUICK, *args] if "--out" in args else [*QUICK, "--out", str(tmp_path / "out"), *args]
    assert main_job.main(argv) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and message in one_error_line(captured.err)
    assert not (tmp_path / "out").exists() and not (ROOT / "records.sqlite3").exists()


def test_addresses_follow_one_rule_that_a_server_without_smtputf8_carries() -> None:
    good = ["player@example.com", "a.b+c_d-e@mail.example.org", "Jöe Bloggs <joe@example.com>", "x@localhost"]
    bad = ["jöe@example.org", "joe@exämple.org", "joe@@example.org", "joe@.example.org", "joe@example..org", "a b@c.d"]
    assert [mailer.is_address(a) for a in good] == [True] * len(good)
    assert [mailer.is_address(a) for a in bad] == [False] * len(bad)


# Every character on which a line can end; a header holding one is refused only when the mail is composed.
LINE_BREAKS = "\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029"
# A value and the one address a mail to it goes to; None: refused.
ONE_ADDRESS = [
    ("Player <player@example.com>,Other <other@evil.example>", None),
    ("Player <player@example.com>; other@evil.example", None),
    ("alice@example.com <bob@evil.com>", None),  # checked as one, mailed to the other
    ("<player@example.com> other@evil.example", None),  # the second dropped quietly
    ("Player <player@example.com> <other@evil.example>", None),
    ('"Other <other@evil.example>" <player@example.com>', "player@example.com"),  # a quoted name is a name
    ("Jöe Bloggs <joe@example.com>", "joe@example.com"),
    *[(f"Pl{c}ayer <player@example.com>", None) for c in LINE_BREAKS],
]


@pytest.mark.parametrize(("value", "address"), ONE_ADDRESS, ids=[ascii(v) for v, _ in ONE_ADDRESS])
def test_an_address_names_exactly_the_one_recipient_it_was_checked_as(value: str, address: str | None) -> None:
    assert mailer.the_address(value) == address
    if address is not None:
        report = mailer.Report("c", "t", value, "Won", "USD", 1, 100, 120, 20, "0:00:01", "Raise the Zorvex")
        msg = mailer.compose(report, value)
        assert [a.addr_spec for a in msg["To"].addresses] == [address] == [a.addr_spec for a in msg["From"].addresses]


@pytest.mark.parametrize("value", ["a@example.com, b@example.com", "Pl\x0bayer <player@example.com>"], ids=ascii)
@pytest.mark.parametrize("given", ["--to-addr", "--from-addr", "ZORVEX_FROM_ADDR"])
def test_a_list_or_a_line_break_in_an_address_is_refused_before_play(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, given: str, value: str
) -> None:
    if given.startswith("--"):
        args = [given, value]
    else:
        args = []
        monkeypatch.setenv(given, value)
    assert main_job.main([*QUICK, "--out", str(tmp_path / "out"), *args]) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and "is not an e-mail address" in one_error_line(captured.err)
    assert not (tmp_path / "out").exists()


@posix_only
@pytest.mark.parametrize(
    ("script", "option", "made", "message"),
    [
        ("run.sh", "--out", "a-file", "--out {place} is a file; give a folder"),
        ("advise.sh", "--chart", "a-folder", "--chart {place} is a folder; give the PNG file to write"),
    ],
)
def test_the_launchers_resolve_paths_against_the_callers_folder(
    tmp_path: Path, script: str, option: str, made: str, message: str
) -> None:
    place = tmp_path / made
    place.mkdir() if made == "a-folder" else place.write_text("")
    done = subprocess.run(
        [BASH, str(ROOT / "scripts" / script), option, made],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        env=launcher_env(),
        timeout=120,
    )
    assert done.returncode == 2 and message.format(place=place) in one_error_line(done.stderr)


def test_a_relative_out_lands_in_the_folder_it_was_typed_in(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("ZORVEX_CALLER_DIR", str(tmp_path))
    assert main_job.main([*QUICK, "--out", "runs", "--no-window"]) == 0
    assert f"Records:        {tmp_path / 'runs' / 'records.sqlite3'}" in capsys.readouterr().out
    whole_files(tmp_path / "runs")


# -- what the player reads -------------------------------------------------------------------------


def test_text_the_terminal_cannot_show_is_escaped_not_fatal(tmp_path: Path) -> None:
    out = tmp_path / "Café ♠"
    done = subprocess.run(
        [sys.executable, "-m", "desk.play", *QUICK, "--no-window", "--out", str(out)],
        capture_output=True,
        env=job_env(PYTHONIOENCODING="ascii"),
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert b"Caf\\xe9 \\u2660" in done.stdout and b"Traceback" not in done.stderr
    whole_files(out)


@pytest.mark.parametrize(
    ("command", "args"),
    [
        ("desk.play", [*QUICK, "--no-window"]),
        ("desk.advise", ["--seed", "1", "--no-estimate", "--base-units", "1", "2"]),
    ],
    ids=["main-job", "advisor"],
)
def test_a_closed_pipe_ends_the_printing_not_the_saving(tmp_path: Path, command: str, args: list[str]) -> None:
    place = ["--out", str(tmp_path)] if command == "desk.play" else ["--chart", str(tmp_path / "odds.png")]
    child = subprocess.Popen(
        [sys.executable, "-m", command, *args, *place],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=job_env(),
    )
    assert child.stdout is not None and child.stderr is not None
    child.stdout.readline()
    child.stdout.close()  # as `| head -n 1` does
    err = child.stderr.read().decode()
    assert child.wait(timeout=300) == 1
    line = one_error_line(err.splitlines()[-1] + "\n")
    assert line.startswith("error: standard output was closed before")
    assert "BrokenPipeError" not in err and "Traceback" not in err
    if command == "desk.play":
        assert line.endswith("its record (run 1), its report mail, the balance graph balance.png")
        [row] = job_rows(tmp_path)
        assert row["status"] == "done" and row["note"] == line.removeprefix("error: ")
        assert (tmp_path / "balance.png").exists()
        whole_files(tmp_path)
    else:
        with Image.open(tmp_path / "odds.png") as png:
            png.load()


@pytest.mark.parametrize(
    ("amount", "text"),
    [
        (1234567.0, "1234567"),
        (1234690.45, "1234690.45"),
        (123.45, "123.45"),
        (1e16, "10000000000000000"),
        (0.1 + 0.2, "0.30000000000000004"),  # as the module counts it, no digit dropped
        (2, "2"),
        (-0.0, "0"),
    ],
)
def test_money_shows_every_digit_and_no_exponent(amount: float, text: str) -> None:
    numpy = pytest.importorskip("numpy")
    assert money.money(amount) == text == money.money(numpy.float64(amount))  # the exact odds' floats
    assert Live_Graph._money(amount) == text


@pytest.mark.parametrize(
    ("value", "step", "text"),
    [(0.30000000000000004, 0.1, "0.3"), (1250000.0000001, 250000, "1250000"), (7.5, 2.5, "7.5")],
)
def test_ticks_are_plain_numbers_of_the_steps_decimals(value: float, step: float, text: str) -> None:
    assert money.tick(value, step) == text == Live_Graph._tick(value, step)


def test_large_amounts_are_reported_and_recorded_with_all_their_digits(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    args = ["--balance", "1234567", "--goal", "123.45", "--max-loss", "1000", "--no-window", "--out", str(tmp_path)]
    assert main_job.main([*QUICK, *args]) == 0
    out = capsys.readouterr().out
    assert "bankroll 1234567 USD, goal 123.45 USD, loss limit 1000 USD" in out
    stopped = next(line for line in out.splitlines() if "Stopped:" in line)
    assert "(start 1234567 USD " in stopped
    assert "is at least 1234690.45 USD " in stopped or "less the limit 1000 USD" in stopped
    assert not re.search(r"\de[+-]\d", out), "no exponent anywhere in the report"
    [row] = job_rows(tmp_path)
    assert "start 1234567 " in row["stop_detail"] and not re.search(r"\de[+-]\d", row["stop_detail"])


# -- progress --------------------------------------------------------------------------------------


def test_progress_is_a_bar_on_a_terminal_and_plain_lines_elsewhere() -> None:
    for tty in (True, False):
        stream = Stream(tty)
        shown = progress.Progress(2, "rating base unit", stream)  # type: ignore[arg-type]
        shown.item("1 USD")
        shown.item("2 USD")
        shown.end()
        if tty:
            assert stream.text.startswith("\r[........................] 1 of 2: rating base unit 1 USD ...")
            assert "\r[############............] 2 of 2: rating base unit 2 USD ..." in stream.text
            assert "\n" not in stream.text and stream.text.endswith("\r")
        else:
            assert stream.text == "  rating base unit 1 USD (1 of 2) ...\n  rating base unit 2 USD (2 of 2) ...\n"


def test_the_base_unit_search_shows_each_candidate_as_it_is_rated(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    estimate = Zorvex.Zorvex_Percentage
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    out, err = capsys.readouterr()
    units = ["0.1", "0.2", "0.5", "1", "2", "5"]
    # One line per candidate as it begins; a slow build adds lines of its runs so far between them.
    begun = [
        m[1]
        for line in err.splitlines()
        if (m := re.fullmatch(r"  rating base unit (\S+) USD .*\(\d of 6\) \.\.\.", line))
    ]
    assert begun == units
    assert "  rating base unit 0.1 USD (10,000 simulated runs) (1 of 6) ..." in err
    assert "Optimal base unit:" in out
    assert Zorvex.Zorvex_Percentage is estimate, "the module's own estimate is given back"


@posix_only
def test_the_build_check_sees_every_input_of_the_build(tmp_path: Path) -> None:
    tree = tmp_path / "tree"
    for name in ("zorvex/a.cpp", "installer/b.cpp", "common/c.hpp", "stubs/s.pyi"):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_text("1")
    for name in ("CMakeLists.txt", "pyproject.toml", "README.md", "LICENSE", "docs/wheel-description.md"):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_text("1")
    script = f'source "{ROOT}/scripts/env.sh"; ROOT="{tree}"; build_inputs'

    def inputs(**env: str) -> str:
        done = subprocess.run([BASH, "-c", script], capture_output=True, text=True, env=launcher_env(**env), check=True)
        return done.stdout

    seen = {inputs()}
    for name in ("zorvex/a.cpp", "installer/b.cpp", "common/c.hpp", "CMakeLists.txt", "pyproject.toml"):
        (tree / name).write_text("2")
        seen.add(inputs())
    (tree / "zorvex" / "new.cpp").write_text("")
    seen.add(inputs())
    fake = tmp_path / "fake-c++"
    fake.write_text("#!/bin/sh\necho fake compiler 1.0\n")
    fake.chmod(0o755)
    seen.add(inputs(CXX=str(fake)))
    assert len(seen) == 8, "every change is a new build"
    assert inputs() == inputs(), "and nothing changed is the same"
    before = inputs()
    for name in ("README.md", "docs/wheel-description.md"):  # texts for readers, of no module
        (tree / name).write_text("2")
    assert inputs() == before


# -- the advisor -----------------------------------------------------------------------------------

needs_scipy = pytest.mark.skipif(
    importlib.util.find_spec("scipy") is None, reason="the exact odds solve with scipy, which this interpreter lacks"
)


def advise_run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    from desk import advise

    code = advise.main(list(argv))
    out, err = capsys.readouterr()
    return code, out, err


@needs_scipy
def test_the_advisor_refuses_a_display_it_cannot_open(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    if sys.platform == "win32":
        pytest.skip("Windows has no X display to get wrong")
    monkeypatch.setenv("DISPLAY", ":4321")
    code, out, err = advise_run(capsys, "--no-chart", "--seed", "1")
    assert code == 2 and out == ""
    assert one_error_line(err).startswith("error: cannot open the display ':4321'")
    assert "unset DISPLAY so that bash scripts/advise.sh starts a virtual one" in err


@needs_scipy
@pytest.mark.parametrize(
    ("chart", "message"),
    [
        ("{tmp}", "--chart {tmp} is a folder; give the PNG file to write"),
        ("{png}", "--chart {png}: {file} is a file, so the folder cannot be made"),
        ("", "--chart is empty"),
        ("{file}", "--chart {file}: that file is not a chart these tools drew, so it is left as it is; give another"),
        ("{new}", "--risk-chart {risk}: that file is not a chart these tools drew"),
    ],
    ids=["folder", "below-a-file", "empty", "not-a-chart", "beside-it-not-a-chart"],
)
def test_a_chart_that_cannot_be_written_is_refused_before_any_work(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, chart: str, message: str
) -> None:
    def never(*args: object) -> None:
        raise AssertionError("nothing is worked out")

    from desk import advise

    monkeypatch.setattr(advise, "advise", never)
    (tmp_path / "file").write_text("")
    (tmp_path / "final_balances.png").write_text("my records")
    names = {"tmp": tmp_path, "file": tmp_path / "file", "png": tmp_path / "file" / "odds.png"}
    names |= {"new": tmp_path / "new.png", "risk": tmp_path / "final_balances.png"}
    code, out, err = advise_run(capsys, "--chart", chart.format(**names))
    assert code == 2 and out == "" and message.format(**names) in one_error_line(err)
    assert (tmp_path / "file").read_text() == "" and (tmp_path / "final_balances.png").read_text() == "my records"


def test_a_picture_of_these_tools_is_told_apart_without_pillow(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    from PIL import Image

    from desk.png_mark import drawn_here, marked

    Image.new("RGB", (4, 4)).save(tmp_path / "ours.png", pnginfo=marked())
    Image.new("RGB", (4, 4)).save(tmp_path / "theirs.png")
    ours = (tmp_path / "ours.png").read_bytes()
    at = ours.index(b"Software\0Zorvex desk")
    (tmp_path / "bad-sum.png").write_bytes(ours[: at + 21] + bytes([ours[at + 21] ^ 1]) + ours[at + 22 :])
    (tmp_path / "cut.png").write_bytes(ours[: at + 4])
    (tmp_path / "text.png").write_bytes(b"Software\0Zorvex desk")
    # The launchers check the command line with an interpreter that may have no Pillow.
    monkeypatch.setitem(sys.modules, "PIL", None)
    names = ["ours", "theirs", "bad-sum", "cut", "text"]
    assert [drawn_here(tmp_path / f"{n}.png") for n in names] == [True, False, False, False, False]
    assert drawn_here(tmp_path) is False and drawn_here(tmp_path / "none.png") is False


@needs_scipy
def test_a_chart_is_drawn_again_over_its_own_and_over_another_file_only_with_force(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    chart, risk = tmp_path / "odds.png", tmp_path / "final_balances.png"
    quick = ["--json", "--no-estimate", "--no-spins", "--base-units", "1", "--chart", str(chart)]
    for _ in range(2):
        code, _, err = advise_run(capsys, *quick)
        assert code == 0, err
    chart.write_text("my notes")
    assert advise_run(capsys, *quick)[0] == 2 and chart.read_text() == "my notes"
    assert advise_run(capsys, *quick, "--force")[0] == 0
    for png in (chart, risk):
        with Image.open(png) as img:
            assert img.format == "PNG"


def test_the_check_before_the_build_refuses_a_foreign_chart_without_pillow(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    """advise.sh checks the command line with an interpreter that may lack Pillow: that check
    already tells a file of the player's from a chart, and refuses it as the advisor does."""
    chart = tmp_path / "odds.png"
    chart.write_text("my notes")
    with monkeypatch.context() as without_pillow:
        without_pillow.setitem(sys.modules, "PIL", None)  # its import fails, as it does there
        without_pillow.setenv("ZORVEX_CHECK_ONLY", "1")
        code, _, err = advise_run(capsys, "--no-estimate", "--base-units", "1", "--chart", str(chart))
        assert code == 2 and "that file is not a chart these tools drew" in err
    code, _, err = advise_run(capsys, "--no-estimate", "--base-units", "1", "--chart", str(chart))
    assert code == 2 and "that file is not a chart these tools drew" in err and chart.read_text() == "my notes"


@needs_scipy
@pytest.mark.parametrize("error_number", [errno.ENOSPC, errno.EACCES], ids=["full-disk", "read-only"])
def test_a_chart_whose_write_fails_leaves_no_file_and_says_so(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, error_number: int
) -> None:
    no_space(monkeypatch, Image.Image, "save", error_number)
    chart = tmp_path / "odds.png"
    code, out, err = advise_run(capsys, "--json", "--no-estimate", "--base-units", "1", "--chart", str(chart))
    assert code == 1 and json.loads(out)
    line = one_error_line(err.splitlines()[-1] + "\n")
    assert (
        line == f"error: the chart {chart} could not be written ({os.strerror(error_number)}); the answer above stands"
    )
    assert list(tmp_path.iterdir()) == []


@needs_scipy
def test_ctrl_c_during_the_estimates_is_one_line(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    def interrupted(*args: object) -> float:
        raise KeyboardInterrupt

    monkeypatch.setattr(Zorvex, "Zorvex_Percentage", interrupted)
    code, out, err = advise_run(capsys, "--seed", "1", "--base-units", "1", "--chart", str(tmp_path / "odds.png"))
    assert code == 130 and out == "" and "Traceback" not in err
    from desk import advise

    assert err.splitlines()[-1] == advise.INTERRUPTED
    assert list(tmp_path.iterdir()) == []


@needs_scipy
def test_json_objects_carry_the_seed_that_reproduces_them(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, _ = advise_run(capsys, "--json", "--no-chart", "--base-units", "1", "2")
    rows = json.loads(out)
    assert code == 0 and len({r["seed"] for r in rows}) == 1 and isinstance(rows[0]["seed"], int)
    again = json.loads(
        advise_run(capsys, "--json", "--no-chart", "--base-units", "1", "2", "--seed", str(rows[0]["seed"]))[1]
    )
    assert again == rows


@needs_scipy
@pytest.mark.parametrize("given", [None, ["1", "5"]], ids=["table's-units", "base-units"])
def test_a_unit_whose_first_stake_is_over_the_loss_limit_is_marked_apart_from_fits(
    capsys: pytest.CaptureFixture[str], given: list[str] | None
) -> None:
    units = ["--base-units", *given] if given else []
    code, out, err = advise_run(capsys, "--json", "--no-chart", "--seed", "1", "--max-loss", "50", *units)
    assert code == 0, err
    rows = {r["base_unit"]: r for r in json.loads(out)}
    assert rows[5]["fits"] is True and rows[5]["pays_first_stake"] is False  # 100 over the limit of 50
    assert rows[1]["fits"] is True and rows[1]["pays_first_stake"] is True
    code, out, _ = advise_run(capsys, "--no-chart", "--seed", "1", "--max-loss", "50", *units)
    line_5 = next(line for line in out.splitlines() if line.split()[:1] == ["5"])
    assert "first stake over the loss limit" in line_5
    assert "Base unit 5: its first stake of 100 USD is over the loss limit of 50, so a run with it lays no bet" in out


@needs_scipy
def test_the_advisor_refuses_names_the_host_does_not_know(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, err = advise_run(capsys, "--no-chart", "--casino", "stake_us")
    assert code == 2 and out == "" and "did you mean 'Stake_us'?" in one_error_line(err)


def test_console_drops_writes_once_the_reader_is_gone() -> None:
    class Gone:
        def write(self, text: str) -> int:
            raise BrokenPipeError(errno.EPIPE, "Broken pipe")

        def flush(self) -> None:
            raise BrokenPipeError(errno.EPIPE, "Broken pipe")

        def fileno(self) -> int:
            raise OSError("no descriptor")

    shown = console.Console(Gone())  # type: ignore[arg-type]
    assert shown.write("report\n") == 7 and shown.closed_pipe
    shown.flush()
    assert shown.write("more\n") == 5


# -- links planted at the names the tools write ----------------------------------------------------

# Where the tools write under a fixed name, relative to the folder they write into, and what the
# run answers with a link to another account's file planted there: its exit status, its line.
PLANTED = [
    ("job", "appdata/Nimbora_Roulette/form_data.txt", 0, None),
    ("job", "balance.png", 0, None),
    ("job", "balance.png.part", 0, None),
    ("job", LOCK_NAME, 2, "is a symbolic link, which the job does not follow; remove the link, or give another --out"),
    (
        "advisor",
        "odds.png",
        2,
        "is not a chart these tools drew, so it is left as it is; give another --chart, or --force to write over it",
    ),
    ("advisor --force", "odds.png", 0, None),
    ("advisor", "odds.png.part", 0, None),
    ("advisor", "final_balances.png.part", 0, None),
    ("server", "Nimbora_Roulette/form_data.txt", None, None),
]


@pytest.mark.skipif(not SYMLINKS, reason="this process cannot make a symbolic link and read through it")
@pytest.mark.parametrize(("tool", "name", "code", "line"), PLANTED, ids=[f"{t}-{n}" for t, n, _, _ in PLANTED])
def test_a_link_planted_at_a_fixed_name_leaves_its_target_as_it_was(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], tool: str, name: str, code: int | None, line: str | None
) -> None:
    if tool.startswith("advisor") and importlib.util.find_spec("scipy") is None:
        pytest.skip("the exact odds solve with scipy, which this interpreter lacks")
    victim = tmp_path / "victim.txt"
    victim.write_text("another account's file\n")
    folder = tmp_path / "shared"
    link = folder / name
    link.parent.mkdir(parents=True)
    link.symlink_to(victim)
    if tool == "job":
        got = main_job.main([*QUICK, "--settings-from", "form", "--no-window", "--out", str(folder)])
        err = capsys.readouterr().err
    elif tool.startswith("advisor"):
        chart = ["--chart", str(folder / "odds.png"), *tool.split()[1:]]
        got, _, err = advise_run(capsys, "--json", "--no-estimate", "--base-units", "1", *chart)
    else:
        from web.server import store_form

        store_form({"Zorvex_dozen_bet": "Zorvex Static Dozen"}, link)
        got, err = None, ""
    assert victim.read_text() == "another account's file\n"
    assert got == code
    if line is not None:
        assert one_error_line(err).endswith(line)
        assert link.is_symlink()
    elif not name.endswith(".part"):  # the tool's own file took the link's place
        assert link.is_file() and not link.is_symlink()


def test_a_mail_that_cannot_be_kept_says_where_it_was_to_be_kept(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    def refused(path: object, mode: str) -> object:
        raise PermissionError(13, "Permission denied", str(path))

    out = tmp_path / "out"
    monkeypatch.setattr(mailer, "open", refused, raising=False)
    assert main_job.main([*QUICK, "--no-window", "--out", str(out)]) == 1
    captured = capsys.readouterr()
    assert f"Report mail:    not sent, nor kept in {out / 'outbox'}\n" in captured.out and "None" not in captured.out
    assert repr(str(out / "outbox"))[:-1] in one_error_line(captured.err)  # the file it tried, as the error names it

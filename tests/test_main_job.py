"""The main job, as scripts/run.sh starts it: a live run on the simulated table, its report, the
advice for the same settings and the balance graph, all into the folder it is given; settings
that cannot work refused before anything is played; nothing lost when something fails."""

from __future__ import annotations

import email
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from decimal import Decimal
from pathlib import Path

import pytest
from PIL import Image

import casino_table
import Live_Graph
import Orvane
import Percentages
import Zorvex
from desk import estimate_lines, out_lock
from desk import options as job_options
from desk import play as main_job
from desk.stop_reason import Stop, stop_reason
from desk.twins import STATIC
from support.live_support import LiveHost, smtp_server_on
from support.platform_files import ENCODING, NEEDS_UNDECODABLE, UNDECODABLE

ROOT = Path(__file__).resolve().parent.parent

QUICK = ["--seed", "3", "--speed", "0", "--window-seconds", "0"]


@pytest.fixture(autouse=True)
def restored(monkeypatch: pytest.MonkeyPatch) -> None:
    """The job configures the host and the module for the process: give everything back after."""
    monkeypatch.setattr(Zorvex, "time", Zorvex.time)
    monkeypatch.setattr(Orvane, "settings", Orvane.settings)
    monkeypatch.setattr(Live_Graph, "UNATTENDED_CLOSE_AFTER", Live_Graph.UNATTENDED_CLOSE_AFTER)
    monkeypatch.setattr(Live_Graph, "shown", Live_Graph.shown)
    monkeypatch.setenv("APPDATA", "unused")
    monkeypatch.delenv("ZORVEX_FROM_ADDR", raising=False)
    monkeypatch.delenv("ZORVEX_CHECK_ONLY", raising=False)


def dead_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]  # nothing listens there once the probe is closed


def job_rows(folder: Path) -> list[dict]:
    with sqlite3.connect(folder / "records.sqlite3") as db:
        db.row_factory = sqlite3.Row
        assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        return [dict(r) for r in db.execute("SELECT * FROM job_runs ORDER BY id")]


@pytest.mark.parametrize(
    "extra",
    [
        [],
        [
            "--mode",
            "static",
            "--dozens",
            "3",
            "1",
            "--settings-from",
            "call",
            "--casino",
            "Stake_us",
            "--base-unit",
            "0.5",
        ],
    ],
)
def test_the_job_plays_reports_advises_and_draws(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], extra: list[str]
) -> None:
    code = main_job.main([*QUICK, "--out", str(tmp_path), *extra])
    out = capsys.readouterr().out
    assert code == 0, out
    for line in (
        "Outcome:",
        "Final balance:",
        "Spins:",
        "Run time:",
        "Records:",
        "Report mail:",
        "Success estimate:",
        "Exact chance:",
        "Live chance:",
        "Optimal base unit:",
        "  Its exact chance: ",
        "Balance graph:",
    ):
        assert line in out
    with sqlite3.connect(tmp_path / "records.sqlite3") as db:
        [(outcome, final, run_id)] = db.execute("SELECT outcome, final_balance, run_id FROM runs").fetchall()
        list_ids = [r for (r,) in db.execute("SELECT run_id FROM saved_lists")]
    [job] = job_rows(tmp_path)
    assert job["id"] == run_id == 1 and list_ids == [1, 1] and job["status"] == "done"
    assert f"Outcome:        {outcome}" in out and f"Final balance:  {final} " in out
    [eml] = (tmp_path / "outbox").glob("*.eml")
    assert email.message_from_bytes(eml.read_bytes())["From"] == job_options.DEFAULT_SENDER
    with Image.open(tmp_path / "balance.png") as png:
        assert png.format == "PNG" and png.size == (1200, 640)
    if not extra:
        assert (tmp_path / "appdata" / "Nimbora_Roulette" / "form_data.txt").read_bytes() == b""
    assert not (tmp_path / out_lock.LOCK_NAME).exists(), "the lock is given back"
    assert Live_Graph._open == []


# -- refused before anything is played ----------------------------------------------------------------

MISTAKES = [
    (["--max-loss", "2000", "--balance", "1000"], "--max-loss 2000 USD is more than the bankroll --balance 1000"),
    (["--balance", "10"], "--balance 10 USD cannot pay the first stake of 20 USD"),
    (["--max-loss", "10"], "less than the first stake of 20 USD: nothing would be played"),
    (["--goal", "0"], "--goal 0: the profit to aim for must be more than 0"),
    (["--goal", "-5"], "--goal -5: the profit"),
    (["--max-loss", "0"], "--max-loss 0: the loss limit must be more than 0"),
    (["--base-unit", "0"], "--base-unit 0 is not more than 0"),
    (["--speed", "nan"], "argument --speed: 'nan' is not a finite number"),
    (["--balance", "nan"], "argument --balance: 'nan' is not a finite number"),
    (["--goal", "inf"], "argument --goal: 'inf' is not a finite number"),
    (["--base-unit", "abc"], "argument --base-unit: 'abc' is not a number"),
    (["--speed=-1"], "argument --speed: -1 is not 0 (no waiting) nor a speed from 1 (a real table's pace) to 1000000"),
    (["--speed", "1e-9"], "argument --speed: 1e-9 is not 0 (no waiting) nor a speed from 1"),
    (["--speed", "0.5"], "argument --speed: 0.5 is not 0 (no waiting) nor a speed from 1"),
    (["--speed", "1000001"], "argument --speed: 1000001 is not 0"),
    (["--window-seconds=-1"], "argument --window-seconds: -1 is not a number of seconds from 0 to 3600"),
    (["--window-seconds", "1e308"], "argument --window-seconds: 1e308 is not a number of seconds from 0 to 3600"),
    (["--window-seconds", "3600.5"], "argument --window-seconds: 3600.5 is not a number of seconds"),
    # Amounts beyond the cents a double keeps exact, as typed (not 309 digits of 1e308).
    *(
        ([option, text], f"argument {option}: {text} is beyond 1000000000000 (10^12), the largest amount whose cents")
        for option, text in (
            ("--balance", "1e20"),
            ("--balance", "1e26"),
            ("--balance", "1e308"),
            ("--base-unit", "1e308"),
            ("--goal", "1000000000000.01"),
            ("--max-loss", "2e12"),
            ("--dozen-limit", "1e13"),
        )
    ),
    (["--base-unit=-1e300"], "argument --base-unit: -1e300 is beyond 1000000000000"),
    # Amounts under half a cent, which the run would count as none.
    *(
        ([option, text], f"{option} {shown} rounds to 0.00 USD, as the run counts in cents; give 0.01 or more")
        for option, text, shown in (
            ("--base-unit", "1e-9", "0.000000001"),
            ("--base-unit", "0.001", "0.001"),
            ("--balance", "0.004", "0.004"),
            ("--goal", "0.001", "0.001"),
            ("--max-loss", "0.0049", "0.0049"),
        )
    ),
    (["--table", "table 1"], "Orvane_Demo has no table 'table 1' (did you mean 'Table 1'? names are matched exactly)"),
    (["--table", "Table1"], "(did you mean 'Table 1'?"),
    (["--table", " TABLE  2 "], "(did you mean 'Table 2'?"),
    (["--casino", "orvane demo"], "no casino 'orvane demo' (did you mean 'Orvane_Demo'?"),
    (["--table", "Table 4"], "has no table 'Table 4'; its tables"),  # no near name: no guess
    (["--from-addr", ""], "--from-addr '' is not an e-mail address"),
    (["--to-addr", ""], "--to-addr '' is not an e-mail address"),
    (["--out", "{long}"], "--out: the name xxxxxxxxxxxxxxxxxxxx… is longer than one name may be here (255 "),
    (["--out", "{long}/sub"], "--out: the name xxxxxxxxxxxxxxxxxxxx… is longer than one name may be here (255 "),
    (["--out", "{deep}"], "--out: the path is 489 bytes long, more than the 488 that the records database (SQLite)"),
    (["--replay", "1", "--out", "{deep}"], "--out: the path is 489 bytes long, more than the 488"),
    (
        ["--base-unit", "0.15"],
        "step 2 lays 0.15 USD on each dozen and the number, which the table's chips cannot make up; "
        "base units of this table that work: 0.1, 0.2, 0.5, 1, 2, 5",
    ),
    (["--base-unit", "0.25"], "step 2 lays 0.25 USD on each dozen and the number"),
    (["--dozens", "1", "3"], "--dozens is used only with --mode static"),
    (["--mode", "static", "--dozens", "2", "2"], "give two different dozens from 1, 2 and 3"),
    (["--mode", "static", "--dozens", "0", "4"], "--dozens 0 4"),
    (["--mode", "x"], "argument --mode: invalid choice: 'x'"),
    (["--to-addr", "nobody"], "--to-addr 'nobody' is not an e-mail address"),
    (["--from-addr", "me@"], "--from-addr 'me@' is not an e-mail address"),
    (["--smtp", "nohost"], "--smtp nohost: give HOST:PORT"),
    (["--smtp", "::1:25"], "or [::1]:8025"),
    (["--smtp", "[::1:25"], "or [::1]:8025"),
    (["--smtp", "localhost:70000"], "--smtp localhost:70000: give HOST:PORT"),
    (["--smtp", "localhost:65536"], "--smtp localhost:65536: give HOST:PORT"),
    (["--smtp", "localhost:0"], "--smtp localhost:0: give HOST:PORT"),
    (["--smtp", "127.0.0.1:{dead}"], "no mail server answers there (ConnectionRefusedError"),
    (["--out", "{file}"], "is a file; give a folder"),
    (["--out", "{file}/sub"], "is a file, so the folder cannot be made"),
    (["--nonsense"], "unrecognized arguments: --nonsense; bash scripts/run.sh --help lists the options"),
    (["--dozen-limit", "5"], "--dozen-limit 5 USD is below the first bet's 10 USD per dozen"),
    (["--dozen-limit", "100.005"], "--dozen-limit 100.005 USD is not a whole number of cents"),
    (["--replay", "99"], "holds no run 99; give the run id that its report named"),
    (["--replay", "1", "--seed", "4", "--goal", "50"], "--replay takes the run's settings from its records; leave out"),
]


LONG_PATHS = pytest.mark.skipif(sys.platform == "win32", reason="Windows takes paths over 260 only with long paths on")


def path_of_bytes(folder: Path, length: int) -> Path:
    """A path below `folder` of `length` bytes, in names of at most 200."""
    path, left = folder, length - len(str(folder).encode())
    while left > 0:
        part = min(200, left - 1)
        if left - part - 1 == 1:  # a last name needs its separator and a letter
            part -= 1
        path, left = path / ("d" * part), left - part - 1
    assert len(str(path).encode()) == length
    return path


@pytest.mark.parametrize(("args", "message"), MISTAKES, ids=[" ".join(a) for a, _ in MISTAKES])
def test_a_setting_that_cannot_work_gets_one_line_before_anything_is_played(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], args: list[str], message: str
) -> None:
    file = tmp_path / "a-file"
    file.write_text("")
    out = tmp_path / "out"
    long, deep = tmp_path / ("x" * 256), path_of_bytes(tmp_path, 489)
    argv = [a.format(dead=dead_port(), file=file, long=long, deep=deep) for a in args]
    if "--out" not in argv:
        argv += ["--out", str(out)]
    base = QUICK if "--replay" not in argv else QUICK[2:]  # a replay takes its seed from the records
    assert main_job.main([*base, *argv]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.startswith("error: ") and captured.err.count("\n") == 1, captured.err
    assert message in captured.err
    assert "Traceback" not in captured.err
    assert not out.exists(), "no records, no form data, nothing written"
    assert casino_table.casino.tables == {}, "no table opened"


@pytest.mark.parametrize(
    "args",
    [
        ["--max-loss", "1000", "--balance", "1000"],
        ["--max-loss", "20"],
        ["--balance", "20", "--max-loss", "20"],
        ["--dozen-limit", "10"],
        ["--dozen-limit", "100.01"],
        ["--balance", "1000000000000", "--goal", "1e12", "--max-loss", "1e12", "--dozen-limit", "1e12"],
        ["--balance", "20.004", "--max-loss", "20"],  # rounds to 20.00, the first stake
        ["--speed", "1"],
        ["--speed", "1e6"],
        ["--window-seconds", "3600"],
        ["--out", "{name}"],
        pytest.param(["--out", "{deep}"], marks=LONG_PATHS),
    ],
    ids=[
        "loss-limit-the-bankroll",
        "loss-limit-the-first-stake",
        "bankroll-the-first-stake",
        "dozen-limit-the-first-bet",
        "dozen-limit-in-cents",
        "amounts-the-largest",
        "bankroll-rounded-to-the-first-stake",
        "speed-a-real-tables",
        "speed-the-fastest-that-waits",
        "window-an-hour",
        "out-a-name-of-255",
        "out-a-path-of-488-bytes",
    ],
)
def test_settings_at_the_edge_of_what_works_are_accepted(tmp_path: Path, args: list[str]) -> None:
    if "{deep}" in args:
        args = [a.format(deep=path_of_bytes(tmp_path, 488)) for a in args]
    args = [a.format(name=tmp_path / ("x" * 255)) for a in args]
    out = [] if "--out" in args else ["--out", str(tmp_path)]
    job_options.check_settings(job_options.run_settings([*QUICK, *out, *args]))


def test_a_display_that_cannot_be_opened_is_refused(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    if sys.platform == "win32":
        pytest.skip("Windows has no X display to get wrong")
    monkeypatch.setenv("DISPLAY", ":4321")  # no X server there
    assert main_job.main([*QUICK, "--out", str(tmp_path / "out")]) == 2
    err = capsys.readouterr().err
    assert err.startswith("error: cannot open the display ':4321'") and err.count("\n") == 1
    assert not (tmp_path / "out").exists()


def test_an_output_folder_that_cannot_be_written_is_refused(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    def denied(self: out_lock.OutLock) -> None:  # as root (or with Windows ACLs) a chmod proves nothing
        raise PermissionError(13, "Permission denied", str(self.path))

    monkeypatch.setattr(out_lock.OutLock, "acquire", denied)
    assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 2
    err = capsys.readouterr().err
    assert err == f"error: --out {tmp_path} cannot be written (Permission denied); give a folder you can write to\n"
    assert not (tmp_path / "records.sqlite3").exists()


# What stands in the output folder where the job writes: (its path, a folder or a file, the line's words).
IN_THE_WAY = [
    ("balance.png", "folder", "is a folder where the run writes a file"),
    ("records.sqlite3", "folder", "is a folder where the run writes a file"),
    ("appdata/Nimbora_Roulette/form_data.txt", "folder", "is a folder where the run writes a file"),
    ("appdata", "file", "is a file where the run keeps a folder"),
    ("appdata/Nimbora_Roulette", "file", "is a file where the run keeps a folder"),
]


@pytest.mark.parametrize(("name", "kind", "words"), IN_THE_WAY, ids=[f"{n}-a-{k}" for n, k, _ in IN_THE_WAY])
def test_a_folder_or_file_where_the_job_writes_is_refused_and_left_as_it_is(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], name: str, kind: str, words: str
) -> None:
    out = tmp_path / "out"
    (out / name).parent.mkdir(parents=True)
    if kind == "folder":
        (out / name).mkdir()
    else:
        (out / name).write_text("mine")
    before = sorted(out.rglob("*"))
    assert main_job.main([*QUICK, "--out", str(out)]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == (
        f"error: --out {out}: {out / name} {words}; it is left as it is; move it away, or give another --out\n"
    )
    assert sorted(out.rglob("*")) == before and casino_table.casino.tables == {}


@pytest.mark.parametrize(
    ("text", "address"),
    [
        ("localhost:8025", ("localhost", 8025)),
        ("[::1]:8025", ("::1", 8025)),
        ("127.0.0.1:25", ("127.0.0.1", 25)),
        ("localhost:1", ("localhost", 1)),  # the ports' ends
        ("localhost:65535", ("localhost", 65535)),
    ],
)
def test_smtp_addresses_with_ipv6_in_brackets(text: str, address: tuple[str, int]) -> None:
    assert job_options.parse_smtp(text) == address


@pytest.mark.skipif(sys.platform == "win32", reason="runs scripts/run.sh, a bash script")
@pytest.mark.parametrize("args", [["--base-unit", "abc"], ["--speed", "nan"], ["--balance", "10"]])
def test_run_sh_answers_a_mistake_before_it_builds(args: list[str]) -> None:
    bash = shutil.which("bash")
    assert bash is not None
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run(
        [bash, str(ROOT / "scripts" / "run.sh"), *args], capture_output=True, text=True, env=env, timeout=120
    )
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.startswith("error: ") and done.stderr.count("\n") == 1, done.stderr


# -- nothing lost ------------------------------------------------------------------------------------


class RefusingInbox:
    """A mail server that answers, then refuses every mail it is given."""

    async def handle_DATA(self, server, session, envelope) -> str:
        return "554 5.0.0 no mail today"


@contextmanager
def refusing_server() -> Iterator[int]:
    port = dead_port()
    with smtp_server_on(port, RefusingInbox()):
        yield port


def test_a_mail_that_cannot_be_sent_keeps_the_report_the_record_the_mail_and_the_picture(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    with refusing_server() as port:
        code = main_job.main([*QUICK, "--out", str(tmp_path), "--smtp", f"127.0.0.1:{port}"])
    out, err = capsys.readouterr()
    assert code == 1
    [eml] = (tmp_path / "outbox").glob("*.eml")
    assert email.message_from_bytes(eml.read_bytes())["To"] == "player@example.com"
    sent = "(SMTPDataError: (554, b'5.0.0 no mail today'))"
    *progress, line = err.splitlines()
    assert all(" rating base unit " in shown for shown in progress), err
    kept = f"it is kept in {eml}; the advice above is given all the same"
    assert line == f"error: the report mail could not be sent {sent}; {kept}"
    assert "Outcome:        Won" in out and f"Report mail:    not sent, kept in {eml}" in out
    assert "Success estimate:" in out and "Optimal base unit:" in out, "the advice stands without the mail"
    assert (tmp_path / "balance.png").exists()
    [job] = job_rows(tmp_path)
    assert job["status"] == "failed" and "could not be sent" in job["note"]
    with sqlite3.connect(tmp_path / "records.sqlite3") as db:
        assert db.execute("SELECT run_id, outcome FROM runs").fetchall() == [(1, "Won")]
    assert Live_Graph._open == [], "the window the run left open is closed"


def host_fault(monkeypatch: pytest.MonkeyPatch, module: object, name: str, error: BaseException, after: int) -> None:
    """`module.name` works `after` times, then raises `error`."""
    real = getattr(module, name)
    calls = [0]

    def faulty(*args: object) -> object:
        calls[0] += 1
        if calls[0] > after:
            raise error
        return real(*args)

    monkeypatch.setattr(module, name, faulty)


@pytest.mark.parametrize(
    ("module", "name", "error", "code", "line", "picture"),
    [
        (
            Orvane,
            "result_check",
            KeyboardInterrupt(),
            130,
            r"interrupted while playing, after \d+ rounds? of the table: the run was not finished, so it has no "
            r"record, mail or balance graph \(run 2 is marked interrupted; earlier runs' records are untouched\)",
            False,
        ),
        (
            Orvane,
            "save_data",
            KeyboardInterrupt(),
            130,
            "interrupted while saving the report: the run was not finished",
            False,
        ),
        (
            Percentages,
            "spin_wheel",
            KeyboardInterrupt(),
            130,
            r"interrupted during the success estimate: the run was played; saved: its record \(run 2\), its report "
            r"mail, the balance graph balance.png$",
            True,
        ),
        (
            Orvane,
            "click_on_number",
            ValueError("the table is gone"),
            1,
            r"^error: the run failed while playing \(ValueError: the table is gone\); it has no record, mail or "
            r"balance graph$",
            False,
        ),
    ],
    ids=["ctrl-c-playing", "ctrl-c-saving", "ctrl-c-estimate", "host-error"],
)
def test_an_interrupted_or_failed_run_says_what_is_kept_and_leaves_no_stale_picture(
    tmp_path: Path,
    capsys: pytest.CaptureFixture[str],
    monkeypatch: pytest.MonkeyPatch,
    module: object,
    name: str,
    error: BaseException,
    code: int,
    line: str,
    picture: bool,
) -> None:
    assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 0  # run 1: its picture is there
    capsys.readouterr()
    host_fault(monkeypatch, module, name, error, after=30 if name == "result_check" else 0)
    assert main_job.main([*QUICK, "--seed", "4", "--out", str(tmp_path), "--window-seconds", "5"]) == code
    err = capsys.readouterr().err
    assert err.strip().count("\n") == 0 and "Traceback" not in err
    assert re.search(line, err.strip()), err
    assert (tmp_path / "balance.png").exists() is picture
    first, second = job_rows(tmp_path)
    status = "done" if picture else "interrupted" if code == 130 else "failed"
    assert first["status"] == "done" and second["status"] == status
    with sqlite3.connect(tmp_path / "records.sqlite3") as db:
        kept = db.execute("SELECT run_id FROM runs").fetchall()
    assert kept == ([(1,), (2,)] if picture else [(1,)])
    assert Live_Graph._open == [], "the window closed"
    assert not (tmp_path / out_lock.LOCK_NAME).exists()


def test_ctrl_c_while_the_report_mail_is_sent_keeps_the_record_and_draws_the_graph(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    # The run's row is saved before its mail goes: the report's figures are worked out for the picture.
    def send_email(*args: object, **named: object) -> None:
        raise KeyboardInterrupt

    monkeypatch.setattr(Orvane, "send_email", send_email)
    monkeypatch.setattr(Orvane, "last_mail", None)  # no earlier run's mail in this process
    assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 130
    err = capsys.readouterr().err
    assert err.strip() == (
        "interrupted while the report mail was sent: the run was played; saved: its record (run 1), the balance "
        "graph balance.png; not saved: its report mail"
    )
    assert (tmp_path / "balance.png").exists()
    (row,) = job_rows(tmp_path)
    assert row["status"] == "interrupted" and row["note"] == err.strip()


def test_a_second_run_into_a_busy_folder_is_refused_and_a_stale_lock_is_taken_over(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    lock = tmp_path / out_lock.LOCK_NAME
    holder = out_lock.OutLock(tmp_path)
    holder.acquire()  # a run holds the folder
    try:
        assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 2
    finally:
        holder.release()
    err = capsys.readouterr().err
    assert err == (
        f"error: --out {tmp_path}: another run (process {os.getpid()}) is using this folder; wait for it to end, "
        "or give another --out\n"
    )
    assert not (tmp_path / "records.sqlite3").exists()

    # Lines left by runs that hold no lock: one whose process has ended, and one whose id the
    # system has given again to a live program that is not a run of this job.
    # (A child of its own stands for the live program: os.getppid needs a Windows call that Wine lacks.)
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    alive = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"], stdin=subprocess.DEVNULL)
    try:
        for pid in (gone.stdout.strip(), str(alive.pid)):
            lock.write_text(f"{pid} {socket.gethostname()}\n")
            assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
            assert not lock.exists()
    finally:
        alive.kill()
        alive.wait()


@pytest.fixture
def busy_switching() -> Iterator[None]:
    """The interpreter switches between threads as often as it can, so that races show."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(previous)


def take_at_once(locks: list[out_lock.OutLock]) -> list[str]:
    """Each lock's acquire in a thread of its own, all started together: "held" or "busy" each."""
    start = threading.Barrier(len(locks))
    got = [""] * len(locks)

    def take(n: int) -> None:
        start.wait()
        try:
            locks[n].acquire()
            got[n] = "held"
        except out_lock.Busy:
            got[n] = "busy"

    threads = [threading.Thread(target=take, args=(n,)) for n in range(len(locks))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return got


def test_of_two_runs_taking_over_a_stale_lock_at_once_one_gets_it(tmp_path: Path, busy_switching: None) -> None:
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    path = tmp_path / out_lock.LOCK_NAME
    for _ in range(200):
        path.write_text(f"{gone.stdout.strip()} {socket.gethostname()}\n")  # its owner has ended
        locks = [out_lock.OutLock(tmp_path), out_lock.OutLock(tmp_path)]
        assert sorted(take_at_once(locks)) == ["busy", "held"]
        assert path.read_text() == f"{os.getpid()} {socket.gethostname()}\n"
        [holder] = [lock for lock in locks if lock.held]
        holder.release()
        assert not path.exists()


ODD = UNDECODABLE or b""  # bytes that the locale's encoding does not decode, where some do not


@pytest.mark.parametrize(
    ("line", "says"),
    [
        (b"", "another run is starting in this folder"),  # it has the lock, not yet its line
        (b"4242 elsewhere\n", "another run (process 4242 on elsewhere) is using this folder"),
        (b"4242 {this host}\n", "another run (process 4242) is using this folder"),
        pytest.param(
            b"4242 h" + ODD + b"st\n",
            f"another run (process 4242 on h{ODD.decode(ENCODING, errors='replace')}st) is using this folder",
            marks=NEEDS_UNDECODABLE,
            id="a name that does not decode",
        ),
    ],
)
def test_a_held_lock_names_its_holder(tmp_path: Path, line: bytes, says: str) -> None:
    holder = out_lock.OutLock(tmp_path)
    holder.acquire()
    try:
        (tmp_path / out_lock.LOCK_NAME).write_bytes(line.replace(b"{this host}", socket.gethostname().encode()))
        with pytest.raises(out_lock.Busy) as refused:
            out_lock.OutLock(tmp_path).acquire()
        assert str(refused.value) == says
    finally:
        holder.release()


def test_an_older_records_database_gains_run_ids(tmp_path: Path) -> None:
    from records import Records

    path = tmp_path / "records.sqlite3"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE saved_lists (id INTEGER PRIMARY KEY AUTOINCREMENT, saved_at TEXT, vals TEXT)")
        db.execute("INSERT INTO saved_lists (saved_at, vals) VALUES ('then', '[1]')")
    Records(path).save_list([2], run_id=7)
    assert Records(path).lists() == [[1], [2]] and Records(path).lists(7) == [[2]]


# -- what the job says about the run -----------------------------------------------------------------


@pytest.mark.parametrize(
    ("extra", "code", "line"),
    [
        (
            [],
            "goal",
            "Stopped:        the goal was reached: 1102 USD is at least 1100 USD (start 1000 USD plus the goal "
            "100 USD)",
        ),
        (
            ["--base-unit", "0.1", "--balance", "100.35", "--goal", "10.1", "--max-loss", "50.2"],
            "goal",
            "Stopped:        the goal was reached: 110.55 USD is at least 110.45 USD (start 100.35 USD plus the goal "
            "10.1 USD)",
        ),
        (
            ["--seed", "1", "--max-loss", "200", "--goal", "300"],
            "loss limit",
            "Stopped:        the next stake, 200 USD at step 4, would pass the loss limit: 964 USD less 200 USD is "
            "below 800 USD (start 1000 USD less the limit 200 USD)",
        ),
        (
            ["--seed", "1", "--dozen-limit", "30"],
            "table limit",
            "Stopped:        step 3 would stake 44 USD per dozen (44 base units), over the table's dozen limit "
            "of 30 USD",
        ),
    ],
    ids=["goal", "goal-in-cents", "loss-limit", "table-limit"],
)
def test_the_report_and_the_record_say_why_the_run_stopped(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], extra: list[str], code: str, line: str
) -> None:
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window", *extra]) == 0
    out = capsys.readouterr().out
    assert line in out
    assert "window included" not in out
    [job] = job_rows(tmp_path)
    assert job["stop_reason"] == code and line.endswith(job["stop_detail"])


# Runs on a fixed wheel in the static mode (dozens 1 and 2), each with its stop reason worked out
# as the job does it and checked against the run's own end: its outcome, step and stake.
@pytest.mark.parametrize(
    ("wheel", "max_loss", "dozen_limit", "outcome", "line"),
    [
        # Nine losses take the run to step 10; the number lost there comes again at step 10 and is
        # lost too (no cover from step 10), then one more loss reaches a stake over the limit.
        (
            [25, 26, 27, 28, 29, 30, 31, 32, 33, 33, 34],
            10**6,
            16384,
            "Table Limit",
            "step 12 would stake 32768 USD per dozen (32768 base units), over the table's dozen limit of 16384 USD",
        ),
        # Step 3 stakes exactly the dozen limit and goes on; step 4's stake exactly fits the loss limit.
        (
            [25, 26, 27],
            362,
            44,
            "Table Limit",
            "step 4 would stake 88 USD per dozen (88 base units), over the table's dozen limit of 44 USD",
        ),
        (
            [25, 26, 27],
            361,
            44,
            "Lost",
            "the next stake, 200 USD at step 4, would pass the loss limit: 838 USD less 200 USD is below 639 USD "
            "(start 1000 USD less the limit 361 USD)",
        ),
    ],
    ids=["past-step-nine", "exactly-the-limits", "one-short-of-the-loss-limit"],
)
def test_the_stop_reason_is_where_the_run_itself_stopped(
    live_host: LiveHost, wheel: list[int], max_loss: int, dozen_limit: int, outcome: str, line: str
) -> None:
    limits = casino_table.Limits(dozen=Decimal(dozen_limit), straight_up=Decimal(dozen_limit))
    bankroll = 10**6 if max_loss == 10**6 else 1000
    table = live_host.open(bankroll=bankroll, wheel=casino_table.scripted(wheel), limits=limits)
    live_host.play(table, 1, bankroll, 100, max_loss, [STATIC, 1, 2])
    assert live_host.last_run()["outcome"] == outcome
    assert [rec.result for rec in table.log if rec.bets] == wheel, "the run did not play the whole wheel"
    _, balances = live_host.graph()
    stop = stop_reason(
        table.log,
        balances,
        outcome,
        base_unit=1,
        bankroll=bankroll,
        goal=100,
        max_loss=max_loss,
        max_dozen=Orvane.max_bets(table.casino, table.name)[5],
        currency="USD",
    )
    assert stop == Stop({"Lost": "loss limit", "Table Limit": "table limit"}[outcome], line)


def test_the_table_holds_the_balance_the_module_counts_and_the_report_counts_the_spins(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    # A bankroll with half a cent: the module plays round(1000.015, 2), 1000.01, and so does the table.
    assert main_job.main([*QUICK, "--seed", "7", "--balance", "1000.015", "--out", str(tmp_path), "--no-window"]) == 0
    out = capsys.readouterr().out
    assert "Final balance:  1100.01 USD (started with 1000.01 USD, goal 100 USD)" in out
    assert "Spins:          18 results read, 18 bets laid, 18 rounds of the table" in out
    assert "Table bankroll: 1100.01 USD\n" in out


def test_refused_chips_show_how_far_the_table_and_the_module_differ(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    real_open = casino_table.casino.open

    def poor_table(*args: object, **options: object) -> casino_table.Table:
        options["bankroll"] = 25  # the table holds 25 while the player's bankroll says 1000
        return real_open(*args, **options)

    monkeypatch.setattr(casino_table.casino, "open", poor_table)
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    out = capsys.readouterr().out
    held = re.search(
        r"Table bankroll: ([\d.]+) USD, (\d+) chips refused: the module counts ([\d.]+) USD, ([\d.]+) USD more", out
    )
    assert held, out
    table, counted, gap = float(held[1]), float(held[3]), float(held[4])
    assert round(counted - table, 2) == gap > 0
    assert "(the table refused chips, so the stake at the end is not known)" in out


def test_a_run_whose_chips_the_table_refused_is_reported_by_the_tables_outcome(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    # Step 8 lays 640 on each covered number, over the stand-in table's 500: the module counts a
    # win of 3520 that the table never paid, and the player lost 5760.
    argv = ["--base-unit", "5", "--balance", "100000", "--goal", "100", "--max-loss", "60000", "--dozen-limit", "20000"]
    assert main_job.main([*QUICK, "--seed", "24", "--out", str(tmp_path), "--no-window", *argv]) == 0
    out, err = capsys.readouterr()
    assert err.startswith(
        "warning: a run of these settings can come to step 8, which lays 640 USD on each covered number, over the "
        "table's limit of 500 for one number: the table refuses those chips, and the module counts the run as if "
        "they were laid\n"
    )
    said = "the table refused 1 chip; by the table's bankroll the run lost 5760 USD"
    assert (
        f"  Table outcome:  {said}; the module's own mail and record count the run by its balance (Won, 103520 USD)\n"
    ) in out
    [job] = job_rows(tmp_path)
    assert job["status"] == "done" and job["table_outcome"] == said
    with Image.open(tmp_path / "balance.png") as png:
        assert png.size == (1200, 640)
    # Settings whose stakes stay within the limit for one number get no warning.
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    assert "warning" not in capsys.readouterr().err


def test_a_replay_plays_the_run_again_and_says_whether_it_is_identical(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    assert main_job.main([*QUICK, "--seed", "8", "--mode", "static", "--dozens", "2", "3", "--out", str(tmp_path)]) == 0
    first = capsys.readouterr().out
    assert main_job.main(["--speed", "0", "--window-seconds", "0", "--out", str(tmp_path), "--replay", "1"]) == 0
    again = capsys.readouterr().out
    assert "Live run 2 (replay of run 1)" in again and "static dozens 2 and 3" in again
    outcome = re.search(r"Outcome: +(.+)", first)[1]  # type: ignore[index]
    assert re.search(rf"Replay: +identical to run 1: outcome {outcome}, final balance .+, the same \d+ spins", again)
    rows = job_rows(tmp_path)
    assert rows[0]["results"] == rows[1]["results"] and rows[1]["seed"] == 8

    with sqlite3.connect(tmp_path / "records.sqlite3") as db:  # a record that no longer matches its table
        db.execute("UPDATE job_runs SET results = '[36, 36]' WHERE id = 1")
    assert main_job.main(["--speed", "0", "--no-window", "--out", str(tmp_path), "--replay", "1"]) == 1
    assert "Replay:         NOT identical to run 1: spins differ from spin 1 on" in capsys.readouterr().out


@pytest.mark.parametrize(
    ("percentage", "low", "high"),
    [(0.0, 0.0, 0.04), (100.0, 99.96, 100.0), (50.0, 49.02, 50.98), (64.97, 64.03, 65.90)],
)
def test_estimates_show_a_wilson_interval_for_ten_thousand_runs(percentage: float, low: float, high: float) -> None:
    got = estimate_lines.wilson(percentage)
    assert (round(got[0], 2), round(got[1], 2)) == (low, high)


def test_estimate_lines_say_what_they_rate_and_when_two_estimates_are_of_one_base_unit() -> None:
    rated = estimate_lines.estimate_lines(64.97, 1.0, "USD", 1000.0, 100.0, 500.0)
    assert rated == [
        "Success estimate: 64.97 % (95 % interval 64.03 to 65.90 %) of 10,000 simulated runs reach the goal",
        "  It rates a simulated run that always bets dozens 1 and 2 with base unit 1 USD, bankroll 1000 USD, "
        "goal 100 USD and loss limit 500 USD; the mode, the dozens and the casino do not enter.",
    ]
    offered = [0.1, 0.2, 0.5, 1.0, 2.0, 5.0]
    other = estimate_lines.optimal_lines(5.0, 72.34, offered, base_unit=1.0, percentage=64.97, currency="USD")
    same = estimate_lines.optimal_lines(5.0, 72.58, offered, base_unit=5.0, percentage=73.16, currency="USD")
    assert len(other) == 1 and other[0].startswith("Optimal base unit: 5 USD, 72.34 % (95 % interval 71.45 to 73.21 %)")
    assert same[1] == (
        "  Base unit 5 was rated twice, by two independent sets of simulated runs: 73.16 % and 72.58 % are two "
        "estimates of the same chance."
    )

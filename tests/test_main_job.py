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
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller
from PIL import Image

import casino_table
import Live_Graph
import Orvane
import Percentages
import Zorvex

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import job_options
import main_job
import out_lock

ROOT = Path(__file__).resolve().parent.parent

QUICK = ["--seed", "3", "--speed", "0", "--window-seconds", "0"]


@pytest.fixture(autouse=True)
def restored(monkeypatch: pytest.MonkeyPatch) -> None:
    """The job configures the host and the module for the process: give everything back after."""
    monkeypatch.setattr(Zorvex, "time", Zorvex.time)
    monkeypatch.setattr(Orvane, "settings", Orvane.settings)
    monkeypatch.setattr(Live_Graph, "UNATTENDED_CLOSE_AFTER", Live_Graph.UNATTENDED_CLOSE_AFTER)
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
        "Optimal base unit:",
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
    assert email.message_from_bytes(eml.read_bytes())["From"] == main_job.DEFAULT_SENDER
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
    (["--speed", "-1"], "--speed -1 is negative"),
    (["--window-seconds", "-1"], "--window-seconds -1 is negative"),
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
    (["--smtp", "localhost:70000"], "--smtp localhost:70000: give HOST:PORT"),
    (["--smtp", "127.0.0.1:{dead}"], "no mail server answers there (ConnectionRefusedError"),
    (["--out", "{file}"], "is a file; give a folder"),
    (["--out", "{file}/sub"], "is a file, so the folder cannot be made"),
    (["--nonsense"], "unrecognized arguments: --nonsense; bash scripts/run.sh --help lists the options"),
]


@pytest.mark.parametrize(("args", "message"), MISTAKES, ids=[" ".join(a) for a, _ in MISTAKES])
def test_a_setting_that_cannot_work_gets_one_line_before_anything_is_played(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], args: list[str], message: str
) -> None:
    file = tmp_path / "a-file"
    file.write_text("")
    out = tmp_path / "out"
    argv = [a.format(dead=dead_port(), file=file) for a in args]
    if "--out" not in argv:
        argv += ["--out", str(out)]
    assert main_job.main([*QUICK, *argv]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.startswith("error: ") and captured.err.count("\n") == 1, captured.err
    assert message in captured.err
    assert "Traceback" not in captured.err
    assert not out.exists(), "no records, no form data, nothing written"
    assert casino_table.casino.tables == {}, "no table opened"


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


@pytest.mark.parametrize(
    ("text", "address"),
    [("localhost:8025", ("localhost", 8025)), ("[::1]:8025", ("::1", 8025)), ("127.0.0.1:25", ("127.0.0.1", 25))],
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
    controller = Controller(RefusingInbox(), hostname="127.0.0.1", port=port)
    controller.start()
    try:
        yield port
    finally:
        controller.stop()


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
    assert err == f"error: the report mail could not be sent {sent}; it is kept in {eml}\n"
    assert "Outcome:        Won" in out and f"Report mail:    not sent, kept in {eml}" in out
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


def test_a_second_run_into_a_busy_folder_is_refused_and_a_stale_lock_is_taken_over(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    lock = tmp_path / out_lock.LOCK_NAME
    lock.write_text(f"{os.getpid()} {socket.gethostname()}\n")  # a live process holds it
    assert main_job.main([*QUICK, "--out", str(tmp_path)]) == 2
    err = capsys.readouterr().err
    assert err == (
        f"error: --out {tmp_path}: another run (process {os.getpid()}) is using this folder; wait for it to end, "
        "or give another --out\n"
    )
    assert not (tmp_path / "records.sqlite3").exists() and lock.exists()

    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    lock.write_text(f"{gone.stdout.strip()} {socket.gethostname()}\n")  # its owner has ended
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window"]) == 0
    assert not lock.exists()


def test_process_alive_tells_a_running_process_from_an_ended_one() -> None:
    child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
    try:
        assert out_lock.process_alive(child.pid)
    finally:
        child.communicate(b"")
    assert not out_lock.process_alive(child.pid)
    assert out_lock.process_alive(os.getpid())


def test_an_older_records_database_gains_run_ids(tmp_path: Path) -> None:
    from records import Records

    path = tmp_path / "records.sqlite3"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE saved_lists (id INTEGER PRIMARY KEY AUTOINCREMENT, saved_at TEXT, vals TEXT)")
        db.execute("INSERT INTO saved_lists (saved_at, vals) VALUES ('then', '[1]')")
    Records(path).save_list([2], run_id=7)
    assert Records(path).lists() == [[1], [2]] and Records(path).lists(7) == [[2]]

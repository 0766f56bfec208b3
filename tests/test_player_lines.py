"""The lines a player reads at once and the progress shown while the main job plays and waits:
figures in one form with their currency, counts in the singular for one, the advice's lines only
where they are true, the refusals before play (a replay with nothing to compare with, a mail
server that refuses EHLO or stays silent), the live run's progress and the line when the window
holds the report."""

from __future__ import annotations

import email
import re
import socket
import sqlite3
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest

import casino_table
import Live_Graph
from desk import checks, estimate_lines
from desk import play as main_job
from desk.live_progress import PLAIN_EVERY, LiveProgress, hold_line
from desk.money import percent_text
from support.text_stream import Stream
from test_main_job import QUICK, job_rows, restored  # noqa: F401 (the fixture gives the host back)


def played(tmp_path: Path, capsys: pytest.CaptureFixture[str], *args: str, code: int = 0) -> tuple[str, str]:
    assert main_job.main([*QUICK, "--out", str(tmp_path), "--no-window", *args]) == code
    out, err = capsys.readouterr()
    return out, err


# -- figures in one form -------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("shown", "text"),
    [
        (estimate_lines.with_interval(85.3), "85.30 % (95 % interval"),
        (estimate_lines.with_interval(100.0), "100.00 % (95 % interval"),
        (percent_text(0), "0.00 %"),
        (percent_text(100), "100.00 %"),
        (percent_text(84.59), "84.59 %"),
    ],
)
def test_percentages_have_two_decimals(shown: str, text: str) -> None:
    assert shown.startswith(text), shown


def test_a_setting_is_shown_as_the_module_counts_it_with_its_currency_and_one_result_in_the_singular(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    out, _ = played(tmp_path, capsys, "--goal", "1.126")
    assert "1.126" not in out, "the goal is shown once, as the run plays it"
    assert (
        "  base unit 1 USD, bankroll 1000 USD, goal 1.13 USD, loss limit 500 USD, table's dozen limit 5000 USD" in out
    )
    assert "Final balance:  1010 USD (started with 1000 USD, goal 1.13 USD)" in out
    assert "  Spins:          1 result read, 1 bet laid, 1 round of the table" in out
    assert "Stopped:        the goal was reached: 1010 USD is at least 1001.13 USD (start 1000 USD plus" in out
    assert "bankroll 1000 USD, goal 1.13 USD and loss limit 500 USD" in out
    [eml] = (tmp_path / "outbox").glob("*.eml")
    body = email.message_from_bytes(eml.read_bytes()).get_payload()
    assert "Base unit: 1 USD\n" in body and "Goal: 1.13 USD\n" in body and "Profit: 10 USD\n" in body


def test_the_mail_counts_its_amounts_as_the_module_does() -> None:
    import mailer

    report = mailer.Report("c", "t", "p@example.com", "Won", "USD", 1.0, 1000.0, 2332.8, 100.0, "0:01:00", "Z")
    body = mailer.compose(report, "z@example.com").get_content()
    assert "Base unit: 1 USD\n" in body and "Final balance: 2332.8 USD\n" in body and "Profit: 1332.8 USD\n" in body


def test_no_optimal_base_unit_is_named_when_the_search_rated_none(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    out, err = played(tmp_path, capsys, "--goal", "0.01")
    [line] = [line for line in out.splitlines() if line.startswith("Optimal base unit:")]
    assert line.startswith("Optimal base unit: no candidate fits, so none was rated")
    assert "each by" not in out and "Its exact chance" not in out and "rating base unit" not in err


# -- the live run on the terminal ----------------------------------------------------------------


def record(bankroll_cents: int, stake_cents: int = 0) -> casino_table.SpinRecord:
    bets = {} if not stake_cents else {("dozen", 1): stake_cents // 2, ("dozen", 2): stake_cents // 2}
    return casino_table.SpinRecord(0, 7, bets, bankroll_cents)


def test_the_live_run_is_one_line_redrawn_on_a_terminal_and_plain_lines_elsewhere() -> None:
    now = [0.0]
    steps = {20.0: 1, 46.0: 2}
    terminal, log = Stream(True), Stream(False)
    shown = [LiveProgress(steps, "USD", stream, clock=lambda: now[0]) for stream in (terminal, log)]  # type: ignore[arg-type]
    for n in range(2 * PLAIN_EVERY):
        now[0] += 0.01  # a redraw every 0.2 s at most
        for progress in shown:
            progress.settled(record(100_000 + n * 100, 2000 if n % 2 else 4600))
    one = LiveProgress(steps, "USD", Stream(False))  # type: ignore[arg-type]
    one.settled(record(101_000, 2000))
    assert one.text() == "playing: 1 round, 1 bet laid, balance 1010 USD, step 1, stake 20 USD"
    assert one.text(57) == "playing: 1 round, balance 1010 USD, step 1, stake 20 USD"
    assert one.text(40) == "playing: 1 round, balance 1010 USD"
    assert "\n" not in terminal.text and 5 <= terminal.text.count("\r") <= 6
    assert terminal.text.startswith("\r  playing: 1 round, 1 bet laid, balance 1000 USD, step 2, stake 46")
    assert log.text.splitlines() == [
        "  playing: 50 rounds, 50 bets laid, balance 1049 USD, step 1, stake 20 USD",
        "  playing: 100 rounds, 100 bets laid, balance 1099 USD, step 1, stake 20 USD",
    ]
    shown[0].end()
    assert terminal.text.endswith("\r"), "the line is cleared for what follows"


def test_a_run_played_to_a_log_shows_its_rounds_as_it_goes(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    _, err = played(tmp_path, capsys, "--seed", "7", "--goal", "400")
    assert "  playing: 50 rounds, 50 bets laid, balance " in err
    assert err.index("playing: 50 rounds") < err.index("rating base unit"), "while it plays, before the advice"


@pytest.mark.parametrize(
    ("seconds", "seen", "line"),
    [
        (
            10,
            True,
            "  the table has finished; the live statistics window stays open for 10 s: close it to see the report now",
        ),
        (
            1.5,
            False,
            "  the table has finished; the report follows in 1.5 s, when the window on the virtual display closes",
        ),
        (0, True, None),
    ],
)
def test_the_line_when_the_window_holds_the_report(seconds: float, seen: bool, line: str | None) -> None:
    assert hold_line(seconds, seen) == line


@pytest.mark.parametrize(
    ("virtual", "window_line", "hold"), [(False, True, "close it"), (True, False, "virtual display")]
)
def test_the_window_is_named_where_it_is_seen_and_its_wait_is_said(
    tmp_path: Path,
    capsys: pytest.CaptureFixture[str],
    monkeypatch: pytest.MonkeyPatch,
    virtual: bool,
    window_line: bool,
    hold: str,
) -> None:
    if virtual:
        monkeypatch.setenv("ZORVEX_VIRTUAL_DISPLAY", "1")
    else:
        monkeypatch.delenv("ZORVEX_VIRTUAL_DISPLAY", raising=False)
    args = ["--seed", "3", "--speed", "0", "--window-seconds", "0.05", "--out", str(tmp_path)]
    assert main_job.main(args) == 0
    out = capsys.readouterr().out
    assert ("  playing ... (live statistics window open)\n" in out) is window_line
    [held] = [line for line in out.splitlines() if "the table has finished" in line]
    assert "0.05 s" in held and hold in held and out.index(held) < out.index("Report\n")
    assert Live_Graph.ON_HOLD is None, "the job's hook is taken back"


# -- refused before play ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("damage", "status"),
    [
        ("UPDATE job_runs SET status = 'interrupted', results = NULL", "interrupted"),
        ("DELETE FROM runs", "done"),
    ],
    ids=["interrupted-run", "host-row-missing"],
)
def test_a_replay_of_a_run_with_no_complete_record_is_refused_before_play(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], damage: str, status: str
) -> None:
    played(tmp_path, capsys)
    with sqlite3.connect(tmp_path / "records.sqlite3") as db:
        db.execute(damage)
    assert main_job.main(["--speed", "0", "--window-seconds", "0", "--out", str(tmp_path), "--replay", "1"]) == 2
    err = capsys.readouterr().err
    assert err == (
        "error: --replay 1: run 1 has no complete record to compare a replay with: it was not played to its end "
        f"(its status in the records: {status}); replay a run whose report was printed; nothing was played\n"
    )
    assert len(job_rows(tmp_path)) == 1, "nothing was played"


@contextmanager
def raw_server(answer: bool) -> Iterator[int]:
    """A server on 127.0.0.1 that greets and answers EHLO with 502 (`answer`), or that takes the
    connection and says nothing."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    done = threading.Event()

    def serve() -> None:
        listener.settimeout(5)
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            if answer:
                conn.sendall(b"220 old.example ready\r\n")
                conn.recv(1024)  # EHLO
                conn.sendall(b"502 5.5.1 command not implemented\r\n")
                conn.recv(1024)  # QUIT
                conn.sendall(b"221 bye\r\n")
            done.wait(5)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield port
    finally:
        done.set()
        listener.close()
        thread.join(5)


def test_a_mail_server_that_refuses_ehlo_is_named_as_such() -> None:
    with raw_server(answer=True) as port, pytest.raises(checks.Refused) as refused:
        checks.check_mail_server(("127.0.0.1", port), wait=2)
    assert str(refused.value) == (
        f"--smtp 127.0.0.1:{port}: the mail server there refuses EHLO (502 5.5.1 command not implemented), so it "
        "cannot take the report; give a server that speaks ESMTP, or leave --smtp out to keep the mail in the outbox"
    )


def test_a_silent_mail_server_is_given_up_after_the_wait_it_names() -> None:
    assert checks.MAIL_SERVER_WAIT <= 5, "a few seconds"
    started = time.monotonic()
    with raw_server(answer=False) as port, pytest.raises(checks.Refused) as refused:
        checks.check_mail_server(("127.0.0.1", port), wait=0.3)
    assert time.monotonic() - started < 2
    text = str(refused.value)
    assert (
        text.startswith(f"--smtp 127.0.0.1:{port}: no mail server answered there within 0.") and " s; start it" in text
    )


# -- a long estimate -------------------------------------------------------------------------------


def test_the_module_estimates_runs_are_counted_without_changing_its_figure() -> None:
    import Percentages
    import Zorvex
    from desk.namespace import replaced
    from desk.progress import CountedRuns

    begun = [0]

    def count() -> None:
        begun[0] += 1

    Percentages.seed(5)
    plain = Zorvex.Zorvex_Percentage(1, 1000, 100, 500, "test", False)
    Percentages.seed(5)
    with replaced(Zorvex, "Percentages", CountedRuns(Percentages, count)):
        counted = Zorvex.Zorvex_Percentage(1, 1000, 100, 500, "test", False)
    assert counted == plain and begun[0] == 10_000
    assert Zorvex.Percentages is Percentages


@pytest.mark.parametrize("tty", [False, True])
def test_a_long_estimate_shows_its_runs_and_a_quick_one_nothing(tty: bool) -> None:
    from desk.progress import RunCounter

    now = [0.0]
    quick, slow = Stream(tty), Stream(tty)
    for stream, per_run in ((quick, 0.00005), (slow, 0.001)):
        now[0] = 0.0
        counter = RunCounter(10_000, "success estimate for base unit 1 USD", stream, clock=lambda: now[0])  # type: ignore[arg-type]
        for n in range(1, 10_001):
            now[0] = n * per_run
            counter.tick()
        counter.end()
    assert quick.text == "", "half a second of runs says nothing more"
    if tty:
        redraws = [line for line in slow.text.split("\r") if line.strip()]
        assert 40 <= len(redraws) <= 46 and "\n" not in slow.text
        assert redraws[0].startswith("[##......................] 1,000 of 10,000 simulated runs: success estimate")
        assert re.match(r"\[#{23}\.\] 9,8\d\d of 10,000 simulated runs: success estimate", redraws[-1])
    else:
        assert slow.text.splitlines() == [
            f"  success estimate for base unit 1 USD: {n:,} of 10,000 simulated runs ({n // 1000} s so far) ..."
            for n in range(1000, 10_001, 1000)
        ]

"""Faults that lose nothing: an error of the host at any of its calls, an interrupt from the
keyboard and a write that fails halfway each end the call at once, reach the caller unchanged,
and leave every file whole."""

from __future__ import annotations

import _thread
import builtins
import itertools
import signal
import sys
import threading
import time
import types
from pathlib import Path
from typing import Any

import pytest

import Zorvex
from desk.twins import FTW
from support.fake_host import FakeHost, static_settings
from support.fuzz_support import Raised, load_installer
from support.installer_support import INTERFACE, FailingWriter, contents, copy_interface

# --- an error at every host call of a live run -----------------------------------------------


class FailingHost(FakeHost):
    """The scripted host of the fuzz tests; its call number `fail_at` raises `error`."""

    def __init__(self, fail_at: int, error: BaseException | None, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        self.fail_at = fail_at
        self.error = error
        light = itertools.cycle([True, True, False])  # dark twice: mute, two messages, a wait
        self.defaults["is_light"] = lambda c, t: next(light)

    def op(self, name: str, *args: Any, **kwargs: Any) -> Any:
        if len(self.calls) == self.fail_at and self.error is not None:
            self.calls.append((name, args + tuple(kwargs.items())))
            raise self.error
        return super().op(name, *args, **kwargs)


# A run that makes every kind of host call: the table wait, the window, the follow-the-winner
# choice, a loss (step 2: repeat, chips on dozens and number, double), wins, and the report.
RESULTS = [30, 0, 17, 31, 5, 14, 9, 22]
SETTINGS = static_settings(number=[FTW, "", ""], goal=30, max_loss=2000)


@pytest.fixture
def sender(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "zorvex-reports@example.com")


def reference_run() -> list[str]:
    """The host calls of the run, by name (the graph lists are the run's own, so they change)."""
    host = FailingHost(-1, None, results=RESULTS)
    with host.install():
        Zorvex.Zorvex_Strategy(**SETTINGS)
    return host.names()


def innermost_frame(exc: BaseException) -> types.FrameType:
    tb = exc.__traceback__
    assert tb is not None, "the exception lost its traceback"
    while tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame


def test_reference_run_makes_every_kind_of_host_call(sender: None) -> None:
    assert set(reference_run()) >= {
        "pyautogui.size",
        "time.time",
        "time.sleep",
        "max_bets",
        "is_light",
        "mute",
        "speak_message",
        "LiveGraph",
        "update_graph",
        "keep_alive",
        "can_I_bet",
        "click_at",
        "result_check",
        "find_best_combination",
        "click_at_base_unit",
        "click_on_twelve",
        "click_on_number",
        "click_at_repeat",
        "click_at_double",
        "bet_time_closed",
        "format_time",
        "save_balance",
        "save_data",
        "send_email",
        "run",
    }


@pytest.mark.parametrize("kind", ["error", "interrupt"])
def test_error_at_each_host_call_ends_the_run_there(sender: None, kind: str) -> None:
    reference = reference_run()
    for n in range(len(reference)):
        error: BaseException = Raised(f"call {n}") if kind == "error" else KeyboardInterrupt()
        host = FailingHost(n, error, results=RESULTS)
        with host.install(), pytest.raises(type(error)) as caught:
            Zorvex.Zorvex_Strategy(**SETTINGS)
        assert caught.value is error, f"call {n} ({reference[n]}): another exception reached the caller"
        # The traceback still leads to the host code that raised it.
        assert innermost_frame(caught.value).f_code is FailingHost.op.__code__
        # Nothing more was asked of the host: no further click, no report, no window.
        assert host.names() == reference[: n + 1], f"the run went on after call {n} ({reference[n]}) failed"


def ctrl_c_at(n: int, name: str) -> FailingHost:
    """A host that, in its call number `n` (to `name`), gets a real SIGINT and then answers."""
    host = FailingHost(-1, None, results=RESULTS)
    default = host.defaults.get(name)

    def operation(*args: Any) -> Any:
        if len(host.calls) == n + 1:
            signal.raise_signal(signal.SIGINT)
        return default(*args) if default else None

    host.overrides[name] = operation
    return host


def test_real_interrupt_inside_a_host_call(sender: None) -> None:
    """Ctrl-C while the host works: the interpreter's own handler raises it inside that call."""
    reference = reference_run()
    pauses = [n for n, name in enumerate(reference) if name == "time.sleep"]
    for n in (pauses[0], pauses[len(pauses) // 2], len(reference) - 1):
        host = ctrl_c_at(n, reference[n])
        with host.install(), pytest.raises(KeyboardInterrupt):
            Zorvex.Zorvex_Strategy(**SETTINGS)
        assert host.names() == reference[: n + 1]


def fail_after(host: FakeHost, op: str, at: int, error: BaseException) -> Any:
    """`op` answers as usual `at` times, then raises `error`; returns the operation."""
    count = [0]
    default = host.defaults[op]

    def operation(*args: Any) -> Any:
        count[0] += 1
        if count[0] > at:
            raise error
        return default(*args)

    host.overrides[op] = operation
    operation.count = count  # type: ignore[attr-defined]
    return operation


@pytest.mark.parametrize(
    ("f", "args", "op"),
    [
        (Zorvex.FTW_Fathest_Dozens, ("Casino", "Table"), "result_check"),
        (Zorvex.FTW_Fathest_Dozens, ("Casino", "Table"), "time.sleep"),
        (Zorvex.Zorvex_Simulator, (1, 1000, 100, 500), "spin_wheel"),
        (Zorvex.Zorvex_Percentage, (1, 1000, 10, 500, "user", True), "spin_wheel"),
        (Zorvex.Zorvex_Optimal_Base_Unit, ("Casino", "Table", "USD", 1000, 10, 500, "user"), "get_base_units"),
        (Zorvex.Zorvex_Optimal_Base_Unit, ("Casino", "Table", "USD", 1000, 10, 500, "user"), "spin_wheel"),
    ],
    ids=["ftw-result", "ftw-pause", "simulator", "estimate", "base-units", "base-unit-estimate"],
)
@pytest.mark.parametrize("kind", ["error", "interrupt"])
def test_error_of_the_host_in_the_advice_functions(
    f: Any, args: tuple[Any, ...], op: str, kind: str, capsys: pytest.CaptureFixture[str]
) -> None:
    error: BaseException = Raised(op) if kind == "error" else KeyboardInterrupt()
    for at in (0, 1, 7, 2500):  # at the first call, early, and deep into an estimate
        host = FakeHost(results=[0, 0, 17, 5], spins=[5, 30, 14, 0, 25, 31, 7], budget=10**7)
        operation = fail_after(host, op, at, error)
        with host.install():
            try:
                f(*args)
            except BaseException as exc:
                assert exc is error
                assert innermost_frame(exc).f_code is operation.__code__
                assert host.calls[-1][0] == op, "the call went on after the host failed"
            else:
                assert operation.count[0] <= at, "the host's error was lost"
    capsys.readouterr()


# --- Ctrl-C while live play polls the table ---------------------------------------------------

POLLS = 10**7  # answers a polled operation gives before it lets its loop go on by itself


def ctrl_c_to_the_main_thread() -> None:
    if hasattr(signal, "pthread_kill"):
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)  # type: ignore[arg-type]
    else:
        # Windows sends no signal to a thread: the interpreter's own stand-in for a Ctrl-C that
        # arrives (the flag its signal handler would set).
        _thread.interrupt_main(signal.SIGINT)


# The polled operation is answered by `next(casino, table)` with the casino an iterator of answers:
# a C-level call, so no bytecode runs while the loop polls and only the run's own signal check can
# notice Ctrl-C. When the answers run out, `table` lets the loop go on to host calls in Python.
@pytest.mark.parametrize(
    ("op", "answer", "then"),
    [("is_light", True, 0), ("can_I_bet", False, 1), ("bet_time_closed", False, 1)],
    ids=["table lit", "bets closed", "bet pending"],
)
def test_ctrl_c_ends_the_live_runs_polling_loops_at_once(sender: None, op: str, answer: bool, then: int) -> None:
    answers = itertools.repeat(answer, POLLS)
    host = FakeHost(results=[7])
    settings = static_settings(casino=answers, table=then, goal=10)
    finished = threading.Event()
    sent: list[tuple[int, int]] = []  # answers given and host calls made when Ctrl-C was sent

    def interrupter() -> None:
        while POLLS - answers.__length_hint__() < 20_000:  # bytecode: hands the GIL back when asked
            if finished.is_set():
                return
        sent.append((POLLS - answers.__length_hint__(), len(host.calls)))
        ctrl_c_to_the_main_thread()

    with host.install():
        setattr(Zorvex.Orvane, op, next)
        thread = threading.Thread(target=interrupter)
        thread.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                Zorvex.Zorvex_Strategy(**settings)
        finally:
            finished.set()
            thread.join()
    assert sent, "the loop ended before it was interrupted"
    given, calls = sent[0]
    assert len(host.calls) == calls, f"the run went on to {host.names()[calls:]} after Ctrl-C"
    assert POLLS - answers.__length_hint__() - given <= 2 * 256 + 64, "the loop polled on after Ctrl-C"


# --- Ctrl-C during an estimate ---------------------------------------------------------------


def test_estimate_interrupted_by_ctrl_c_returns_within_a_fifth_of_a_second(monkeypatch: pytest.MonkeyPatch) -> None:
    # A spin source in C: no bytecode runs between spins, so only the estimate's own loop can
    # notice the signal. Every spin wins a dozen and each run plays 10,000 of them: 10**8 spins
    # in all, seconds of work; the wheel runs dry after that, so a missed signal still ends.
    total = 10**8
    spins = itertools.repeat(5, total)
    monkeypatch.setattr(Zorvex, "Percentages", types.SimpleNamespace(spin_wheel=spins.__next__))
    started = threading.Event()
    finished = False
    sent: list[float] = []

    class Announce:
        def write(self, text: str) -> int:
            started.set()  # the announcement comes just before the first run
            return len(text)

        def flush(self) -> None:
            pass

    def send_ctrl_c() -> None:
        started.wait()
        if finished:
            return
        # Running here at all means the estimate gave up the GIL: it is well into its runs.
        sent.append(time.monotonic())
        if hasattr(signal, "pthread_kill"):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)  # type: ignore[arg-type]
        else:
            # Windows sends no signal to a thread: the interpreter's own stand-in for a Ctrl-C
            # that arrives (the flag its signal handler would set).
            _thread.interrupt_main(signal.SIGINT)

    monkeypatch.setattr(sys, "stdout", Announce())
    sender = threading.Thread(target=send_ctrl_c)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            Zorvex.Zorvex_Percentage(1, 10**6, 10**5, 10**6, "user", False)
        returned = time.monotonic()
    finally:
        finished = True
        started.set()
        sender.join()
    left = spins.__length_hint__()
    assert 0 < left < total, "the estimate was not interrupted in the middle of its runs"
    assert returned - sent[0] < 0.2


# --- the installer failing in the middle of a write ------------------------------------------

# The rewrites at import, in their order: the menu entry, the settings block, then the page
# script's call and function together.
REWRITES = ("index.html", "index.html", "scripts.js")


@pytest.mark.parametrize("error", [OSError(28, "No space left on device"), KeyboardInterrupt()], ids=["full", "ctrl-c"])
@pytest.mark.parametrize("failing", range(len(REWRITES)))
def test_installer_failing_mid_write_leaves_the_files_whole(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], error: BaseException, failing: int
) -> None:
    clean = copy_interface(tmp_path / "clean")
    load_installer(clean)
    installed = contents(clean)
    folder = copy_interface(tmp_path / "bundle")
    before: dict[str, bytes] = {}  # the folder as the failing write began
    after: dict[str, bytes] = {}  # as the next file operation (or the end of the import) found it
    writes = [0]

    def open_(file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
        if before and not after:
            after.update(contents(folder))
        real = builtins.open(file, mode, *args, **kwargs)
        if "w" not in mode:
            return real
        writes[0] += 1
        if writes[0] - 1 != failing:
            return real
        before.update(contents(folder))
        return FailingWriter(real, error)

    if isinstance(error, KeyboardInterrupt):
        with pytest.raises(KeyboardInterrupt):
            load_installer(folder, open=open_)
    else:
        load_installer(folder, open=open_)
        assert "An error occurred: [Errno 28] No space left on device" in capsys.readouterr().out
    if not after:
        after.update(contents(folder))
    assert sorted(after) == sorted(INTERFACE), "a temporary file was left behind"
    name = REWRITES[failing]
    assert after[name] == before[name], "the file being written was changed"
    # Every file is as a whole number of steps left it: the next import completes the work.
    load_installer(folder)
    capsys.readouterr()
    assert contents(folder) == installed


# Each page step reads index.html twice (the check whether its fragment is already there, then
# the insertion), the page script reads scripts.js, then index.html for the settings block; each
# read opens the file for its bytes, then (the pages being ASCII) as text in the platform's
# encoding. An interrupt at any of those opens ends the import there.
READS = 2 * (2 + 2 + 1 + 1)


@pytest.mark.parametrize("interrupted", range(READS))
def test_ctrl_c_while_the_installer_reads_a_file_reaches_the_caller_and_leaves_the_files_whole(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], interrupted: int
) -> None:
    clean = copy_interface(tmp_path / "clean")
    load_installer(clean)
    installed = contents(clean)
    folder = copy_interface(tmp_path / "bundle")
    reads = [0]

    def open_(file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
        if "r" in mode:
            reads[0] += 1
            if reads[0] - 1 == interrupted:
                raise KeyboardInterrupt
        return builtins.open(file, mode, *args, **kwargs)

    with pytest.raises(KeyboardInterrupt):
        load_installer(folder, open=open_)
    assert reads[0] == interrupted + 1, "the import went on reading after the interrupt"
    assert capsys.readouterr().out == "", "an interrupt is not an error to report"
    assert sorted(p.name for p in folder.iterdir()) == sorted(INTERFACE)
    load_installer(folder)  # every file is as a whole number of steps left it
    assert contents(folder) == installed

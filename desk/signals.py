"""The signals that end a job from outside, handled as Ctrl-C is: SIGTERM (a plain kill) and SIGHUP
(its terminal closed) raise KeyboardInterrupt where the job is, so that it saves what it did and
says so, and the job then ends with the status a shell reports for the signal (128 + its number)."""

from __future__ import annotations

import os
import signal
import sys
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from types import FrameType

from desk.exit_code import ExitCode


class Ended(KeyboardInterrupt):
    """A signal other than Ctrl-C, raised where the job was."""


_received: list[int] = []


def _end(number: int, frame: FrameType | None) -> None:
    _received.append(number)
    if number == getattr(signal, "SIGHUP", None):
        _nobody_reads()
    raise Ended(signal.Signals(number).name)


def _nobody_reads() -> None:
    # A closed terminal fails every later write with an error: what is still said goes nowhere,
    # and the saving behind it goes on.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        for stream in (sys.stdout, sys.stderr):
            os.dup2(devnull, stream.fileno())
        os.close(devnull)
    except (OSError, ValueError, AttributeError):
        pass


@contextmanager
def handled_like_ctrl_c() -> Iterator[None]:
    """The handlers, for as long as the job runs (where the system has the signals: Windows has no
    SIGHUP), and the ones before them given back after; in the main thread only, the one that
    Python lets handle signals."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    _received.clear()
    numbers = [signal.SIGINT, *(n for n in (getattr(signal, name, None) for name in ("SIGTERM", "SIGHUP")) if n)]
    before = {number: signal.getsignal(number) for number in numbers}
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started with Ctrl-C ignored
    for number in numbers[1:]:
        signal.signal(number, _end)
    try:
        yield
    finally:
        for number, handler in before.items():
            signal.signal(number, handler)


def with_signal_status(code: ExitCode) -> int:
    """The status of an interrupted job: 130 for Ctrl-C, 128 + the number of another signal."""
    if code != ExitCode.INTERRUPTED or not _received:
        return code
    return 128 + _received[0]

"""Fixtures shared by the whole suite: a fake clock for `Zorvex.time` and a fresh stand-in host."""

from __future__ import annotations

import os
import signal
import sys
import types
from collections.abc import Iterator

import pytest

import casino_table
import Percentages
import Zorvex

# The stand-in host with its records, outbox and clock, for the tests that play live runs; how a
# parallel pass deals the files out to its workers.
pytest_plugins = ["support.live_support", "support.worker_groups"]


class FakeClock:
    """Stands in for the `time` module: `sleep` only advances the clock and is recorded."""

    def __init__(self, start: float = 1_700_000_000.0) -> None:
        self.now = start
        self.sleeps: list[float] = []

    def time(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        self.sleeps.append(seconds)
        self.now += seconds

    def as_module(self) -> types.SimpleNamespace:
        return types.SimpleNamespace(time=self.time, sleep=self.sleep)


@pytest.fixture
def clock(monkeypatch: pytest.MonkeyPatch) -> FakeClock:
    """Replaces `Zorvex.time` for the test, so nothing sleeps for real."""
    fake = FakeClock()
    monkeypatch.setattr(Zorvex, "time", fake.as_module())
    return fake


@pytest.fixture(autouse=True)
def fresh_host() -> None:
    """Every test starts with an empty casino and a wheel seeded the same way."""
    casino_table.casino.reset()
    Percentages.seed(12345)


@pytest.fixture(autouse=True, scope="session")
def wide_terminal() -> Iterator[None]:
    """The tools fit their tables and progress to the terminal's width: the tests read them at one
    width, whatever terminal the suite runs in (the fitting's own tests set theirs)."""
    before = os.environ.get("COLUMNS")
    os.environ["COLUMNS"] = "200"
    yield
    if before is None:
        os.environ.pop("COLUMNS", None)
    else:
        os.environ["COLUMNS"] = before


@pytest.fixture(autouse=True, scope="session")
def ctrl_c_raises() -> Iterator[None]:
    """Ctrl-C raises KeyboardInterrupt, as in an interactive interpreter, even when the suite was
    started in the background by a shell that ignores SIGINT (the interpreter then keeps it
    ignored, and the interrupt tests would wait for a signal that never arrives)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    """Tests marked `slow` (long statistical runs, exhaustive searches) run in the normal pass
    only: the sanitizer pass and the Windows interpreter under Wine are many times slower, and
    the code they exercise is the same there."""
    if os.environ.get("ZORVEX_SANITIZER_PRELOAD"):
        reason = "slow: runs in the normal pass, not under the sanitizers"
    elif sys.platform == "win32":
        reason = "slow: runs in the normal pass, not in the Windows interpreter"
    else:
        return
    for item in items:
        if item.get_closest_marker("slow") is not None:
            item.add_marker(pytest.mark.skip(reason=reason))

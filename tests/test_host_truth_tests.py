"""A yes/no answer whose truth test raises, at each place a live run tests one: the table's light,
whether bets may be placed, whether the betting time has closed, and the `liveStats` setting.
The run ends with that very exception, and not one host call follows the failing truth test.

The host only records (see recording_host.py), so an error check missing after a truth test
cannot hide behind a host that happens to re-raise the pending exception."""

from __future__ import annotations

from typing import Any

import pytest

import Zorvex
from support.fake_host import static_settings
from support.fuzz_support import Raised
from support.recording_host import RecordingHost


class FailingTruth:
    """True for `after` truth tests, then a truth test that raises; it notes how many host calls
    had been made when it raised."""

    def __init__(self, host: RecordingHost, after: int = 0) -> None:
        self.host = host
        self.left = after
        self.error = Raised("__bool__")
        self.calls_then: int | None = None

    def __bool__(self) -> bool:
        if self.left > 0:
            self.left -= 1
            return True
        self.calls_then = len(self.host.calls)
        raise self.error


@pytest.fixture(autouse=True)
def sender(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "reports@example.com")


# (operation, its answers before the failing one): first call, a later one, one after a "no".
CASES = [
    ("is_light", []),
    ("is_light", [True]),
    ("can_I_bet", []),
    ("can_I_bet", [True]),  # the check before the result is read
    ("can_I_bet", [True, True, True]),  # a later spin
    ("can_I_bet", [False]),
    ("bet_time_closed", []),
    ("bet_time_closed", [False]),
    ("bet_time_closed", [True, True]),
    ("liveStats", []),  # the window is opened
    ("liveStats", [True]),  # a bet is fed to the window
    ("liveStats", [True, True, True]),  # a later one, or the report
]


# Each host answer with the window on and off; the setting itself only where it is tested.
RUNS = [(op, before, stats) for op, before in CASES for stats in ([True] if op == "liveStats" else [True, False])]


@pytest.mark.parametrize(
    ("op", "before", "live_stats"), RUNS, ids=[f"{op}-{b}-{'window' if s else 'no-window'}" for op, b, s in RUNS]
)
def test_a_truth_test_that_raises_ends_the_run(op: str, before: list[Any], live_stats: bool) -> None:
    host = RecordingHost(result_check=[30, 7, 7, 7])
    truth = FailingTruth(host, after=len(before))
    if op == "liveStats":
        settings = static_settings(goal=30, liveStats=truth)
    else:
        host.answers[op] = [*before, truth]
        settings = static_settings(goal=30, liveStats=live_stats)
    with host.install(Zorvex), pytest.raises(Raised) as caught:
        Zorvex.Zorvex_Strategy(**settings)
    assert caught.value is truth.error
    assert truth.calls_then is not None
    assert host.names()[truth.calls_then :] == [], "host calls after the failing truth test"

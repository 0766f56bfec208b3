"""Ctrl-C ends a long estimate or search soon, and other threads keep running meanwhile.

Each call here plays a run that would take far longer than the test (a dozen hit on every spin and
a goal ten billion spins away); a second thread waits until the call has drawn some spins, then
raises KeyboardInterrupt in the main thread as Ctrl-C would. That the thread gets to run at all
shows the call lets go of the GIL; the spins drawn after the interrupt show how soon it stops.
"""

from __future__ import annotations

import _thread
import itertools
import threading
import types
from collections.abc import Callable
from decimal import Decimal
from typing import Any

import pytest

import Zorvex

SPINS_BEFORE_INTERRUPT = 20_000
LIMIT = 10**8  # spins the wheel hands out before it runs dry: a call that starves the thread fails on it
ENDLESS = (10**12, 10**11, 100)  # initial balance, goal, loss limit


class CWheel:
    """Spins from a C-level callable, so no bytecode runs between them."""

    def __init__(self) -> None:
        self._it = itertools.repeat(7, LIMIT)
        self.spin_wheel = self._it.__next__

    @property
    def drawn(self) -> int:
        return LIMIT - self._it.__length_hint__()


class PythonWheel:
    def __init__(self) -> None:
        self.drawn = 0

    def spin_wheel(self) -> int:
        self.drawn += 1
        if self.drawn > LIMIT:
            raise StopIteration
        return 7


CALLS: dict[str, Callable[[], Any]] = {
    "simulator": lambda: Zorvex.Zorvex_Simulator(1, *ENDLESS),
    "simulator on the general path": lambda: Zorvex.Zorvex_Simulator(Decimal(1), *ENDLESS),
    "estimate": lambda: Zorvex.Zorvex_Percentage(1, *ENDLESS, "user", True),
    "search": lambda: Zorvex.Zorvex_Optimal_Base_Unit("Casino", "Table 1", "USD", *ENDLESS, "user"),
}


@pytest.mark.parametrize(("wheel_kind", "slack"), [(CWheel, 2 * 4096 + 64), (PythonWheel, 64)], ids=["C", "Python"])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_ctrl_c_ends_the_call_soon(
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    call: Callable[[], Any],
    wheel_kind: Any,
    slack: int,
) -> None:
    wheel = wheel_kind()
    monkeypatch.setattr(Zorvex, "Percentages", wheel)
    monkeypatch.setattr(Zorvex, "Orvane", types.SimpleNamespace(get_base_units=lambda c, t, cur: [1]))
    started, finished = threading.Event(), threading.Event()
    interrupted_at: list[int] = []

    def interrupter() -> None:
        started.wait()
        while wheel.drawn < SPINS_BEFORE_INTERRUPT:  # bytecode: hands the GIL back when asked
            if finished.is_set():
                return
        if not finished.is_set():
            interrupted_at.append(wheel.drawn)
            _thread.interrupt_main()

    thread = threading.Thread(target=interrupter)
    thread.start()
    try:
        started.set()
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        finished.set()
        thread.join()
    capsys.readouterr()
    assert interrupted_at, "the interrupt came from somewhere else"
    assert wheel.drawn - interrupted_at[0] <= slack

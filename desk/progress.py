"""Progress of work that takes a while, on standard error: a bar that redraws itself on a
terminal, one plain line per item otherwise (a log, a pipe), so both read well; and the runs of
one long estimate, counted as the module looks its wheel up."""

from __future__ import annotations

import contextlib
import sys
import time
from collections.abc import Callable, Iterator
from types import ModuleType
from typing import Any, TextIO

from desk.estimate_lines import RUNS  # the simulated runs of one estimate of the module
from desk.namespace import replaced
from desk.table_fit import fit_line, terminal_width

BAR = 24
SHORTEST_BAR = 8


class Progress:
    def __init__(self, total: int, what: str, stream: TextIO | None = None) -> None:
        self.total, self.what, self.done = max(total, 0), what, 0
        self.stream = stream if stream is not None else sys.stderr
        isatty = getattr(self.stream, "isatty", None)
        self.bar = bool(isatty and isatty())
        self._width = 0

    def item(self, label: str) -> None:
        """Item `label` starts."""
        self.done += 1
        of = f"{self.done} of {self.total}" if self.done <= self.total else f"{self.done}"
        if self.bar:
            words = f" {of}: {self.what} {label} ..."
            # The bar gives way first, then the label's middle: a line wider than the terminal
            # would leave a wrapped line behind at every redraw.
            bar = max(SHORTEST_BAR, min(BAR, terminal_width() - 3 - len(words)))
            filled = bar * (self.done - 1) // max(self.total, 1)
            text = fit_line(f"[{'#' * filled}{'.' * (bar - filled)}]{words}")
            self.stream.write("\r" + text.ljust(self._width))
            self._width = len(text)
        else:
            self.stream.write(f"  {self.what} {label} ({of}) ...\n")
        self.stream.flush()

    def end(self) -> None:
        if self.bar and self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()


class RunCounter:
    """Progress through the simulated runs of one long estimate: shown only once it has taken
    SHOWN_AFTER seconds (a quick estimate says nothing more), then as a bar redrawn a few times a
    second on a terminal, or a plain line every tenth of the runs elsewhere."""

    SHOWN_AFTER = 1.0
    REDRAW_SECONDS = 0.2

    def __init__(
        self, total: int, what: str, stream: TextIO | None = None, clock: Callable[[], float] = time.monotonic
    ) -> None:
        self.total, self.what, self.done = max(total, 1), what, 0
        self.stream = stream if stream is not None else sys.stderr
        isatty = getattr(self.stream, "isatty", None)
        self.bar = bool(isatty and isatty())
        self.clock = clock
        self.started = clock()
        self._drawn_at: float | None = None
        self._tenths = 0
        self._width = 0

    def tick(self) -> None:
        """One more run has begun."""
        self.done += 1
        now = self.clock()
        if now - self.started < self.SHOWN_AFTER:
            return
        if self.bar:
            if self._drawn_at is None or now - self._drawn_at >= self.REDRAW_SECONDS:
                self._drawn_at = now
                self._draw(now)
        elif self.done * 10 // self.total > self._tenths:
            self._tenths = self.done * 10 // self.total
            self.stream.write(f"  {self.what}: {self._of()} ({now - self.started:.0f} s so far) ...\n")
            self.stream.flush()

    def _of(self) -> str:
        return f"{min(self.done, self.total):,} of {self.total:,} simulated runs"

    def _draw(self, now: float) -> None:
        words = f" {self._of()}: {self.what} ({now - self.started:.0f} s) ..."
        bar = max(SHORTEST_BAR, min(BAR, terminal_width() - 3 - len(words)))
        filled = bar * min(self.done, self.total) // self.total
        text = fit_line(f"[{'#' * filled}{'.' * (bar - filled)}]{words}")
        self.stream.write("\r" + text.ljust(self._width))
        self.stream.flush()
        self._width = len(text)

    def end(self) -> None:
        if self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()
            self._width = 0


class CountedRuns:
    """The host's wheel module, as the module's estimate sees it: the estimate looks its wheel up
    at the first spin of every simulated run, and each lookup is told to `begun`."""

    def __init__(self, wheel: ModuleType, begun: Callable[[], None]) -> None:
        self._wheel, self._begun = wheel, begun

    def __getattr__(self, name: str) -> Any:
        if name == "spin_wheel":
            self._begun()
        return getattr(self._wheel, name)


@contextlib.contextmanager
def counted_runs(zorvex: ModuleType, what: str) -> Iterator[None]:
    """The simulated runs of the module's estimates within the block counted on standard error,
    when they take long."""
    counter = RunCounter(RUNS, what)
    try:
        with replaced(zorvex, "Percentages", CountedRuns(zorvex.Percentages, counter.tick)):
            yield
    finally:
        counter.end()

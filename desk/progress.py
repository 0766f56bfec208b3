"""Progress of work that takes a while, on standard error: a bar that redraws itself on a
terminal, one plain line per item otherwise (a log, a pipe), so both read well."""

from __future__ import annotations

import sys
from typing import TextIO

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

"""The live run's progress on standard error while it plays: the table's rounds, the bets laid, the
balance and the step of the last bet, as the table settles each round. On a terminal one line is
redrawn in place (a few times a second at most); elsewhere (a log, a pipe) a plain line is written
every PLAIN_EVERY rounds. Then the line that the table has finished, and how long the window holds
the report back."""

from __future__ import annotations

import sys
import time
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, TextIO

from desk.money import counted, money
from desk.table_fit import fit_line, terminal_width

if TYPE_CHECKING:
    from casino_table import SpinRecord

PLAIN_EVERY = 50  # rounds between two plain lines
REDRAW_SECONDS = 0.2  # between two redraws of the line on a terminal


class LiveProgress:
    def __init__(
        self,
        steps: Mapping[float, int],
        currency: str,
        stream: TextIO | None = None,
        clock: Callable[[], float] = time.monotonic,
    ) -> None:
        self.steps, self.currency = steps, currency
        self.stream = stream if stream is not None else sys.stderr
        isatty = getattr(self.stream, "isatty", None)
        self.in_place = bool(isatty and isatty())
        self.clock = clock
        self.rounds = self.bets = 0
        self.balance: float | None = None
        self.stake: float | None = None
        self._drawn_at: float | None = None
        self._width = 0

    def settled(self, record: SpinRecord) -> None:
        """The table settled a round (the table's `on_settled`)."""
        import casino_table

        self.rounds += 1
        self.balance = casino_table.to_money(record.bankroll)
        if record.bets:
            self.bets += 1
            self.stake = casino_table.to_money(sum(record.bets.values()))
        if self.in_place:
            now = self.clock()
            if self._drawn_at is None or now - self._drawn_at >= REDRAW_SECONDS:
                self._drawn_at = now
                self._draw()
        elif self.rounds % PLAIN_EVERY == 0:
            self.stream.write(f"  {self.text()}\n")
            self.stream.flush()

    def text(self, width: int | None = None) -> str:
        """The progress in one line; within `width` the bets and then the last stake give way."""
        cur = f" {self.currency}" if self.currency else ""
        parts = [counted(self.rounds, "round"), f"{counted(self.bets, 'bet')} laid"]
        if self.balance is not None:
            parts.append(f"balance {money(self.balance)}{cur}")
        if self.stake is not None:
            step = self.steps.get(self.stake)
            at = "" if step is None else f"step {step}, "
            parts.append(f"{at}stake {money(self.stake)}{cur}")
        text = "playing: " + ", ".join(parts)
        for drop in (1, -1):
            if width is None or len(text) <= width or len(parts) < 3:
                break
            del parts[drop]
            text = "playing: " + ", ".join(parts)
        return text

    def _draw(self) -> None:
        line = fit_line(f"  {self.text(terminal_width() - 3)}")
        self.stream.write("\r" + line.ljust(self._width))
        self.stream.flush()
        self._width = len(line)

    def end(self) -> None:
        """The redrawn line is cleared, so that what follows starts on a clean line."""
        if self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()
            self._width = 0


def hold_line(seconds: float, seen: bool) -> str | None:
    """The line said when the table has finished and the window holds the report back; None when
    it does not."""
    if not seconds > 0:
        return None
    wait = f"{money(seconds)} s"
    if not seen:
        return f"  the table has finished; the report follows in {wait}, when the window on the virtual display closes"
    return f"  the table has finished; the live statistics window stays open for {wait}: close it to see the report now"

"""The host's live statistics window: the balance over the results read, the goal, start and
loss-limit lines, the current step and stake, and the outcome at the end.

`run` holds the window until the user closes it; when the host runs unattended, set
`UNATTENDED_CLOSE_AFTER` (seconds) and `run` closes the window by itself after that time.
A window the user closed early ignores further updates, so the run it shows goes on.

What the strategy does not pass to the window (its goal, loss limit, currency and the stake of
each step) the host knows from the player's settings: `configure` hands them over.
"""

from __future__ import annotations

import math
import os
import tkinter as tk
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field
from decimal import Decimal
from typing import Any

from casino_table import money_text as _money

UNATTENDED_CLOSE_AFTER: float | None = None
# Called when the run is over and `run` begins to hold the window (the player's tools say so).
ON_HOLD: Callable[[], None] | None = None
SIGNAL_CHECK_MS = 100  # how soon a Ctrl-C is handled while the window waits

_open: list[LiveGraph] = []  # windows not yet closed, so the host can close them when a run fails


@dataclass(frozen=True)
class Shown:
    """The player's settings that the window draws: profit goal and loss limit as money, the
    currency, and the money stake of each step (to tell the step from the stake)."""

    goal: float | None = None
    max_loss: float | None = None
    currency: str = ""
    steps: Mapping[float, int] = field(default_factory=dict)


shown = Shown()


def configure(*, goal=None, max_loss=None, currency: str = "", steps: Mapping[float, int] | None = None) -> Shown:
    global shown
    shown = Shown(goal, max_loss, currency, dict(steps or {}))
    return shown


WIDTH, HEIGHT = 900, 520
_MARGIN_LEFT, _MARGIN_RIGHT, _MARGIN_TOP, _MARGIN_BOTTOM = 84, 110, 84, 48
_MAX_POINTS = 1200  # drawn points; longer runs are thinned evenly

_BG, _FG, _GRID, _LINE = "#16202a", "#e6edf3", "#2d3b48", "#3fb950"
_START, _GOAL, _LOSS, _WON, _LOST = "#d29922", "#58a6ff", "#f85149", "#3fb950", "#f85149"


class LiveGraph:
    def __init__(self, title, strategy, icon, initial_balance):
        self.strategy = strategy
        self.initial_balance = initial_balance
        self.spins: list[float] = [0]
        self.balances: list[float] = [initial_balance]
        self.bet_amount: object = 0
        self._updates = 0
        self.finished = False  # the last point is in: the run has ended
        self.outcome: tuple[str, object] | None = None  # (outcome word, final balance) once recorded
        self.closed = False
        self.root = tk.Tk()
        self.root.title(f"{title} - {strategy}")
        self.root.configure(bg=_BG)
        self.root.resizable(False, False)
        self.root.protocol("WM_DELETE_WINDOW", self.close)
        self._set_icon(icon)
        self.canvas = tk.Canvas(self.root, width=WIDTH, height=HEIGHT, bg=_BG, highlightthickness=0)
        self.canvas.pack()
        _open.append(self)
        self._draw()

    def _set_icon(self, icon) -> None:
        """The host's logo when its file is there; the window keeps the default icon otherwise."""
        if not isinstance(icon, str) or not os.path.isfile(icon):
            return
        try:
            from PIL import Image, ImageTk

            self._icon = ImageTk.PhotoImage(Image.open(icon), master=self.root)
            self.root.iconphoto(True, self._icon)  # type: ignore[arg-type]  # Pillow's PhotoImage is one to Tk
        except (OSError, tk.TclError):
            pass

    # -- the host's calls ---------------------------------------------------------------------

    def update_graph(self, strategy, spins, balances, bet_amount):
        if self.closed:
            return
        if len(spins) != len(balances):
            raise ValueError(f"{len(spins)} spins but {len(balances)} balances")
        self.strategy = strategy
        self.spins = list(spins)
        self.balances = list(balances)
        self.bet_amount = bet_amount
        self._updates += 1
        # The opening shows the start; after it, a stake of 0 comes only with the run's last point.
        self.finished = self._updates > 1 and _is_zero(bet_amount)
        self._draw()

    def show_outcome(self, outcome, balance):
        """The run's outcome, as the host records it."""
        if self.closed:
            return
        self.outcome = (str(outcome), balance)
        self._draw()

    def keep_alive(self):
        """Lets the window handle its events (drawing, moving, closing) between spins."""
        if not self.closed:
            self.root.update()

    def run(self):
        """Holds the window until it is closed, or for UNATTENDED_CLOSE_AFTER seconds."""
        if self.closed:
            return
        if UNATTENDED_CLOSE_AFTER is not None:
            self.root.after(max(int(UNATTENDED_CLOSE_AFTER * 1000), 0), self.close)
        if ON_HOLD is not None:
            ON_HOLD()
        self._let_signals_in()
        try:
            self.root.mainloop()
        finally:
            self.close()

    def _let_signals_in(self):
        # Tk's loop runs no Python code of its own while the window is idle, so a Ctrl-C would wait
        # for the next event; a short timer lets the interpreter handle it at once.
        if not self.closed:
            self._signal_timer = self.root.after(SIGNAL_CHECK_MS, self._let_signals_in)

    def close(self):
        if not self.closed:
            self.closed = True
            timer = getattr(self, "_signal_timer", None)
            if timer is not None:
                self.root.after_cancel(timer)
            if self in _open:
                _open.remove(self)
            self.root.destroy()

    # -- drawing ------------------------------------------------------------------------------

    def _draw(self) -> None:
        c = self.canvas
        c.delete("all")
        cur = shown.currency
        money = f" {cur}" if cur else ""
        start = float(self.initial_balance)
        balance = self.balances[-1] if self.balances else self.initial_balance
        # Each point stands at the results read before its bet; the last point of a finished run
        # counts one spin more than was read, so it is drawn one to the left.
        spins = [float(x) for x in self.spins]
        if self.finished and spins:
            spins[-1] -= 1
        read = int(spins[-1]) if spins else 0
        c.create_text(_MARGIN_LEFT, 22, anchor="w", fill=_FG, font=("TkDefaultFont", 14, "bold"), text=self.strategy)
        if self.finished:
            word = self.outcome[0] if self.outcome else "Run over"
            color = _WON if word == "Won" else _LOST if word == "Lost" else _START
            change = round(float(balance) - start, 2)
            profit = f"{'+' if change >= 0 else '-'}{_money(abs(change))}{money}"
            results = "result" if read == 1 else "results"
            text = f"{word}: final balance {_money(balance)}{money} ({profit}) after {read} {results} read"
            c.create_text(_MARGIN_LEFT, 50, anchor="w", fill=color, font=("TkDefaultFont", 12, "bold"), text=text)
        else:
            step = _step_of(self.bet_amount)
            stake = "-" if _is_zero(self.bet_amount) else f"{_money(self.bet_amount)}{money}"
            text = (
                f"Results read {read}    Balance {_money(balance)}{money}    "
                f"Step {step if step is not None else '-'}    Stake {stake}"
            )
            c.create_text(_MARGIN_LEFT, 50, anchor="w", fill=_FG, font=("TkDefaultFont", 11), text=text)

        lines = [(start, _START, f"start {_money(start)}{money}")]
        if shown.goal is not None:
            goal = round(start + float(shown.goal), 2)
            lines.append((goal, _GOAL, f"goal {_money(goal)}{money}"))
        if shown.max_loss is not None:
            floor = round(start - float(shown.max_loss), 2)
            lines.append((floor, _LOSS, f"loss limit {_money(floor)}{money}"))
        points = _thin(list(zip(spins, self.balances)))
        xs = [float(x) for x, _ in points] or [0.0]
        ys = [float(y) for _, y in points] + [v for v, _, _ in lines]
        ystep = _nice_step(max(max(ys) - min(ys), 1.0), 5)
        y0 = math.floor(min(ys) / ystep) * ystep
        y1 = math.ceil(max(ys) / ystep) * ystep
        if y1 <= y0:
            y1 = y0 + ystep
        x0, x1 = 0.0, max(max(xs), 1.0)
        xstep = max(1.0, math.ceil(_nice_step(x1, 8)))  # whole results
        x1 = math.ceil(x1 / xstep) * xstep
        left, right = _MARGIN_LEFT, WIDTH - _MARGIN_RIGHT
        top, bottom = _MARGIN_TOP, HEIGHT - _MARGIN_BOTTOM

        def sx(x: float) -> float:
            return left + (x - x0) / (x1 - x0) * (right - left)

        def sy(y: float) -> float:
            return bottom - (y - y0) / (y1 - y0) * (bottom - top)

        small = ("TkDefaultFont", 9)
        for i in range(round((y1 - y0) / ystep) + 1):
            y = y0 + i * ystep
            c.create_line(left, sy(y), right, sy(y), fill=_GRID)
            c.create_text(left - 8, sy(y), anchor="e", fill=_FG, font=small, text=_tick(y, ystep), tags="ytick")
        for i in range(round(x1 / xstep) + 1):
            x = i * xstep
            c.create_line(sx(x), bottom, sx(x), bottom + 5, fill=_FG)
            c.create_text(sx(x), bottom + 8, anchor="n", fill=_FG, font=small, text=_tick(x, xstep), tags="xtick")
        c.create_text((left + right) / 2, HEIGHT - 12, fill=_FG, font=small, text="results read")
        if cur:
            c.create_text(12, (top + bottom) / 2, anchor="w", fill=_FG, font=small, text=cur)
        c.create_rectangle(left, top, right, bottom, outline=_GRID)
        for value, color, label in lines:
            c.create_line(left, sy(value), right, sy(value), fill=color, dash=(6, 4), width=2)
            c.create_text(right + 6, sy(value), anchor="w", fill=color, font=small, text=label, tags="level")
        coords = [v for x, y in points for v in (sx(float(x)), sy(float(y)))]
        if len(coords) >= 4:
            c.create_line(*coords, fill=_LINE, width=2)
        if coords:
            c.create_oval(coords[-2] - 4, coords[-1] - 4, coords[-2] + 4, coords[-1] + 4, fill=_LINE, outline="")


def _tick(value: float, step: float) -> str:
    """A tick at a multiple of `step`, with the decimals the step has."""
    decimals = max(0, -int(Decimal(repr(float(step))).normalize().as_tuple().exponent))
    return _money(round(value, decimals))


def _is_zero(value: object) -> bool:
    try:
        return bool(value == 0)
    except Exception:  # a stake of any kind: only a real 0 means none
        return False


def _step_of(stake: object) -> int | None:
    try:
        return shown.steps.get(stake)  # type: ignore[call-overload]
    except TypeError:  # an unhashable stake names no step
        return None


def _nice_step(span: float, ticks: int) -> float:
    """A round step (1, 2, 2.5 or 5 times a power of ten) that cuts `span` into about `ticks` parts."""
    raw = span / ticks
    magnitude = 10 ** math.floor(math.log10(raw))
    return next(f * magnitude for f in (1, 2, 2.5, 5, 10) if raw <= f * magnitude * (1 + 1e-9))


def _thin(points: Sequence[tuple[Any, Any]]) -> list[tuple[Any, Any]]:  # the host's numbers, of any type
    if len(points) <= _MAX_POINTS:
        return list(points)
    step = len(points) / _MAX_POINTS
    picked = [points[int(i * step)] for i in range(_MAX_POINTS)]
    return [*picked, points[-1]]


def close_all() -> int:
    """Closes every window still open (a run that failed leaves its window behind); returns how many."""
    windows = list(_open)
    for window in windows:
        window.close()
    return len(windows)

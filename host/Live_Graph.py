"""The host's live statistics window: the balance over the spins and the current stake.

`run` holds the window until the user closes it; when the host runs unattended, set
`UNATTENDED_CLOSE_AFTER` (seconds) and `run` closes the window by itself after that time.
A window the user closed early ignores further updates, so the run it shows goes on.
"""

from __future__ import annotations

import os
import tkinter as tk
from collections.abc import Sequence

UNATTENDED_CLOSE_AFTER: float | None = None

_open: list[LiveGraph] = []  # windows not yet closed, so the host can close them when a run fails

WIDTH, HEIGHT = 760, 440
_MARGIN_LEFT, _MARGIN_RIGHT, _MARGIN_TOP, _MARGIN_BOTTOM = 80, 24, 70, 44
_MAX_POINTS = 1200  # drawn points; longer runs are thinned evenly

_BG, _FG, _GRID, _LINE, _START = "#16202a", "#e6edf3", "#2d3b48", "#3fb950", "#d29922"


class LiveGraph:
    def __init__(self, title, strategy, icon, initial_balance):
        self.strategy = strategy
        self.initial_balance = initial_balance
        self.spins: list[float] = [0]
        self.balances: list[float] = [initial_balance]
        self.bet_amount: object = 0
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
            self.root.iconphoto(True, self._icon)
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
        self.root.mainloop()
        self.close()

    def close(self):
        if not self.closed:
            self.closed = True
            if self in _open:
                _open.remove(self)
            self.root.destroy()

    # -- drawing ------------------------------------------------------------------------------

    def _draw(self) -> None:
        c = self.canvas
        c.delete("all")
        balance = self.balances[-1] if self.balances else self.initial_balance
        c.create_text(_MARGIN_LEFT, 22, anchor="w", fill=_FG, font=("TkDefaultFont", 14, "bold"), text=self.strategy)
        c.create_text(
            _MARGIN_LEFT,
            48,
            anchor="w",
            fill=_FG,
            font=("TkDefaultFont", 11),
            text=f"Spin {self.spins[-1] if self.spins else 0}    Balance {balance}    Stake {self.bet_amount}",
        )
        points = _thin(list(zip(self.spins, self.balances)))
        xs = [float(x) for x, _ in points] or [0.0]
        ys = [float(y) for _, y in points] + [float(self.initial_balance)]
        x0, x1 = min(xs), max(max(xs), 1.0)
        y0, y1 = min(ys), max(ys)
        if y1 - y0 < 1e-9:
            y0, y1 = y0 - 1, y1 + 1
        left, right = _MARGIN_LEFT, WIDTH - _MARGIN_RIGHT
        top, bottom = _MARGIN_TOP, HEIGHT - _MARGIN_BOTTOM

        def sx(x: float) -> float:
            return left + (x - x0) / (x1 - x0) * (right - left) if x1 > x0 else left

        def sy(y: float) -> float:
            return bottom - (y - y0) / (y1 - y0) * (bottom - top)

        for i in range(5):
            y = y0 + (y1 - y0) * i / 4
            c.create_line(left, sy(y), right, sy(y), fill=_GRID)
            c.create_text(left - 8, sy(y), anchor="e", fill=_FG, font=("TkDefaultFont", 9), text=f"{y:.2f}")
        c.create_text((left + right) / 2, HEIGHT - 16, fill=_FG, font=("TkDefaultFont", 9), text="spin")
        c.create_text(left, bottom + 14, anchor="w", fill=_FG, font=("TkDefaultFont", 9), text=f"{x0:g}")
        c.create_text(right, bottom + 14, anchor="e", fill=_FG, font=("TkDefaultFont", 9), text=f"{x1:g}")
        start = sy(float(self.initial_balance))
        c.create_line(left, start, right, start, fill=_START, dash=(4, 3))
        coords = [v for x, y in points for v in (sx(float(x)), sy(float(y)))]
        if len(coords) >= 4:
            c.create_line(*coords, fill=_LINE, width=2)
        if coords:
            c.create_oval(coords[-2] - 3, coords[-1] - 3, coords[-2] + 3, coords[-1] + 3, fill=_LINE, outline="")


def _thin(points: Sequence[tuple[object, object]]) -> list[tuple[object, object]]:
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

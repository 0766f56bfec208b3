"""The picture of runs in a row: the exact distribution of the balance after each number of runs,
as the chance of ending at or below each balance, with the bankroll and the loss limit below which
a series stops marked."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
from PIL import Image, ImageDraw

from desk.balance_png import BG, FG, GRID, LOSS, START, _font
from desk.money import amount, cents
from desk.png_mark import marked
from desk.risk_chart import COLOURS, balance_axes
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.exact.series import AfterRuns
    from desk.series_advice import Series

WIDTH, HEIGHT = 1400, 700
LEFT, RIGHT, TOP, BOTTOM = 100, 380, 110, 90
TAIL = 1e-4  # the balances drawn hold all but this share of the chance at either end


def draw_series_chart(path: Path, a: AdviceSettings, base_unit: float, s: Series) -> None:
    img = Image.new("RGB", (WIDTH, HEIGHT), BG)
    d = ImageDraw.Draw(img)
    small, big = _font(15), _font(26)
    cur = a.currency
    d.text(
        (LEFT, 20),
        f"Raise the Zorvex - runs in a row: bankroll {cents(a.balance, cur)}, goal {cents(a.goal, cur)}, "
        f"loss limit {cents(a.max_loss, cur)}, base unit {amount(base_unit, cur)}",
        fill=FG,
        font=big,
    )
    whose = "live" if s.figures_of == "live" else "simulated"
    d.text(
        (LEFT, 58),
        f"exact chance that the balance after the runs (each from where the last ended; the {whose} run) is at "
        "or below each balance",
        fill=FG,
        font=small,
    )
    x0, x1, y0, y1 = LEFT, WIDTH - RIGHT, TOP, HEIGHT - BOTTOM
    d.rectangle([x0, y0, x1, y1], outline=GRID, width=1)
    stop = float(round(a.max_loss, 2))
    lo = min(min(_at_share(r, TAIL) for r in s.after), stop)
    hi = max(max(_at_share(r, 1 - TAIL) for r in s.after), float(a.balance))
    sx, sy = balance_axes(d, (x0, x1, y0, y1), (lo, hi), f"balance after the runs ({cur})")
    marks = ((stop, LOSS, f"below {amount(stop, cur)}: the series stops"), (float(a.balance), START, "the bankroll"))
    for i, (b, colour, text) in enumerate(marks):
        x = sx(b)
        yy = float(y0)
        while yy < y1:
            d.line([(x, yy), (x, min(yy + 8, y1))], fill=colour, width=2)
            yy += 14
        d.line([(x1 + 20, y1 - 40 + 24 * i + 9), (x1 + 50, y1 - 40 + 24 * i + 9)], fill=colour, width=2)
        d.text((x1 + 58, y1 - 40 + 24 * i), text, fill=colour, font=small)
    for k, r in enumerate(s.after):
        colour = COLOURS[k % len(COLOURS)]
        points: list[tuple[float, float]] = [(x0, sy(0))]
        total = 0.0
        for b, chance in zip(r.balances.tolist(), r.mass.tolist(), strict=True):
            if chance <= 0:
                continue
            x = min(max(sx(b), x0), x1)  # the far tails drawn at the edges
            points.append((x, sy(100 * min(total, 1.0))))
            total += chance
            points.append((x, sy(100 * min(total, 1.0))))
        points.append((x1, sy(100 * min(total, 1.0))))
        d.line(points, fill=colour, width=2)
        ly = y0 + 50 * k
        d.line([(x1 + 20, ly + 9), (x1 + 50, ly + 9)], fill=colour, width=3)
        runs = f"{r.runs} run" + ("s" if r.runs != 1 else "")
        d.text((x1 + 58, ly), f"after {runs}: ahead {100 * r.ahead:.2f} %", fill=FG, font=small)
        d.text(
            (x1 + 58, ly + 18),
            f"stopped {100 * r.stopped:.2f} %, mean {r.expected_result:+.2f} {cur}",
            fill=FG,
            font=_font(13),
        )
    img.save(path, "PNG", pnginfo=marked())


def _at_share(r: AfterRuns, share: float) -> float:
    """The lowest balance at or below which the series ends with at least `share` of the chance."""
    total = np.cumsum(r.mass)
    return float(r.balances[min(int(np.searchsorted(total, share)), r.mass.shape[0] - 1)])

"""The advisor's second chart as a PNG: the exact distribution of the final balance, per candidate
base unit, as the chance that a run ends at or below each balance (0 to 100 %), with the balances
at which the loss limit stops a run, the run starts and the goal is reached marked."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from pathlib import Path
from typing import TYPE_CHECKING

from PIL import Image, ImageDraw

from desk.balance_png import BG, FG, GOAL, GRID, LOSS, START, _font, _nice_step
from desk.money import amount, cents, money, tick
from desk.png_mark import marked
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.advise import Candidate

WIDTH, HEIGHT = 1400, 700
LEFT, RIGHT, TOP, BOTTOM = 100, 330, 110, 90
COLOURS = [
    "#3fb950",
    "#bc8cff",
    "#39c5cf",
    "#ff9bce",
    "#e6edf3",
    "#a5d6ff",
    "#8b949e",
    "#7ee787",
]  # not the marks' colours


def draw_risk_chart(path: Path, a: AdviceSettings, rows: Sequence[Candidate]) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    img = Image.new("RGB", (WIDTH, HEIGHT), BG)
    d = ImageDraw.Draw(img)
    small, label, big = _font(15), _font(18), _font(26)
    cur = a.currency
    floor, target = round(a.balance - a.max_loss, 2), round(a.balance + a.goal, 2)
    d.text(
        (LEFT, 20),
        f"Raise the Zorvex - where a run ends: bankroll {cents(a.balance, cur)}, goal {cents(a.goal, cur)}, "
        f"loss limit {cents(a.max_loss, cur)}",
        fill=FG,
        font=big,
    )
    shown = [(r, e, e.final_balances) for r in rows if (e := r.figures) is not None and e.final_balances]
    subtitle = "exact chance that a run ends with its balance at or below each balance, per base unit"
    if any(r.extra.live_differs for r in rows):
        subtitle += "; the live run's, which stops at the table's limits"
    d.text((LEFT, 58), subtitle, fill=FG, font=small)
    x0, x1, y0, y1 = LEFT, WIDTH - RIGHT, TOP, HEIGHT - BOTTOM
    d.rectangle([x0, y0, x1, y1], outline=GRID, width=1)
    if not shown:
        d.text(((x0 + x1) / 2, (y0 + y1) / 2), "no candidate has an exact figure", fill=FG, font=label, anchor="mm")
        img.save(path, "PNG", pnginfo=marked())
        return
    lo = min(float(ends[0][0]) for _, _, ends in shown)
    hi = max(float(ends[-1][0]) for _, _, ends in shown)
    lo, hi = min(lo, floor), max(hi, target)
    sx, sy = balance_axes(d, (x0, x1, y0, y1), (lo, hi), f"final balance ({cur})")
    marks = [
        (floor, LOSS, f"loss limit: balance {amount(floor, cur)}"),
        (float(a.balance), START, f"bankroll {cents(a.balance, cur)}"),
        (target, GOAL, f"goal: balance {amount(target, cur)}"),
    ]
    for i, (b, colour, text) in enumerate(marks):
        x = sx(float(b))
        yy = y0
        while yy < y1:
            d.line([(x, yy), (x, min(yy + 8, y1))], fill=colour, width=2)
            yy += 14
        right = x > x0 + 0.7 * (x1 - x0)  # labels near the right edge go left of their line
        d.text(
            (x - 4 if right else x + 4, y0 + 6 + 20 * i), text, fill=colour, font=small, anchor="rt" if right else "lt"
        )
    for k, (r, e, ends) in enumerate(shown):
        colour = COLOURS[k % len(COLOURS)]
        points: list[tuple[float, float]] = [(x0, sy(0))]
        total = 0.0
        for b, chance in ends:
            x = sx(float(b))
            points.append((x, sy(100 * total)))
            total += chance
            points.append((x, sy(100 * min(total, 1.0))))
        points.append((x1, sy(100 * min(total, 1.0))))
        d.line(points, fill=colour, width=3 if r.live_best else 2)
        ly = y0 + 28 * k
        d.line([(x1 + 20, ly + 9), (x1 + 50, ly + 9)], fill=colour, width=3)
        loss = e.failed_mean_loss
        text = f"base unit {money(r.base_unit)}: {e.percent:.2f} % reach" + (" (live)" if r.extra.live_differs else "")
        d.text((x1 + 58, ly), text, fill=FG, font=small)
        if loss is not None:
            d.text((x1 + 58, ly + 16), f"  a failed run loses {loss:.2f} {cur} on average", fill=FG, font=_font(13))
    if any(r.live_best for r, _, _ in shown):
        d.text((x1 + 20, y0 + 28 * len(shown) + 10), "thick line: best", fill=FG, font=small)
    img.save(path, "PNG", pnginfo=marked())


def balance_axes(
    d: ImageDraw.ImageDraw, frame: tuple[float, float, float, float], span: tuple[float, float], title: str
) -> tuple[Callable[[float], float], Callable[[float], float]]:
    """The axes of a chart of chances (0 to 100 %) against balances, drawn in `frame` (x0, x1, y0,
    y1) over the balances of `span` with a little room at either end; their scales, x and y."""
    x0, x1, y0, y1 = frame
    small, label = _font(15), _font(18)
    lo, hi = span
    pad = (hi - lo) * 0.03 or 1.0
    lo, hi = lo - pad, hi + pad

    def sx(b: float) -> float:
        return x0 + (b - lo) / (hi - lo) * (x1 - x0)

    def sy(p: float) -> float:
        return y1 - p / 100 * (y1 - y0)

    for p in range(0, 101, 20):
        d.line([(x0, sy(p)), (x1, sy(p))], fill=GRID, width=1)
        d.text((x0 - 8, sy(p)), f"{p} %", fill=FG, font=small, anchor="rm")
    step = _nice_step(hi - lo, 8)
    t = -((-lo) // step) * step
    while t <= hi:
        d.line([(sx(t), y1), (sx(t), y1 + 5)], fill=FG, width=1)
        d.text((sx(t), y1 + 8), tick(t, step), fill=FG, font=small, anchor="mt")
        t += step
    d.text(((x0 + x1) / 2, HEIGHT - 30), title, fill=FG, font=label, anchor="mm")
    return sx, sy

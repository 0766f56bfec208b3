"""The balance graph of a live run as a PNG, drawn with Pillow: the balance over the results read,
the starting balance, the goal and the loss limit, and why the run stopped."""

from __future__ import annotations

import math
from collections.abc import Sequence
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

from desk.money import amount, cents, counted, signed, tick
from desk.png_mark import marked

WIDTH, HEIGHT = 1200, 640
LEFT, RIGHT, TOP, BOTTOM = 110, 40, 118, 70
BG, FG, GRID, LINE, START, GOAL, LOSS = "#16202a", "#e6edf3", "#2d3b48", "#3fb950", "#d29922", "#58a6ff", "#f85149"


def _font(size: int) -> ImageFont.ImageFont | ImageFont.FreeTypeFont:
    try:
        return ImageFont.load_default(size=size)
    except (TypeError, OSError):  # a Pillow without FreeType has one bitmap size
        return ImageFont.load_default()


def _nice_step(span: float, ticks: int = 5) -> float:
    """A round step (1, 2, 2.5 or 5 times a power of ten) that cuts `span` into about `ticks` parts."""
    raw = span / ticks
    magnitude = 10 ** math.floor(math.log10(raw))
    return next(f * magnitude for f in (1, 2, 2.5, 5, 10) if raw <= f * magnitude * (1 + 1e-9))


def _dashed(draw: ImageDraw.ImageDraw, y: float, x0: float, x1: float, color: str) -> None:
    x = x0
    while x < x1:
        draw.line([(x, y), (min(x + 8, x1), y)], fill=color, width=2)
        x += 14


def draw_balance_png(
    path: Path,
    spins: Sequence[float],
    balances: Sequence[float],
    initial_balance: float,
    *,
    title: str,
    currency: str,
    goal: float | None = None,
    loss_limit: float | None = None,
    stopped: str | None = None,
    table_says: str | None = None,
) -> None:
    """`table_says`, when the table refused chips, is its outcome, shown above the module's count."""
    if len(spins) != len(balances) or not spins:
        raise ValueError("spins and balances must be non-empty lists of the same length")
    xs = [float(x) for x in spins]
    ys = [float(y) for y in balances]
    # The run's last point counts one spin more than it read: draw it at the results read.
    xs[-1] -= 1
    if xs[0] != 0:  # a run with no bet has only its last point: start the line at 0
        xs.insert(0, 0.0)
        ys.insert(0, float(initial_balance))
    shown = [(v, c, t) for v, c, t in ((goal, GOAL, "goal"), (loss_limit, LOSS, "loss limit")) if v is not None]
    lo = min([*ys, *(v for v, _, _ in shown)])
    hi = max([*ys, *(v for v, _, _ in shown)])
    step = _nice_step(max(hi - lo, 1.0))
    y0 = (lo // step) * step
    y1 = -((-hi) // step) * step
    if y1 <= y0:
        y1 = y0 + step
    x0, x1 = 0.0, max(max(xs), 1.0)

    img = Image.new("RGB", (WIDTH, HEIGHT), BG)
    d = ImageDraw.Draw(img)
    left, right, top, bottom = LEFT, WIDTH - RIGHT, TOP, HEIGHT - BOTTOM

    def sx(x: float) -> float:
        return left + (x - x0) / (x1 - x0) * (right - left)

    def sy(y: float) -> float:
        return bottom - (y - y0) / (y1 - y0) * (bottom - top)

    small, label, big = _font(15), _font(18), _font(26)
    d.text((left, 22), title, fill=FG, font=big)
    final = ys[-1]
    summary = (
        f"{counted(int(xs[-1]), 'result')} read   start {amount(initial_balance, currency)}   "
        f"final {amount(final, currency)}   profit {signed(round(final - initial_balance, 2), currency)}"
    )
    d.text((left, 58), summary, fill=FG, font=label)
    if stopped:
        d.text((left, 84), f"Stopped: {stopped}", fill=FG, font=small)
    if table_says:
        d.text((left, 102), f"Table: {table_says}; the line is the module's count", fill=LOSS, font=small)
    y = y0
    while y <= y1 + step / 1000:
        d.line([(left, sy(y)), (right, sy(y))], fill=GRID, width=1)
        d.text((left - 10, sy(y)), tick(y, step), fill=FG, font=small, anchor="rm")
        y += step
    xstep = max(1.0, math.ceil(_nice_step(x1, 8)))  # whole spins
    x = 0.0
    while x <= x1 + xstep / 1000:
        d.line([(sx(x), bottom), (sx(x), bottom + 6)], fill=FG, width=1)
        d.text((sx(x), bottom + 10), tick(x, xstep), fill=FG, font=small, anchor="mt")
        x += xstep
    d.text(((left + right) / 2, HEIGHT - 22), "results read", fill=FG, font=label, anchor="mm")
    d.text((22, (top + bottom) / 2), currency, fill=FG, font=label, anchor="lm")
    d.rectangle([left, top, right, bottom], outline=GRID, width=1)

    _dashed(d, sy(initial_balance), left, right, START)
    d.text(
        (right - 4, sy(initial_balance) - 4),
        f"start: balance {amount(initial_balance, currency)}",
        fill=START,
        font=small,
        anchor="rb",
    )
    for value, color, text in shown:
        _dashed(d, sy(value), left, right, color)
        d.text(
            (right - 4, sy(value) - 4), f"{text}: balance {cents(value, currency)}", fill=color, font=small, anchor="rb"
        )

    points = [(sx(x), sy(y)) for x, y in zip(xs, ys, strict=True)]
    if len(points) > 1:
        d.line(points, fill=LINE, width=3, joint="curve")
    for px, py in points if len(points) <= 150 else points[-1:]:
        d.ellipse([px - 3, py - 3, px + 3, py + 3], fill=LINE)
    img.save(path, "PNG", pnginfo=marked())

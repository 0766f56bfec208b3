"""The advisor's chart as a PNG, drawn with Pillow: the exact chance per candidate base unit (the
live run's where it differs from the simulated run, which stands beside it) with the module's
estimates and their 95 % intervals as error bars, and the exact chance to reach the goal for other
goals with the best candidate. The axes of chances show the band the candidates differ in, with a
broken-axis mark where they do not start at 0 %; a yardstick below the band sits on its edge with
its value. Every text's box is kept, and a label that would touch one drawn already moves."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any

from PIL import Image, ImageDraw

from desk.balance_png import BG, FG, GOAL, GRID, LINE, START, _font, _nice_step
from desk.estimate_lines import wilson
from desk.money import amount, cents, money, tick
from desk.png_mark import marked
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.advise import Candidate
    from desk.yardsticks import Best

WIDTH, HEIGHT = 1400, 640
PANEL_TOP, PANEL_BOTTOM = 120, HEIGHT - 80
GOAL_FACTORS = (0.1, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4)


def _axis(lo: float, hi: float) -> tuple[float, float, float]:
    """A range of percentages on round ticks around lo..hi, within 0 to 100 %: the band the
    candidates differ in fills the panel."""
    pad = max((hi - lo) * 0.15, 0.5)
    lo, hi = max(0.0, lo - pad), min(100.0, hi + pad)
    step = _nice_step(max(hi - lo, 1.0))
    return max(0.0, (lo // step) * step), min(100.0, -((-hi) // step) * step), step


Box = tuple[float, float, float, float]
FLAT_LABEL_ROOM = 80  # pixels right of a square that its label takes
MOVES = 40  # a label moves at most this many of its heights to get clear


def _touch(a: Box, b: Box) -> bool:
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class Labels:
    """Every text drawn on a chart, by its box (ImageDraw.textbbox): a new label that would touch
    one drawn already moves down (or up) by its own height until it is clear."""

    def __init__(self, d: ImageDraw.ImageDraw) -> None:
        self.d = d
        self.boxes: list[Box] = []
        self.texts: list[str] = []

    def text(self, xy: tuple[float, float], text: str, *, move: int = 1, **kw: Any) -> Box:
        x, y = xy
        shape = {k: v for k, v in kw.items() if k in ("font", "anchor")}
        box: Box = self.d.textbbox((x, y), text, **shape)
        height = box[3] - box[1] + 2
        for _ in range(MOVES):
            if not any(_touch(box, other) for other in self.boxes):
                break
            y += move * height
            box = self.d.textbbox((x, y), text, **shape)
        self.d.text((x, y), text, **kw)
        self.boxes.append(box)
        self.texts.append(text)
        return box


def broken_axis(d: ImageDraw.ImageDraw, x: float, y: float) -> None:
    """The mark that the axis does not start at 0 %: two short slashes across it."""
    for dy in (-3, 3):
        d.line([(x - 7, y + dy + 4), (x + 7, y + dy - 4)], fill=FG, width=2)


class _Panel:
    def __init__(self, labels: Labels, left: float, right: float, y0: float, y1: float) -> None:
        self.labels, self.d = labels, labels.d
        self.left, self.right, self.y0, self.y1 = left, right, y0, y1

    def sy(self, y: float) -> float:
        return PANEL_BOTTOM - (y - self.y0) / (self.y1 - self.y0) * (PANEL_BOTTOM - PANEL_TOP)

    def frame(self, title: str, step: float, xlabel: str) -> None:
        d, small, label = self.d, _font(15), _font(18)
        self.labels.text((self.left, PANEL_TOP - 36), title, fill=FG, font=label)
        y = self.y0
        while y <= self.y1 + step / 1000:
            d.line([(self.left, self.sy(y)), (self.right, self.sy(y))], fill=GRID, width=1)
            self.labels.text((self.left - 8, self.sy(y)), f"{tick(y, step)} %", fill=FG, font=small, anchor="rm")
            y += step
        d.rectangle([self.left, PANEL_TOP, self.right, PANEL_BOTTOM], outline=GRID, width=1)
        if self.y0 > 0:
            broken_axis(d, self.left, PANEL_BOTTOM + 6)
        self.labels.text(((self.left + self.right) / 2, HEIGHT - 28), xlabel, fill=FG, font=label, anchor="mm")

    def clamped(self, y: float) -> tuple[float, bool]:
        """The height of a value, on the panel's lower edge when it is below the band."""
        return (self.sy(y), False) if y >= self.y0 else (PANEL_BOTTOM - 6, True)


def goal_curve(a: AdviceSettings, row: Candidate) -> list[tuple[float, float]]:
    """(goal, exact percent) around the chosen goal, of the run the report shows for this
    candidate (the live run's where it differs); goals out of reach are left out."""
    from desk.exact import OutOfReach, exact_odds

    known = row.figures
    assert known is not None
    limits: dict[str, Any] = {}
    if row.extra.live_differs:
        limits = {"dozen_limit": a.dozen_limit, "straight_limit": a.straight_limit}
    points = []
    for f in GOAL_FACTORS:
        goal = round(a.goal * f, 2)
        if goal <= 0:
            continue
        if repr(goal) == repr(a.goal):  # the very setting: the same run, already solved
            points.append((goal, known.percent))
            continue
        try:
            points.append((goal, exact_odds(row.base_unit, a.balance, goal, a.max_loss, **limits).percent))
        except OutOfReach:
            continue
    return points


def _band(rows: Sequence[Candidate], best_plan: Best | None) -> tuple[float, float]:
    """The chances the candidates differ in: theirs, the simulated run's beside them, the
    estimates' intervals, the best plan and flat bets above them (flat bets below the band sit on
    its lower edge)."""
    values: list[float] = []
    for r in rows:
        for odds in (r.figures, r.exact):
            if odds is not None:
                values.append(odds.percent)
        if r.estimate is not None:
            values += list(wilson(r.estimate))
    if best_plan is not None:
        values.append(best_plan.percent)
    lo, hi = min(values, default=0.0), max(values, default=100.0)
    flats = [r.extra.flat.percent for r in rows if r.extra.flat is not None]
    return lo, max([hi, *flats])


def draw_odds_chart(
    path: Path, a: AdviceSettings, rows: Sequence[Candidate], say: Callable[[str], None], best_plan: Best | None = None
) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    draw_odds_image(a, rows, say, best_plan)[0].save(path, "PNG", pnginfo=marked())


def draw_odds_image(
    a: AdviceSettings, rows: Sequence[Candidate], say: Callable[[str], None], best_plan: Best | None = None
) -> tuple[Image.Image, Labels]:
    """The chart, and the boxes of its texts."""
    img = Image.new("RGB", (WIDTH, HEIGHT), BG)
    d = ImageDraw.Draw(img)
    labels = Labels(d)
    small, big = _font(15), _font(26)
    live = any(r.extra.live_differs for r in rows)
    run = "the live run" if live else "a run"
    labels.text(
        (90, 20),
        f"Raise the Zorvex - the odds of {run}: bankroll {cents(a.balance, a.currency)}, "
        f"goal {cents(a.goal, a.currency)}, loss limit {cents(a.max_loss, a.currency)}",
        fill=FG,
        font=big,
    )
    legend = "exact chance (filled)"
    if live:
        legend += ", of the live run; the simulated run the estimate rates (diamond)"
    legend += "; estimate with its 95 % interval (hollow, bars); flat bets (square)"
    labels.text((90, 56), legend, fill=FG, font=small)

    # Left: the candidates.
    y0, y1, step = _axis(*_band(rows, best_plan))
    left = _Panel(labels, 90, 660, y0, y1)
    left.frame("Chance to reach the goal, per base unit", step, f"base unit ({a.currency})")
    if best_plan is not None:  # the yardstick: the best plan of one bet per spin
        by = left.sy(best_plan.percent)
        xx = left.left
        while xx < left.right:
            d.line([(xx, by), (min(xx + 8, left.right), by)], fill=FG, width=1)
            xx += 14
        labels.text(
            (left.left + 6, by - 4),
            f"best plan of one bet per spin, in chips of {amount(best_plan.chip, a.currency)}: "
            f"{best_plan.percent:.2f} %",
            fill=FG,
            font=small,
            anchor="lb",
            move=-1,
        )
    slot = (left.right - left.left) / max(len(rows), 1)
    for i, r in enumerate(rows):
        x = left.left + slot * (i + 0.5)
        labels.text((x, PANEL_BOTTOM + 10), f"{money(r.base_unit)}", fill=FG, font=small, anchor="mt")
        _candidate(left, r, x)
    for i, r in enumerate(rows):  # the marks last, clear of every point's label
        x = left.left + slot * (i + 0.5)
        if r.live_best:
            labels.text((x, PANEL_TOP + 8), "best", fill=LINE, font=small, anchor="mt")
        if r.module_choice:
            labels.text((x, PANEL_TOP + 8), "search's pick", fill=START, font=small, anchor="mt")

    # Right: the exact chance against the goal for the best candidate.
    best = next((r for r in rows if r.live_best), None)
    if best is None or best.figures is None:
        labels.text((1030, HEIGHT / 2), "no candidate has an exact figure", fill=FG, font=small, anchor="mm")
        return img, labels
    say(f"exact odds against the goal for base unit {money(best.base_unit)} ...")
    curve = goal_curve(a, best)
    c0, c1, c_step = _axis(min(p for _, p in curve), max(p for _, p in curve))
    right = _Panel(labels, 780, WIDTH - 40, c0, c1)
    right.frame(
        f"Chance to reach the goal, for other goals, base unit {amount(best.base_unit, a.currency)}",
        c_step,
        f"goal: the profit aimed for ({a.currency})",
    )
    g0, g1 = min(g for g, _ in curve), max(g for g, _ in curve)

    def sx(g: float) -> float:
        return right.left + 20 + (g - g0) / max(g1 - g0, 1e-9) * (right.right - right.left - 40)

    points = [(sx(g), right.sy(p)) for g, p in curve]
    if len(points) > 1:
        d.line(points, fill=GOAL, width=3)
    labelled = -1e9
    for (g, p), (px, py) in zip(curve, points, strict=True):
        chosen = abs(g - a.goal) < 1e-9
        r_ = 7 if chosen else 4
        d.ellipse([px - r_, py - r_, px + r_, py + r_], fill=LINE if chosen else GOAL)
        if px - labelled >= 44 or chosen:  # goal labels that would touch are left out
            labels.text((px, PANEL_BOTTOM + 10), f"{money(g)}", fill=FG, font=small, anchor="mt")
            labelled = px
        if chosen:
            labels.text(
                (px + 10, py - 10), f"{p:.2f} % at goal {amount(g, a.currency)}", fill=LINE, font=small, anchor="lb"
            )
    return img, labels


def _candidate(panel: _Panel, r: Candidate, x: float) -> None:
    """One candidate's marks: the estimate, flat bets, the simulated run and the chance shown."""
    d, labels, small = panel.d, panel.labels, _font(15)
    if r.estimate is not None:
        low, high = wilson(r.estimate)
        ex = x + 10
        d.line([(ex, panel.sy(low)), (ex, panel.sy(high))], fill=START, width=2)
        for yy in (low, high):
            d.line([(ex - 6, panel.sy(yy)), (ex + 6, panel.sy(yy))], fill=START, width=2)
        ey = panel.sy(r.estimate)
        d.ellipse([ex - 5, ey - 5, ex + 5, ey + 5], outline=START, width=2)
    flat = r.extra.flat
    if flat is not None:  # flat bets of the first stake: a small square, on the edge below the band
        fy, below = panel.clamped(flat.percent)
        d.rectangle([x - 4, fy - 4, x + 4, fy + 4], outline=FG, width=1)
        if below:
            shown = "< 0.01" if 0 < flat.percent < 0.005 else f"{flat.percent:.2f}"
            near_edge = x + FLAT_LABEL_ROOM > panel.right  # the label goes left of its square there
            at, anchor = (x - 8, "rm") if near_edge else (x + 8, "lm")
            labels.text((at, fy), f"flat {shown}", fill=FG, font=_font(13), anchor=anchor, move=-1)
    if r.extra.live_differs and r.exact is not None:  # the simulated run, which the estimate rates
        sx_, sy_ = x - 10, panel.sy(r.exact.percent)
        d.polygon([(sx_, sy_ - 6), (sx_ + 6, sy_), (sx_, sy_ + 6), (sx_ - 6, sy_)], outline=FG)
    f = r.figures
    if f is not None:
        px, py = x - 10, panel.sy(f.percent)
        d.ellipse([px - 6, py - 6, px + 6, py + 6], fill=LINE if r.live_best else GOAL)
        labels.text((px - 8, py - 8), f"{f.percent:.2f}", fill=FG, font=small, anchor="rb", move=-1)
    else:
        labels.text((x, PANEL_BOTTOM - 20), "no exact", fill=FG, font=small, anchor="mm")

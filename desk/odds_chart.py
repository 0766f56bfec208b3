"""The advisor's chart as a PNG, drawn with Pillow: the exact chance per candidate base unit with
the module's estimates and their 95 % intervals as error bars, and the exact chance to reach the
goal for other goals with the best candidate; both axes of chances start at 0 %."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from pathlib import Path
from typing import TYPE_CHECKING

from PIL import Image, ImageDraw

from desk.balance_png import BG, FG, GOAL, GRID, LINE, START, _font, _nice_step
from desk.estimate_lines import wilson
from desk.money import amount, cents, money, tick
from desk.png_mark import marked
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.advise import Candidate
    from desk.exact import Odds
    from desk.yardsticks import Best

WIDTH, HEIGHT = 1400, 640
PANEL_TOP, PANEL_BOTTOM = 120, HEIGHT - 80
GOAL_FACTORS = (0.1, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4)


def _axis(lo: float, hi: float) -> tuple[float, float, float]:
    """A range of percentages from 0 % on round ticks, up to 100 %: small differences look small."""
    lo, hi = 0.0, min(100.0, hi + max(hi * 0.1, 1.0))
    step = _nice_step(max(hi - lo, 1.0))
    return (lo // step) * step, min(100.0, -((-hi) // step) * step), step


class _Panel:
    def __init__(self, d: ImageDraw.ImageDraw, left: float, right: float, y0: float, y1: float) -> None:
        self.d, self.left, self.right, self.y0, self.y1 = d, left, right, y0, y1

    def sy(self, y: float) -> float:
        return PANEL_BOTTOM - (y - self.y0) / (self.y1 - self.y0) * (PANEL_BOTTOM - PANEL_TOP)

    def frame(self, title: str, step: float, xlabel: str) -> None:
        d, small, label = self.d, _font(15), _font(18)
        d.text((self.left, PANEL_TOP - 36), title, fill=FG, font=label)
        y = self.y0
        while y <= self.y1 + step / 1000:
            d.line([(self.left, self.sy(y)), (self.right, self.sy(y))], fill=GRID, width=1)
            d.text((self.left - 8, self.sy(y)), f"{tick(y, step)} %", fill=FG, font=small, anchor="rm")
            y += step
        d.rectangle([self.left, PANEL_TOP, self.right, PANEL_BOTTOM], outline=GRID, width=1)
        d.text(((self.left + self.right) / 2, HEIGHT - 28), xlabel, fill=FG, font=label, anchor="mm")


def goal_curve(a: AdviceSettings, base_unit: float, known: Odds) -> list[tuple[float, float]]:
    """(goal, exact percent) around the chosen goal; goals out of reach are left out. `known` is the
    candidate's own odds at the chosen goal, solved already."""
    from desk.exact import OutOfReach, exact_odds

    points = []
    for f in GOAL_FACTORS:
        goal = round(a.goal * f, 2)
        if goal <= 0:
            continue
        if repr(goal) == repr(a.goal):  # the very setting: the same run, already solved
            points.append((goal, known.percent))
            continue
        try:
            points.append((goal, exact_odds(base_unit, a.balance, goal, a.max_loss).percent))
        except OutOfReach:
            continue
    return points


def draw_odds_chart(
    path: Path, a: AdviceSettings, rows: Sequence[Candidate], say: Callable[[str], None], best_plan: Best | None = None
) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    img = Image.new("RGB", (WIDTH, HEIGHT), BG)
    d = ImageDraw.Draw(img)
    small, big = _font(15), _font(26)
    d.text(
        (90, 20),
        f"Raise the Zorvex - the odds of a simulated run: bankroll {cents(a.balance, a.currency)}, "
        f"goal {cents(a.goal, a.currency)}, loss limit {cents(a.max_loss, a.currency)}",
        fill=FG,
        font=big,
    )
    d.text(
        (90, 56),
        "exact chance (filled), estimate of 10,000 simulated runs with its 95 % interval (hollow, bars), "
        "flat bets of the first stake (square); search's pick: the base unit the optimal base-unit search proposes",
        fill=FG,
        font=small,
    )

    # Left: the candidates.
    values: list[float] = []
    for r in rows:
        if r.exact is not None:
            values.append(r.exact.percent)
        if r.estimate is not None:
            values += list(wilson(r.estimate))
    flats = [r.extra.flat.percent for r in rows if getattr(r, "extra", None) is not None and r.extra.flat is not None]
    values += flats + ([best_plan.percent] if best_plan is not None else [])
    y0, y1, step = _axis(min(values, default=0.0), max(values, default=100.0))
    left = _Panel(d, 90, 660, y0, y1)
    left.frame("Chance to reach the goal, per base unit", step, f"base unit ({a.currency})")
    if best_plan is not None:  # the yardstick: the best plan of one bet per spin
        by = left.sy(best_plan.percent)
        xx = left.left
        while xx < left.right:
            d.line([(xx, by), (min(xx + 8, left.right), by)], fill=FG, width=1)
            xx += 14
        d.text(
            (left.left + 6, by - 4),
            f"best plan of one bet per spin: {best_plan.percent:.2f} %",
            fill=FG,
            font=small,
            anchor="lb",
        )
    slot = (left.right - left.left) / max(len(rows), 1)
    for i, r in enumerate(rows):
        x = left.left + slot * (i + 0.5)
        d.text((x, PANEL_BOTTOM + 10), f"{money(r.base_unit)}", fill=FG, font=small, anchor="mt")
        if r.estimate is not None:
            low, high = wilson(r.estimate)
            ex = x + 10
            d.line([(ex, left.sy(low)), (ex, left.sy(high))], fill=START, width=2)
            for yy in (low, high):
                d.line([(ex - 6, left.sy(yy)), (ex + 6, left.sy(yy))], fill=START, width=2)
            ey = left.sy(r.estimate)
            d.ellipse([ex - 5, ey - 5, ex + 5, ey + 5], outline=START, width=2)
        flat = r.extra.flat if getattr(r, "extra", None) is not None else None
        if flat is not None:  # flat bets of the first stake: a small square
            fy = left.sy(flat.percent)
            d.rectangle([x - 4, fy - 4, x + 4, fy + 4], outline=FG, width=1)
        if r.exact is not None:
            px, py = x - 10, left.sy(r.exact.percent)
            d.ellipse([px - 6, py - 6, px + 6, py + 6], fill=LINE if r.best_exact else GOAL)
            d.text((px - 4, py - 10), f"{r.exact.percent:.2f}", fill=FG, font=small, anchor="rb")
        else:
            d.text((x, PANEL_BOTTOM - 20), "no exact", fill=FG, font=small, anchor="mm")
        if r.best_exact:
            d.text((x, PANEL_TOP + 8), "best", fill=LINE, font=small, anchor="mt")
        if r.module_choice:
            d.text((x, PANEL_TOP + 28), "search's pick", fill=START, font=small, anchor="mt")

    # Right: the exact chance against the goal for the best candidate.
    best = next((r for r in rows if r.best_exact), None)
    if best is None or best.exact is None:
        d.text((1030, HEIGHT / 2), "no candidate has an exact figure", fill=FG, font=small, anchor="mm")
    else:
        say(f"exact odds against the goal for base unit {money(best.base_unit)} ...")
        curve = goal_curve(a, best.base_unit, best.exact)
        right = _Panel(d, 780, WIDTH - 40, *(_axis(min(p for _, p in curve), max(p for _, p in curve))[:2]))
        step = _axis(min(p for _, p in curve), max(p for _, p in curve))[2]
        right.frame(
            f"Chance to reach the goal, for other goals, base unit {amount(best.base_unit, a.currency)}",
            step,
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
                d.text((px, PANEL_BOTTOM + 10), f"{money(g)}", fill=FG, font=small, anchor="mt")
                labelled = px
            if chosen:
                at = f"{p:.2f} % at goal {amount(g, a.currency)}"
                d.text((px + 10, py - 10), at, fill=LINE, font=small, anchor="lb")
    img.save(path, "PNG", pnginfo=marked())

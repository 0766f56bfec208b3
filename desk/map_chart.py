"""The plan map as a heat map: one cell per goal and loss limit, coloured by its exact chance, with
the chance and the expected result written in it, the player's setting framed and the best cell by
chance marked."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

from PIL import Image, ImageDraw

from desk.balance_png import BG, FG, GOAL, GRID, START, _font
from desk.money import amount, cents, money
from desk.png_mark import marked
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.plan_map import PlanMap

LEFT, TOP, RIGHT, BOTTOM = 150, 150, 60, 110
CELL_W, CELL_H = 104, 56
LOW, HIGH = (40, 44, 90), (230, 190, 60)  # the colours of the lowest and the highest chance drawn
EMPTY = "#222c36"


def _shade(t: float) -> tuple[int, int, int]:
    r, g, b = (round(lo + (hi - lo) * t) for lo, hi in zip(LOW, HIGH, strict=True))
    return r, g, b


def draw_map_chart(path: Path, a: AdviceSettings, m: PlanMap) -> None:
    goals = sorted({c.goal_tenths: c.goal for c, _ in m.cells}.items())
    losses = sorted({c.loss_tenths: c.max_loss for c, _ in m.cells}.items())
    width = max(900, LEFT + CELL_W * len(goals) + RIGHT)
    height = TOP + CELL_H * len(losses) + BOTTOM
    img = Image.new("RGB", (width, height), BG)
    d = ImageDraw.Draw(img)
    small, tiny, label, big = _font(15), _font(13), _font(18), _font(24)
    cur = a.currency
    d.text(
        (20, 18),
        f"Raise the Zorvex - plan map: bankroll {cents(a.balance, cur)}, base unit {amount(m.base_unit, cur)}",
        fill=FG,
        font=big,
    )
    d.text(
        (20, 54),
        "exact chance to reach the goal and expected result per goal and loss limit (the live run's figures "
        "where they differ)",
        fill=FG,
        font=small,
    )
    chances = [x.odds.percent for _, x in m.cells if x.odds is not None]
    lo, hi = (min(chances), max(chances)) if chances else (0.0, 100.0)
    best = m.best
    by = {(c.goal_tenths, c.loss_tenths): (c, x) for c, x in m.cells}
    for col, (_, goal) in enumerate(goals):
        cx = LEFT + CELL_W * col + CELL_W / 2
        d.text((cx, TOP - 10), money(goal), fill=FG, font=small, anchor="mb")
    d.text((LEFT + CELL_W * len(goals) / 2, TOP - 34), f"goal ({cur})", fill=FG, font=label, anchor="mb")
    for row, (lt, loss) in enumerate(losses):
        cy = TOP + CELL_H * row + CELL_H / 2
        d.text((LEFT - 10, cy), money(loss), fill=FG, font=small, anchor="rm")
        for col, (gt, _) in enumerate(goals):
            c, x = by[(gt, lt)]
            box = (LEFT + CELL_W * col, TOP + CELL_H * row, LEFT + CELL_W * (col + 1), TOP + CELL_H * (row + 1))
            if x.odds is None:
                d.rectangle(box, fill=EMPTY, outline=GRID)
                word = "not played" if (x.why_not or "").startswith("not played") else "out of reach"
                d.text(((box[0] + box[2]) / 2, cy), word, fill=FG, font=tiny, anchor="mm")
                continue
            t = (x.odds.percent - lo) / (hi - lo) if hi > lo else 1.0
            fill = _shade(t)
            d.rectangle(box, fill=fill, outline=BG)
            ink = "#000000" if t > 0.55 else FG
            d.text(((box[0] + box[2]) / 2, cy - 9), f"{x.odds.percent:.2f} %", fill=ink, font=small, anchor="mm")
            d.text(((box[0] + box[2]) / 2, cy + 11), f"{x.odds.expected_profit:+.2f}", fill=ink, font=tiny, anchor="mm")
            if best is not None and best[0] is c:
                d.rectangle((box[0] + 3, box[1] + 3, box[2] - 3, box[3] - 3), outline=GOAL, width=3)
            if c.players:
                d.rectangle(box, outline=START, width=4)
    d.text((40, TOP + CELL_H * len(losses) / 2), f"loss\nlimit\n({cur})", fill=FG, font=label, anchor="mm")
    legend_y = TOP + CELL_H * len(losses) + 24
    d.rectangle((LEFT, legend_y, LEFT + 26, legend_y + 18), outline=START, width=4)
    d.text((LEFT + 34, legend_y), "your setting", fill=FG, font=small)
    d.rectangle((LEFT + 170, legend_y, LEFT + 196, legend_y + 18), outline=GOAL, width=3)
    text = "best by chance"
    if best is not None:
        text += f": goal {money(best[0].goal)}, loss limit {money(best[0].max_loss)}, {best[1].percent:.2f} %, "
        text += f"expected {best[1].expected_profit:+.2f} {cur}"
    d.text((LEFT + 204, legend_y), text, fill=FG, font=small)
    d.text(
        (LEFT, legend_y + 30),
        f"colour: chance from {lo:.2f} % (dark) to {hi:.2f} % (light); expected result in {cur} below it",
        fill=FG,
        font=tiny,
    )
    img.save(path, "PNG", pnginfo=marked())

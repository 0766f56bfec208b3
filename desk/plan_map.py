"""The plan map: for one base unit, the exact chance and the expected result of the goals and loss
limits around the player's (desk/exact/nearby.py), each cell the run the advisor reports: the live
run's figures where they differ from the simulated run's. The cells are independent and are solved
on every core (map_pool.py)."""

from __future__ import annotations

import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Literal

from desk.advice_figures import live_odds
from desk.checks import Refused, check_money
from desk.exact.nearby import Cell, best_by_chance, cells
from desk.exact.odds import Odds
from desk.map_pool import solved, usable_cores
from desk.money import money, percent_text
from desk.progress import Progress
from desk.settings import AdviceSettings

FiguresOf = Literal["live", "simulated"]


@dataclass(frozen=True)
class CellTask:
    """What a worker needs to solve one cell."""

    base_unit: float
    balance: float
    goal: Any
    max_loss: Any
    dozen_limit: float
    straight_limit: Any = None  # the table's limit for one number, which the live run meets too


@dataclass(frozen=True)
class CellAnswer:
    odds: Odds | None
    figures_of: FiguresOf | None
    why_not: str | None  # out of reach, or the table cannot play it


@dataclass(frozen=True)
class PlanMap:
    base_unit: float
    cells: list[tuple[Cell, CellAnswer]]
    workers: int
    seconds: float

    @property
    def best(self) -> tuple[Cell, Odds] | None:
        return best_by_chance([(c, a.odds) for c, a in self.cells])

    def players(self) -> tuple[Cell, CellAnswer]:
        return next(pair for pair in self.cells if pair[0].players)


def reported_odds(task: CellTask) -> tuple[Odds, FiguresOf]:
    """The figures the advisor reports for this setting: the live run's where they differ."""
    from desk.exact import exact_odds

    plain = exact_odds(task.base_unit, task.balance, task.goal, task.max_loss)
    live, differs = live_odds(
        task.base_unit, task.balance, task.goal, task.max_loss, task.dozen_limit, plain, task.straight_limit
    )
    if differs and live is not None:
        return live, "live"
    return plain, "simulated"


def solve_cell(task: CellTask) -> CellAnswer:
    """One cell, in a worker process: its figures, or why there are none."""
    from desk.exact import OutOfReach

    try:
        odds, of = reported_odds(task)
    except OutOfReach as why:
        return CellAnswer(None, None, f"out of reach: {why}")
    return CellAnswer(odds, of, None)


def playable(a: AdviceSettings, base_unit: float, cell: Cell) -> str | None:
    """None when the table can play the cell's setting, else the main job's refusal."""
    try:
        check_money(base_unit, a.balance, cell.goal, cell.max_loss, a.currency)
    except Refused as refused:
        return f"not played: {refused}"
    return None


def plan_map(
    a: AdviceSettings, base_unit: float, workers: int | None = None, progress: Progress | None = None
) -> PlanMap:
    """The map of `base_unit` around the settings' goal and loss limit, on `workers` processes
    (every usable core by default)."""
    grid = cells(a.goal, a.max_loss, a.series_and_map.map_tenths)
    refusals = [playable(a, base_unit, c) for c in grid]
    todo = [i for i, why in enumerate(refusals) if why is None]
    tasks = [
        CellTask(base_unit, a.balance, grid[i].goal, grid[i].max_loss, a.dozen_limit, a.straight_limit) for i in todo
    ]
    count = workers if workers is not None else usable_cores()
    bar = progress if progress is not None else Progress(len(tasks), "plan map:")

    def heard(k: int) -> None:
        c = grid[todo[k]]
        bar.item(f"goal {money(c.goal)}, loss limit {money(c.max_loss)} solved")

    start = time.perf_counter()
    try:
        answers = solved(solve_cell, tasks, count, heard)
    finally:
        bar.end()
    seconds = time.perf_counter() - start
    by_cell = dict(zip(todo, answers, strict=True))
    pairs = [(c, by_cell.get(i) or CellAnswer(None, None, refusals[i])) for i, c in enumerate(grid)]
    return PlanMap(base_unit, pairs, min(count, max(len(tasks), 1)), seconds)


def map_json(m: PlanMap) -> dict[str, Any]:
    best = m.best
    return {
        "base_unit": m.base_unit,
        "cells": [
            {
                "goal": c.goal,
                "max_loss": c.max_loss,
                "players_setting": c.players,
                "percent": None if x.odds is None else x.odds.percent,
                "expected_result": None if x.odds is None else x.odds.expected_profit,
                "figures_of": x.figures_of,
                "why_not": x.why_not,
            }
            for c, x in m.cells
        ],
        "best_by_chance": None
        if best is None
        else {
            "goal": best[0].goal,
            "max_loss": best[0].max_loss,
            "percent": best[1].percent,
            "expected_result": best[1].expected_profit,
        },
        "workers": m.workers,
    }


COLUMNS = 5  # goals per block of the text grid: 60 columns
MARKS = {"players": "*", "best": "+"}


def map_lines(a: AdviceSettings, m: PlanMap) -> list[str]:
    """The map as text: chances and expected results in blocks of goals, the best cell named."""
    cur = a.currency
    lines = [
        "",
        f"Plan map, base unit {money(m.base_unit)} {cur}: goal and loss",
        "limit times 0.5 ... 1.4, exact, the live run's figures",
        f"where they differ ({len([x for _, x in m.cells if x.odds])} cells, {m.workers} "
        f"process{'es' if m.workers != 1 else ''}, {m.seconds:.1f} s).",
    ]
    lines += _grid(m, "Chance to reach the goal (%):", lambda o: f"{o.percent:.2f}")
    lines += _grid(m, f"Expected result ({cur}):", lambda o: f"{o.expected_profit:+.2f}")
    lines.append(f"  {MARKS['players']} your setting, {MARKS['best']} best by chance; - not playable,")
    lines.append("  ? out of reach")
    cell, answer = m.players()
    if answer.odds is not None:
        lines.append(f"Yours: goal {money(cell.goal)} {cur}, loss limit {money(cell.max_loss)} {cur}:")
        lines.append(f"  {percent_text(answer.odds.percent)}, expected result {answer.odds.expected_profit:+.2f} {cur}")
    best = m.best
    if best is not None:
        c, o = best
        lines.append(f"Best by chance: goal {money(c.goal)} {cur}, loss limit {money(c.max_loss)} {cur}:")
        lines.append(f"  {percent_text(o.percent)}, expected result {o.expected_profit:+.2f} {cur}")
    return lines


def _grid(m: PlanMap, title: str, text: Callable[[Odds], str]) -> list[str]:
    goals = sorted({c.goal_tenths: c.goal for c, _ in m.cells}.items())
    losses = sorted({c.loss_tenths: c.max_loss for c, _ in m.cells}.items())
    by = {(c.goal_tenths, c.loss_tenths): (c, x) for c, x in m.cells}
    best = m.best
    lines = ["", title, "  goal across, loss limit down"]
    for b in range(0, len(goals), COLUMNS):
        block = goals[b : b + COLUMNS]
        lines.append(f"{'loss':>9} |" + "".join(f"{money(g):>9}" for _, g in block))
        for lt, loss in losses:
            row = f"{money(loss):>9} |"
            for gt, _ in block:
                c, x = by[(gt, lt)]
                mark = MARKS["players"] if c.players else MARKS["best"] if best and best[0] is c else " "
                value = "?" if x.odds is None else text(x.odds)
                if x.odds is None and (x.why_not or "").startswith("not played"):
                    value = "-"
                row += f"{value:>8}{mark}"
            lines.append(row.rstrip())
    return lines

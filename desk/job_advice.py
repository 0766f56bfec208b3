"""The main job's advice phase: the success estimate, the exact and the live chance, and the
optimal base unit for the run's own settings, as the host asks the module for them."""

from __future__ import annotations

import sys
from collections.abc import Callable
from types import ModuleType
from typing import Any

from desk.money import money
from desk.namespace import replaced
from desk.settings import RunSettings


def announce(what: str) -> None:
    """A solve that takes seconds says what it is solving."""
    print(f"  solving {what} ...", file=sys.stderr, flush=True)


def print_advice(s: RunSettings, zorvex: ModuleType, orvane: ModuleType, enter: Callable[[str], None]) -> None:
    """Prints the advice; `enter` hears each part's name as it begins (what an interruption names)."""
    from desk.estimate_lines import estimate_lines, optimal_lines
    from desk.exact_odds import exact_line
    from desk.live_lines import live_line, optimal_exact_line

    enter("during the success estimate")
    percentage = zorvex.Zorvex_Percentage(s.base_unit, s.balance, s.goal, s.max_loss, "main job", False)
    print("\n".join(estimate_lines(percentage, s.base_unit, s.currency, s.balance, s.goal, s.max_loss)), flush=True)
    enter("during the exact odds")
    print(exact_line(s.base_unit, s.balance, s.goal, s.max_loss, s.currency, announce=announce), flush=True)
    line = live_line(s.base_unit, s.balance, s.goal, s.max_loss, s.dozen_limit, s.currency, announce=announce)
    print(line, flush=True)
    enter("during the optimal base-unit search")
    offered = orvane.get_base_units(s.casino, s.table, s.currency)
    best, best_percentage = search(s, zorvex, offered)
    lines = optimal_lines(
        best, best_percentage, offered, base_unit=s.base_unit, percentage=percentage, currency=s.currency
    )
    lines.append(optimal_exact_line(best, s.balance, s.goal, s.max_loss, announce=announce))
    print("\n".join(lines), flush=True)


def search(s: RunSettings, zorvex: ModuleType, offered: list[float]) -> tuple[float, float]:
    """The module's optimal base-unit search, with each candidate shown as it is rated: the
    module looks its estimate up in its namespace, where the job puts one that says so."""
    from desk.advise import fits
    from desk.progress import Progress

    rated = [u for u in offered if fits(u, s.balance, s.goal, s.max_loss)]
    progress = Progress(len(rated), "rating base unit")
    estimate = zorvex.Zorvex_Percentage

    def shown(base_unit: Any, *rest: Any, **named: Any) -> Any:  # the module's own arguments, passed on
        progress.item(f"{money(base_unit)} {s.currency} (10,000 simulated runs)")
        return estimate(base_unit, *rest, **named)

    try:
        with replaced(zorvex, "Zorvex_Percentage", shown):
            return zorvex.Zorvex_Optimal_Base_Unit(
                s.casino, s.table, s.currency, s.balance, s.goal, s.max_loss, "main job"
            )
    finally:
        progress.end()

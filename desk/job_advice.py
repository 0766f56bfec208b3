"""The main job's advice phase: the success estimate, the exact and the live chance, and the
optimal base unit for the run's own settings, as the host asks the module for them."""

from __future__ import annotations

import sys
from collections.abc import Callable
from types import ModuleType
from typing import TYPE_CHECKING, Any

from desk.money import money
from desk.namespace import replaced
from desk.progress import counted_runs
from desk.settings import RunSettings

if TYPE_CHECKING:
    from desk.exact import Odds, OutOfReach


STRAIGHT_UP = 1  # the item of Orvane.max_bets that is the limit for one number


def announce(what: str) -> None:
    """A solve that takes seconds says what it is solving."""
    print(f"  solving {what} ...", file=sys.stderr, flush=True)


def print_advice(s: RunSettings, zorvex: ModuleType, orvane: ModuleType, enter: Callable[[str], None]) -> None:
    """Prints the advice; `enter` hears each part's name as it begins (what an interruption names)."""
    from desk.advise import fits
    from desk.estimate_lines import estimate_lines, optimal_lines
    from desk.exact import Odds
    from desk.live_lines import live_first_lines, optimal_exact_line

    enter("during the success estimate")
    percentage = estimate(s, zorvex)
    print("\n".join(estimate_lines(percentage, s.base_unit, s.currency, s.balance, s.goal, s.max_loss)), flush=True)
    enter("during the exact odds")
    solved = simulated(s.base_unit, s.balance, s.goal, s.max_loss, announce)
    plain = solved if isinstance(solved, Odds) else None
    straight = orvane.max_bets(s.casino, s.table)[STRAIGHT_UP]  # the table's limit for one number
    limits = (s.dozen_limit, straight)
    lines = live_first_lines(
        s.base_unit, s.balance, s.goal, s.max_loss, limits, plain, exact_line(solved, s.currency), s.currency, announce
    )
    print("\n".join(lines), flush=True)
    enter("during the optimal base-unit search")
    offered = orvane.get_base_units(s.casino, s.table, s.currency)
    best, best_percentage = search(s, zorvex, offered)
    rated = [u for u in offered if fits(u, s.balance, s.goal, s.max_loss)]
    if not rated:
        # The module answers with a unit all the same, but it rated none.
        print(unrated_line(offered, s.currency), flush=True)
        return
    lines = optimal_lines(
        best, best_percentage, rated, base_unit=s.base_unit, percentage=percentage, currency=s.currency
    )
    same = type(best) is type(s.base_unit) and repr(best) == repr(s.base_unit)  # the same run, already solved
    lines.append(optimal_exact_line(best, s.balance, s.goal, s.max_loss, announce, plain if same else None))
    lines += optimal_live_lines(best, s, limits)
    print("\n".join(lines), flush=True)


def unrated_line(offered: list[float], currency: str) -> str:
    listed = ", ".join(money(u) for u in offered)
    return (
        f"Optimal base unit: no candidate fits, so none was rated: the search rates only base units of at most the "
        f"goal, the bankroll and the loss limit that can end a run, and none of the table's {listed} {currency} is one"
    )


def estimate(s: RunSettings, zorvex: ModuleType) -> Any:
    """The module's success estimate for the run's settings, its runs counted as they go."""
    with counted_runs(zorvex, f"success estimate for base unit {money(s.base_unit)} {s.currency}"):
        return zorvex.Zorvex_Percentage(s.base_unit, s.balance, s.goal, s.max_loss, "main job", False)


def optimal_live_lines(best: Any, s: RunSettings, limits: tuple[Any, Any]) -> list[str]:
    """The proposed base unit's live chance, where its live run differs from the one rated."""
    from desk.advice_figures import live_odds
    from desk.exact import OutOfReach

    try:
        rated = simulated(best, s.balance, s.goal, s.max_loss, announce)
        plain = None if isinstance(rated, Exception) else rated
        live, differs = live_odds(best, s.balance, s.goal, s.max_loss, limits[0], plain, limits[1])
    except (OutOfReach, ValueError):
        return []
    if not differs or live is None:
        return []
    return [f"  Its live chance: {live.percent:.2f} % reach the goal (exact), the run the table plays."]


def simulated(
    base_unit: float, balance: float, goal: float, max_loss: float, announce: Callable[[str], None] | None = None
) -> Odds | OutOfReach:
    """The simulated run's exact odds, or why they are out of reach; raises ValueError for a base
    unit that the run refuses. `announce` hears what is solved when that takes seconds."""
    from desk.exact import OutOfReach, exact_odds

    try:
        return exact_odds(base_unit, balance, goal, max_loss, announce=announce)
    except OutOfReach as why:
        return why


def exact_line(solved: Odds | OutOfReach, currency: str = "") -> str:
    """One line for a player: the exact chance with its expected spins and profit, or why it is out
    of reach."""
    from desk.exact import OutOfReach

    if isinstance(solved, OutOfReach):
        return f"Exact chance: out of reach ({solved}); the estimate alone stands"
    unit = f" {currency}" if currency else ""
    size = (
        f"{solved.states:,} states"
        if solved.states is not None
        else f"solved over {solved.restart_balances:,} restart balances"
    )
    return (
        f"Exact chance: {solved.percent:.2f} % reach the goal (the simulated run's Markov chain, {size}); "
        f"a run takes {solved.expected_spins:.1f} spins and makes {solved.expected_profit:+.2f}{unit} on average"
    )


def search(s: RunSettings, zorvex: ModuleType, offered: list[float]) -> tuple[float, float]:
    """The module's optimal base-unit search, with each candidate shown as it is rated: the
    module looks its estimate up in its namespace, where the job puts one that says so."""
    from desk.advise import fits
    from desk.progress import Progress

    rated = [u for u in offered if fits(u, s.balance, s.goal, s.max_loss)]
    progress = Progress(len(rated), "rating base unit")
    rate = zorvex.Zorvex_Percentage

    def shown(base_unit: Any, *rest: Any, **named: Any) -> Any:  # the module's own arguments, passed on
        progress.item(f"{money(base_unit)} {s.currency} (10,000 simulated runs)")
        with counted_runs(zorvex, f"rating base unit {money(base_unit)} {s.currency}"):
            return rate(base_unit, *rest, **named)

    try:
        with replaced(zorvex, "Zorvex_Percentage", shown):
            return zorvex.Zorvex_Optimal_Base_Unit(
                s.casino, s.table, s.currency, s.balance, s.goal, s.max_loss, "main job"
            )
    finally:
        progress.end()

"""The main job's lines on the live run's own exact chance (the table's dozen limit included) and
on the exact chance of the base unit the optimal base-unit search proposes."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from desk.money import money


def live_line(
    base_unit: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    dozen_limit: Any,
    currency: str = "",
    announce: Callable[[str], None] | None = None,
) -> str:
    """Whether the table's dozen limit makes the live run's chance differ from the rated one, and
    the live chance when it does."""
    from desk.advice_figures import live_differs
    from desk.exact import OutOfReach, exact_odds

    cur = f" {currency}" if currency else ""
    rule = (
        f'the live run stops ("Table Limit") before a step whose stake per dozen is over the table\'s dozen '
        f"limit of {money(dozen_limit)}{cur}"
    )
    try:
        plain = exact_odds(base_unit, balance, goal, max_loss, announce=announce)
    except (OutOfReach, ValueError):
        plain = None
    deepest = None if plain is None else plain.deepest_step
    if not live_differs(base_unit, goal, max_loss, dozen_limit, deepest):
        return f"Live chance: as rated above; {rule}, and no run of these settings reaches such a step"
    try:
        live = exact_odds(base_unit, balance, goal, max_loss, dozen_limit=dozen_limit, announce=announce)
    except OutOfReach as why:
        return f"Live chance: out of reach ({why}); {rule}, which the estimate above leaves out"
    if plain is not None and abs(live.probability - plain.probability) <= 1e-12:
        return f"Live chance: {live.percent:.2f} % (exact), as rated above; {rule}"
    return (
        f"Live chance: {live.percent:.2f} % reach the goal (exact), not the rated figure above: {rule}, "
        "which the module's estimate leaves out"
    )


def optimal_exact_line(
    best: Any, balance: Any, goal: Any, max_loss: Any, announce: Callable[[str], None] | None = None
) -> str:
    """The exact chance of the proposed base unit, for the optimal base-unit line."""
    from desk.exact import OutOfReach, exact_odds

    try:
        odds = exact_odds(best, balance, goal, max_loss, announce=announce)
    except (OutOfReach, ValueError) as why:
        return f"  Its exact chance is out of reach ({why})."
    return f"  Its exact chance: {odds.percent:.2f} % reach the goal (the simulated run's Markov chain)."

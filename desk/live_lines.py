"""The main job's lines on the live run's own exact chance (the table's dozen limit included) and
on the exact chance of the base unit the optimal base-unit search proposes."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from desk.money import money

if TYPE_CHECKING:
    from desk.exact import Odds


def live_line(
    base_unit: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    dozen_limit: Any,
    plain: Odds | None,
    currency: str = "",
    announce: Callable[[str], None] | None = None,
) -> str:
    """Whether the table's dozen limit makes the live run's chance differ from the rated one
    (`plain`, the simulated run's odds of the same setting, None when out of reach), and the live
    chance when it does."""
    from desk.advice_figures import live_differs
    from desk.exact import OutOfReach, exact_odds

    cur = f" {currency}" if currency else ""
    rule = (
        f'the live run stops ("Table Limit") before a step whose stake per dozen is over the table\'s dozen '
        f"limit of {money(dozen_limit)}{cur}"
    )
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


def live_first_lines(
    base_unit: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    limits: tuple[Any, Any | None],
    plain: Odds | None,
    rated: str,
    currency: str = "",
    announce: Callable[[str], None] | None = None,
) -> list[str]:
    """The exact lines of the main job, the live run's first where it differs from the simulated
    run (`plain`, whose line is `rated`): its chance, spins and result, then the simulated run's as
    what the module's estimate rates. Where they do not differ, the rated line and that they agree.
    `limits` are the table's per dozen and per number (None: not known)."""
    from desk.advice_figures import live_differs
    from desk.exact import OutOfReach, exact_odds

    dozen_limit, straight_limit = limits
    cur = f" {currency}" if currency else ""
    per_number = "" if straight_limit is None else f", {straight_limit:.2f}{cur} a number"
    rule = f"the table's limits ({dozen_limit:.2f}{cur} a dozen{per_number})"
    deepest = None if plain is None else plain.deepest_step
    if not live_differs(base_unit, goal, max_loss, dozen_limit, deepest, straight_limit):
        return [rated, f"Live chance: as rated above; no run of these settings comes to a step over {rule}"]
    try:
        live = exact_odds(
            base_unit,
            balance,
            goal,
            max_loss,
            dozen_limit=dozen_limit,
            straight_limit=straight_limit,
            announce=announce,
        )
    except OutOfReach as why:
        return [
            rated,
            f"Live chance: out of reach ({why}); the live run stops at {rule}, which the estimate leaves out",
        ]
    if plain is not None and abs(live.probability - plain.probability) <= 1e-12:
        return [rated, f"Live chance: {live.percent:.2f} % (exact), as rated above; the live run stops at {rule}"]
    return [
        f"Live chance: {live.percent:.2f} % reach the goal (exact): the run the table plays, which stops at {rule}",
        f"  a live run takes {live.expected_spins:.1f} spins and makes {live.expected_profit:+.2f}{cur} on average",
        f"  The simulated run, which the module's estimate rates: {rated}",
    ]


def optimal_exact_line(
    best: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    announce: Callable[[str], None] | None = None,
    solved: Odds | None = None,
) -> str:
    """The exact chance of the proposed base unit, for the optimal base-unit line; `solved`, when
    given, is its odds at these settings, worked out already."""
    from desk.exact import OutOfReach, exact_odds

    try:
        odds = solved if solved is not None else exact_odds(best, balance, goal, max_loss, announce=announce)
    except (OutOfReach, ValueError) as why:
        return f"  Its exact chance is out of reach ({why})."
    return f"  Its exact chance: {odds.percent:.2f} % reach the goal (the simulated run's Markov chain)."

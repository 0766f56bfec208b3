"""What the stand-in table says of a run whose chips it refused, beside the module's own count, and
the warning before play for settings whose stakes on a single number can go over its limit."""

from __future__ import annotations

from typing import TYPE_CHECKING

from desk.money import money
from desk.twins import amount_per_dozen, amount_per_straight_up_number, bet_amount_per_step

if TYPE_CHECKING:
    from casino_table import Table

DEEPEST_STEP = 40  # far past any stake a bankroll of this world can pay


def table_outcome(table: Table, start: float, currency: str) -> str | None:
    """The run's outcome by the table's bankroll, when the table refused some of its chips (the
    module then counts a balance the table does not hold); None when it refused none."""
    import casino_table

    if not table.refused:
        return None
    n = len(table.refused)
    held = casino_table.to_money(table.bankroll)
    change = round(held - round(start, 2), 2)
    by_table = "broke even" if change == 0 else f"{'won' if change > 0 else 'lost'} {money(abs(change))} {currency}"
    return f"the table refused {n} chip{'' if n == 1 else 's'}; by the table's bankroll the run {by_table}"


def single_number_warning(
    base_unit: float, goal: float, max_loss: float, dozen_limit: float, straight_limit: float, currency: str
) -> str | None:
    """The first step that a run of these settings can come to (its stake fits in the loss limit
    plus the goal, the most a run can have at stake, and its stake per dozen in the dozen limit)
    whose chip on a single number is over the table's limit for one number; None when there is none."""
    room = round(max_loss + goal, 2)
    for step in range(1, DEEPEST_STEP + 1):
        stake = round(bet_amount_per_step(step) * base_unit, 2)
        if stake > room or round(amount_per_dozen(step) * base_unit, 2) > dozen_limit:
            return None
        chip = round(amount_per_straight_up_number(step) * base_unit, 2)
        if chip > straight_limit:
            return (
                f"warning: a run of these settings can come to step {step}, which lays {money(chip)} {currency} on "
                f"each covered number, over the table's limit of {money(straight_limit)} for one number: the table "
                "refuses those chips, and the module counts the run as if they were laid"
            )
    return None

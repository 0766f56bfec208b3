"""The simulated run of the strategy in plain Python, written straight from its rules: the one
definition of those rules on the Python side.

`model_run` plays one run with the given spin source and returns "yes" or "no"; `percentage` is
the estimate built on it. The tests hold the module's run against them, the benchmark times them
as the plain-Python yardstick, and the exact odds (desk/exact/) are checked against them. With
`live=True` the run is played as live play plays it (see `model_run`): so the main job works out
why a live run stopped (stop_reason.py). The stake table and the dozen rule are the plain-Python
twins (twins.py), not the module's.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from desk.twins import (
    FIRST_STAKE_UNITS,
    amount_per_dozen,
    amount_per_straight_up_number,
    bet_amount_per_step,
    get_dozen,
    profit_on_step,
)


def run_can_end(base_unit: Any) -> bool:
    """A run with this base unit can end: it stakes something, and its first stake is not 0.00."""
    return base_unit > 0 and round(FIRST_STAKE_UNITS * base_unit, 2) != 0


def check_base_unit(base_unit: Any) -> None:
    """Refuses, as the run does, a base unit with which a run could never end."""
    if not base_unit > 0:
        raise ValueError(f"base_unit must be greater than 0, got {base_unit!r}")
    if round(FIRST_STAKE_UNITS * base_unit, 2) == 0:
        raise ValueError(
            f"base_unit {base_unit!r} is too small: a stake of 20 units rounds to 0.00, so a run could never end"
        )


def model_run(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    spin_wheel: Callable[[], Any],
    trace: list[tuple[Any, ...]] | None = None,
    *,
    live: bool = False,
    pair: Callable[[], tuple[Any, Any]] | None = None,
    max_dozen: Any = None,
    max_number: Any = None,
) -> str:
    """One run; `trace`, when given, receives the run's state (balance, bet_amount, step, the
    covered numbers as a tuple, initial_balance_1) at every test before a spin.

    As the simulator plays it by default: dozens 1 and 2, the stake set after each spin (unrounded
    at the start, twice the previous one from step 10 on) and the return added in place. With
    `live`, as live play plays it: the stake taken from the stake table at every bet and rounded as
    its chips lay it, the return added with `+`. `pair`, when given, is asked for the dozen pair at
    every bet at step 1 (the follow-the-winner choice; a static pair answers the same each time);
    `max_dozen`, when given, is the table's dozen limit in money: the run goes on only while the
    step's stake per dozen is within it; `max_number`, the table's limit for one number: the table
    refuses the chips of a step whose stake on a number passes it, so the run it plays ends there."""
    check_base_unit(base_unit)
    initial_balance = round(initial_balance, 2)
    initial_balance_1 = initial_balance
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    bet_amount = round(bet_amount_per_step(1) * base_unit, 2) if live else FIRST_STAKE_UNITS * base_unit
    step = 1
    first_dozen, second_dozen = 1, 2
    straight_up_numbers: list = []
    while True:
        if trace is not None:
            trace.append((balance, bet_amount, step, tuple(straight_up_numbers), initial_balance_1))
        if not (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal):
            break
        if max_dozen is not None and not round(amount_per_dozen(step) * base_unit, 2) <= max_dozen:
            break
        if max_number is not None and not round(amount_per_straight_up_number(step) * base_unit, 2) <= max_number:
            break
        if pair is not None and step == 1:
            first_dozen, second_dozen = pair()
        if live:
            bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
            balance = round(balance - round(bet_amount, 2), 2)
        else:
            balance = round(balance - bet_amount, 2)
        result = spin_wheel()
        dozen = get_dozen(result)
        if dozen == first_dozen or dozen == second_dozen or result in straight_up_numbers:
            paid = round(base_unit * profit_on_step(result, first_dozen, second_dozen, straight_up_numbers, step), 2)
            if live:
                balance = balance + paid
            else:
                balance += paid
            balance = round(balance, 2)
            if (
                balance >= initial_balance_1
                or initial_balance_1 - round(10 * base_unit, 2) <= balance <= initial_balance_1
            ):
                initial_balance_1 = balance
                step = 1
                straight_up_numbers = []
                bet_amount = round(FIRST_STAKE_UNITS * base_unit, 2)
        else:
            step += 1
            if step <= 9:  # only the numbers that the stakes up to step 9 pay for are covered
                straight_up_numbers.append(result)
                bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
            else:
                bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def percentage(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any, spin_wheel: Callable[[], Any]) -> float:
    """The share of 10,000 runs that reach the goal, in percent with two decimals."""
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if model_run(base_unit, initial_balance, goal, max_loss, spin_wheel) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)

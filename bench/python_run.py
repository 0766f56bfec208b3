"""The estimate written out in plain Python, line by line as the strategy reads: the yardstick the
native loop is measured against. The dozen rule and the stake table are the tests' plain-Python
twins (tests/twins.py), the same code the module is checked against."""

from __future__ import annotations

from typing import Any

from twins import bet_amount_per_step, get_dozen, profit_on_step

# The host's wheel module, set by the caller; looked up at every spin as the source would.
Percentages: Any = None


# The run stays written out here rather than taken from the tests' model run: that one records a
# trace at every spin and takes its wheel as an argument, costs the yardstick must not carry.
def simulator(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any) -> str:
    initial_balance = round(initial_balance, 2)
    initial_balance_1 = initial_balance
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    bet_amount = 20 * base_unit
    step = 1
    first_dozen, second_dozen = 1, 2
    straight_up_numbers: list = []
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        dozen = get_dozen(result)
        if dozen == first_dozen or dozen == second_dozen or result in straight_up_numbers:
            profit = profit_on_step(result, first_dozen, second_dozen, straight_up_numbers, step)
            balance += round(base_unit * profit, 2)
            balance = round(balance, 2)
            lower = initial_balance_1 - round(10 * base_unit, 2)
            if balance >= initial_balance_1 or lower <= balance <= initial_balance_1:
                initial_balance_1 = balance
                step = 1
                straight_up_numbers = []
                bet_amount = round(20 * base_unit, 2)
        else:
            step += 1
            if step <= 9:
                straight_up_numbers.append(result)
                bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
            else:
                bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def percentage(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any) -> float:
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)

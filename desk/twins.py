"""Plain-Python twins of the dozen functions and the stake table, written from their definitions.

The tests hold each native function against its twin (the same values, types and exceptions), the
model run (run_model.py) plays the strategy with them, the benchmark times the plain-Python
estimate built on them and the exact odds take their stakes and returns from them: so they stay the
plain code of the definitions, with no shortcuts of their own.
"""

from __future__ import annotations

from typing import Any

# The dozen modes, as the host's web interface names them in the form data file.
FTW = "Zorvex FTW + Fathest Dozen"
STATIC = "Zorvex Static Dozen"

FIRST_STAKE_UNITS = 20  # the first bet, in base units: 10 on each dozen of the pair
FIRST_DOZEN_UNITS = 10
POCKETS = 37  # a single-zero wheel
DOZEN_POCKETS = 12
LOSING_POCKETS = POCKETS - 2 * DOZEN_POCKETS  # the third dozen and zero: 13, the covered numbers among them
P_TWO_DOZENS = 2 * DOZEN_POCKETS / POCKETS  # a spin hits one of the pair: 24/37
P_NEITHER_DOZEN = LOSING_POCKETS / POCKETS  # 13/37
P_DOZEN = DOZEN_POCKETS / POCKETS  # one dozen, as a single bet on it wins
P_NUMBER = 1 / POCKETS

# --- dozens ------------------------------------------------------------------------------------------------


def get_dozen(result: Any) -> int:
    if 1 <= result <= 12:
        return 1
    if 13 <= result <= 24:
        return 2
    if 25 <= result <= 36:
        return 3
    return 0


def last_two_hit(lst: Any) -> list[Any]:
    last_two: list[Any] = []
    for num in reversed(lst):
        if num == 0:
            continue
        if len(last_two) == 2:
            break
        if not last_two or num != last_two[-1]:
            last_two.append(num)
    return last_two[::-1]


def first_two_dozens(results: Any) -> list[int]:
    all_dozens = {1, 2, 3}
    seen: set[int] = set()
    unique: list[int] = []
    for item in results:
        dz = get_dozen(item)
        if dz == 0:
            continue
        if dz not in seen:
            seen.add(dz)
            unique.append(dz)
            if len(unique) == 2:
                break
    if len(unique) == 2:
        return unique
    if len(unique) == 1:
        return [unique[0], min(all_dozens - seen)]
    return [1, 3]


def farthest_dozen(results: Any) -> int:
    (left,) = {1, 2, 3} - set(first_two_dozens(results))
    return left


def winning_dozen(results: Any) -> int:
    return first_two_dozens(results)[0]


def process_data(data: Any) -> tuple[Any, Any, Any]:
    dozen_bet = data.get("Zorvex_dozen_bet")
    if dozen_bet == FTW:
        first_dozen = second_dozen = ""
    else:
        first_dozen = data.get("Zorvex_first_dozen_bet")
        second_dozen = data.get("Zorvex_second_dozen_bet")
    return dozen_bet, first_dozen, second_dozen


# --- the stake table and the return of a spin -------------------------------------------------------------


def get_number_straight_ups(step: int) -> int:
    return step - 1 if step <= 9 else 8


def amount_per_dozen(step: int) -> int:
    if step == 1:
        return 10
    if step == 2:
        return 22
    if step in (3, 4, 5, 6):
        return 22 * 2 ** (step - 2)
    if step == 7:
        return 768
    if step == 8:
        return 1792
    if step == 9:
        return 4096
    return 4096 * 2 ** (step - 9)


def amount_per_straight_up_number(step: int) -> int:
    if step == 1:
        return 0
    if 2 <= step <= 9:
        return 2 ** (step - 1)
    return 256 * 2 ** (step - 9)


def bet_amount_per_step(step: int) -> int:
    return 2 * amount_per_dozen(step) + get_number_straight_ups(step) * amount_per_straight_up_number(step)


def profit_on_step(result: Any, first_dozen: Any, second_dozen: Any, winning_straight_ups: Any, step: int) -> int:
    dozen = get_dozen(result)
    if dozen == first_dozen or dozen == second_dozen:
        return 3 * amount_per_dozen(step)
    if result in winning_straight_ups:
        return 36 * amount_per_straight_up_number(step)
    return 0

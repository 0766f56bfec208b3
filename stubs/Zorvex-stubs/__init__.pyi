# Types of the Zorvex module: dozen logic, the stake table, simulation and advice, live play.
#
# Amounts of money are typed `float` (an int is accepted there too); the module computes with
# whatever number it is given, as the interpreter would. Dozens are 1-3, and 0 means no dozen.

from collections.abc import Container, Iterable, Mapping, Sequence
from typing import Any, Literal, SupportsIndex

from _typeshed import StrOrBytesPath

type _Dozen = Literal[1, 2, 3]

# Form data and spin history
def read_data_from_file(file_path: StrOrBytesPath, /) -> Any: ...  # the parsed JSON, or None for an empty file
def process_data(data: Mapping[str, Any], /) -> tuple[Any, Any, Any]: ...  # (dozen_bet, first_dozen, second_dozen)
def get_dozen(result: float, /) -> Literal[0, 1, 2, 3]: ...
def last_two_hit[T](lst: Sequence[T], /) -> list[T]: ...
def first_two_dozens(results: Iterable[float], /) -> list[_Dozen]: ...
def farthest_dozen(results: Iterable[float], /) -> _Dozen: ...
def winning_dozen(results: Iterable[float], /) -> _Dozen: ...

# Dozen pair for the follow-the-winner mode, from the table's latest results
def FTW_Fathest_Dozens(casino: str, table: str) -> list[_Dozen]: ...

# Stake table, in base units
def get_number_straight_ups(step: SupportsIndex, /) -> int: ...
def amount_per_dozen(step: SupportsIndex, /) -> int: ...
def amount_per_straight_up_number(step: SupportsIndex, /) -> int: ...
def bet_amount_per_step(step: SupportsIndex, /) -> int: ...
def profit_on_step(
    result: int, first_dozen: int, second_dozen: int, winning_straight_ups: Container[int], step: SupportsIndex
) -> int: ...

# Live play: one run on the host's table; the outcome is reported to the host, not returned.
# `number` is 0 (read the dozen settings from the form data file) or (dozen_bet, first_dozen, second_dozen).
def Zorvex_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: Literal[0] | Sequence[Any],
    to_addr: str,
    version: Any,
    liveStats: bool,
) -> None: ...

# Simulation and advice
def Zorvex_Simulator(
    base_unit: float, initial_balance: float, goal: float, max_loss: float
) -> Literal["yes", "no"]: ...
def Zorvex_Percentage(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, username: str, already_checked: bool
) -> float: ...
def Zorvex_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: float, goal: float, max_loss: float, username: str
) -> tuple[float, float]: ...  # (base unit as the host lists it, its percentage)

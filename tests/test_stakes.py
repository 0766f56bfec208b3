"""The stake table and the return of a spin, counted in exact integer units at any step."""

from __future__ import annotations

import operator
from collections.abc import Callable, Iterator
from decimal import Decimal
from fractions import Fraction
from typing import Any

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from desk import twins
from support.case_ids import case_id

STEP_FUNCTIONS: dict[str, Callable[[Any], int]] = {
    "get_number_straight_ups": Zorvex.get_number_straight_ups,
    "amount_per_dozen": Zorvex.amount_per_dozen,
    "amount_per_straight_up_number": Zorvex.amount_per_straight_up_number,
    "bet_amount_per_step": Zorvex.bet_amount_per_step,
}


def profit_with_step(step: Any) -> int:
    return Zorvex.profit_on_step(14, 2, 3, [14], step)


ALL_FIVE: dict[str, Callable[[Any], int]] = {**STEP_FUNCTIONS, "profit_on_step": profit_with_step}

# --- the table ---------------------------------------------------------------------------------------------

# step, amount_per_dozen, get_number_straight_ups, amount_per_straight_up_number, bet_amount_per_step,
# dozen win, straight-up win
TABLE = [
    (1, 10, 0, 0, 20, 30, 0),
    (2, 22, 1, 2, 46, 66, 72),
    (3, 44, 2, 4, 96, 132, 144),
    (4, 88, 3, 8, 200, 264, 288),
    (5, 176, 4, 16, 416, 528, 576),
    (6, 352, 5, 32, 864, 1056, 1152),
    (7, 768, 6, 64, 1920, 2304, 2304),
    (8, 1792, 7, 128, 4480, 5376, 4608),
    (9, 4096, 8, 256, 10240, 12288, 9216),
]


def row_beyond_nine(step: int) -> tuple[int, ...]:
    k = 2 ** (step - 9)
    return (step, 4096 * k, 8, 256 * k, 10240 * k, 12288 * k, 9216 * k)


BEYOND = [row_beyond_nine(s) for s in (10, 11, 20, 30, 50, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 100, 128, 1000)]


def row(step: int) -> tuple[int, ...]:
    return (
        step,
        Zorvex.amount_per_dozen(step),
        Zorvex.get_number_straight_ups(step),
        Zorvex.amount_per_straight_up_number(step),
        Zorvex.bet_amount_per_step(step),
        Zorvex.profit_on_step(1, 1, 2, [], step),  # dozen win
        Zorvex.profit_on_step(30, 1, 2, [30], step),  # straight-up win
    )


@pytest.mark.parametrize("expected", TABLE + BEYOND, ids=lambda r: f"step {r[0]}")
def test_stake_table_row(expected: tuple[int, ...]) -> None:
    got = row(expected[0])
    assert got == expected
    assert all(type(v) is int for v in got)


@pytest.mark.parametrize("step", [*range(1, 70), 100, 1000, 5000])
def test_stake_table_matches_its_definition(step: int) -> None:
    assert Zorvex.get_number_straight_ups(step) == twins.get_number_straight_ups(step)
    assert Zorvex.amount_per_dozen(step) == twins.amount_per_dozen(step)
    assert Zorvex.amount_per_straight_up_number(step) == twins.amount_per_straight_up_number(step)
    assert Zorvex.bet_amount_per_step(step) == twins.bet_amount_per_step(step)


def test_big_steps_stay_exact() -> None:
    assert Zorvex.amount_per_dozen(100) == 4096 * 2**91
    assert Zorvex.bet_amount_per_step(58) == 10240 * 2**49  # the last step that fits 64 bits
    assert Zorvex.bet_amount_per_step(59) == 10240 * 2**50 > 2**63
    assert Zorvex.profit_on_step(14, 2, 3, [], 100) == 3 * 4096 * 2**91
    assert Zorvex.get_number_straight_ups(2**64) == 8


@pytest.mark.parametrize("step", [2**70, 2**100])
@pytest.mark.parametrize("name", ["amount_per_dozen", "amount_per_straight_up_number", "bet_amount_per_step"])
def test_absurd_steps_fail_cleanly(name: str, step: int) -> None:
    with pytest.raises(OverflowError):
        STEP_FUNCTIONS[name](step)


# --- steps outside the table: converted once with the index protocol, 1 or more ----------------------------


class Index:
    def __init__(self, value: int) -> None:
        self.value = value
        self.calls = 0

    def __index__(self) -> int:
        self.calls += 1
        return self.value

    def __repr__(self) -> str:
        return f"Index({self.value})"


@pytest.mark.parametrize("name", list(ALL_FIVE))
@pytest.mark.parametrize("step", [True, np.int64(4), np.uint8(9), Index(12), Index(70)], ids=case_id)
def test_steps_are_anything_with_index(name: str, step: Any) -> None:
    plain = operator.index(step.value if isinstance(step, Index) else step)
    got = ALL_FIVE[name](step)
    assert type(got) is int
    assert got == ALL_FIVE[name](plain)


@pytest.mark.parametrize("name", list(ALL_FIVE))
def test_step_is_converted_exactly_once(name: str) -> None:
    step = Index(11)
    ALL_FIVE[name](step)
    assert step.calls == 1


@pytest.mark.parametrize("name", list(ALL_FIVE))
@pytest.mark.parametrize(
    "step", [3.0, 1.5, "3", None, Decimal(3), Fraction(3), 3 + 0j, [3], np.float64(3)], ids=case_id
)
def test_steps_without_index_raise_type_error(name: str, step: Any) -> None:
    with pytest.raises(TypeError) as expected:
        operator.index(step)
    with pytest.raises(TypeError) as actual:
        ALL_FIVE[name](step)
    assert str(actual.value) == str(expected.value)


@pytest.mark.parametrize("name", list(ALL_FIVE))
@pytest.mark.parametrize("step", [0, -1, False, -(2**70), Index(0), np.int8(-3)], ids=case_id)
def test_steps_below_one_raise_value_error(name: str, step: Any) -> None:
    with pytest.raises(ValueError, match=r"^step must be 1 or more, got -?\d+$"):
        ALL_FIVE[name](step)


class Tripwire:
    """A value whose every use fails the test: nothing may look at it before the step is checked."""

    def __getattribute__(self, name: str) -> Any:
        raise AssertionError(f"looked at: {name}")


@pytest.mark.parametrize(("step", "error"), [(0, ValueError), (-5, ValueError), (2.0, TypeError), ("1", TypeError)])
def test_profit_on_step_checks_the_step_before_anything_else(step: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        Zorvex.profit_on_step(Tripwire(), Tripwire(), Tripwire(), Tripwire(), step)
    with pytest.raises(error):
        Zorvex.profit_on_step("not a number", 1, 2, 5, step)


# --- profit_on_step ----------------------------------------------------------------------------------------


class Covered:
    """A container of its own: answers `in` through __contains__ and records what was asked."""

    def __init__(self, *numbers: int) -> None:
        self.numbers = numbers
        self.asked: list[Any] = []

    def __contains__(self, value: object) -> bool:
        self.asked.append(value)
        return value in self.numbers


class OnlyIter:
    """No __contains__: `in` falls back to iterating."""

    def __init__(self, *numbers: int) -> None:
        self.numbers = numbers

    def __iter__(self) -> Iterator[int]:
        return iter(self.numbers)

    def __repr__(self) -> str:
        return f"OnlyIter{self.numbers}"


class OnlyGetitem:
    """Neither __contains__ nor __iter__: `in` falls back to indexing from 0."""

    def __getitem__(self, i: int) -> int:
        if i >= 3:
            raise IndexError(i)
        return [5, 7, 9][i]


PROFIT_CASES: list[tuple[tuple[Any, ...], int]] = [
    ((0, 1, 2, [0], 3), 144),  # the zero pocket covered straight up
    ((0, 1, 2, [], 3), 0),
    ((14, 2, 3, [14], 5), 528),  # a dozen win only, though 14 is covered too
    ((5, 2, 3, [5], 1), 0),  # covered at step 1: 36 x 0
    ((5, 2, 3, [5], 9), 9216),
    ((5, 2, 3, [6], 9), 0),
    ((25, 1, 3, [], 4), 264),
    ((12, 1, 3, [], 2), 66),
    ((0, 0, 2, [], 3), 132),  # dozen 0 equals first_dozen 0: the zero pocket counts as a dozen win
    ((37, 1, 0, [], 2), 66),  # 37 has no dozen either
    ((0, 1, 2, [0], 10), 36 * 512),
    ((12.5, 1, 2, [12.5], 6), 36 * 32),
    ((13, "2", "3", [13], 3), 144),  # a dozen given as text never equals an int dozen
    ((13, 2.0, 3, [], 3), 132),
    ((1, True, 3, [], 3), 132),
    ((1, Fraction(1), 3, [], 3), 132),
    ((True, 2, 3, [1], 2), 72),
    ((1.0, 2, 3, [1], 2), 72),
    ((30, 1, 2, (30, 31), 4), 288),
    ((30, 1, 2, {30, 31}, 4), 288),
    ((30, 1, 2, frozenset({30}), 4), 288),
    ((30, 1, 2, {30: "chip"}, 4), 288),
    ((30, 1, 2, {"30": "chip"}, 4), 0),
    ((30, 1, 2, range(28, 32), 4), 288),
    ((30, 1, 2, np.array([29, 30]), 4), 288),
    ((30, 1, 2, OnlyIter(29, 30), 4), 288),
    ((7, 2, 3, OnlyGetitem(), 4), 288),
    ((8, 2, 3, OnlyGetitem(), 4), 0),
]


@pytest.mark.parametrize(("args", "expected"), PROFIT_CASES, ids=case_id)
def test_profit_on_step(args: tuple[Any, ...], expected: int) -> None:
    got = Zorvex.profit_on_step(*args)
    assert type(got) is int
    assert got == expected == twins.profit_on_step(*args)


def test_profit_on_step_searches_a_custom_container_only_without_a_dozen_win() -> None:
    covered = Covered(30)
    assert Zorvex.profit_on_step(30, 1, 2, covered, 4) == 288
    assert covered.asked == [30]
    covered = Covered(30)
    assert Zorvex.profit_on_step(30, 3, 2, covered, 4) == 264
    assert covered.asked == []


@pytest.mark.parametrize(
    "args",
    [
        (30, 1, 2, 5, 4),  # not a container
        (30, 1, 2, None, 4),
        (30, 1, 2, "30", 4),  # `in` on text wants text
        (30, 1, 2, 3.5, 4),
        ("x", 1, 2, [], 4),  # no dozen for text
        (None, 1, 2, [], 4),
    ],
    ids=case_id,
)
def test_profit_on_step_errors_are_the_interpreters(args: tuple[Any, ...]) -> None:
    try:
        twins.profit_on_step(*args)
    except Exception as exc:
        expected = (type(exc), str(exc))
    else:
        expected = None
    try:
        Zorvex.profit_on_step(*args)
    except Exception as exc:
        actual = (type(exc), str(exc))
    else:
        actual = None
    assert expected is not None
    assert actual == expected


@given(
    result=st.one_of(st.integers(-2, 38), st.floats(-1, 38)),
    first=st.integers(0, 3),
    second=st.integers(0, 3),
    covered=st.lists(st.integers(0, 36), max_size=8),
    step=st.integers(1, 80),
)
def test_profit_on_step_matches_its_definition(
    result: Any, first: int, second: int, covered: list[int], step: int
) -> None:
    assert Zorvex.profit_on_step(result, first, second, covered, step) == twins.profit_on_step(
        result, first, second, covered, step
    )

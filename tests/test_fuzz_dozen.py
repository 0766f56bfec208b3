"""Fuzz of the dozen functions and the stake table: arbitrary arguments never break the call
contract, and on every input the result or the exception type is the one that the same code in
Python gives (a Python twin written from the functions' definitions)."""

from __future__ import annotations

import operator
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from desk.twins import (
    amount_per_dozen,
    amount_per_straight_up_number,
    bet_amount_per_step,
    farthest_dozen,
    first_two_dozens,
    get_dozen,
    get_number_straight_ups,
    last_two_hit,
    process_data,
    profit_on_step,
    winning_dozen,
)
from support.fuzz_support import (
    FUZZ,
    BrokenIterable,
    Mutator,
    ShrinkingList,
    anything,
    call,
    hostile,
    numbers,
    sequences,
)


def twin_call(f: Any, *args: Any) -> tuple[Any, BaseException | None]:
    try:
        return f(*args), None
    except Exception as exc:
        return None, exc


def assert_same(native: tuple[Any, BaseException | None], twin: tuple[Any, BaseException | None]) -> None:
    (value, exc), (want, want_exc) = native, twin
    if want_exc is not None:
        assert exc is not None, f"returned {value!r}, the same code in Python raises {want_exc!r}"
        assert type(exc) is type(want_exc), (exc, want_exc)
    else:
        assert exc is None, f"raised {exc!r}, the same code in Python returns {want!r}"
        assert type(value) is type(want) and value == want, (value, want)
        if isinstance(want, list | tuple):
            assert [type(v) for v in value] == [type(v) for v in want]


# --- one-argument dozen functions ---------------------------------------------------------------


@FUZZ
@given(result=st.one_of(numbers(), hostile(), anything()))
def test_get_dozen(result: Any) -> None:
    assert_same(call(Zorvex.get_dozen, result), twin_call(get_dozen, result))


SEQUENCE_FUNCTIONS = [
    (Zorvex.last_two_hit, last_two_hit),
    (Zorvex.first_two_dozens, first_two_dozens),
    (Zorvex.farthest_dozen, farthest_dozen),
    (Zorvex.winning_dozen, winning_dozen),
]


@pytest.mark.parametrize(("native", "twin"), SEQUENCE_FUNCTIONS, ids=lambda f: getattr(f, "__name__", ""))
@FUZZ
@given(data=st.data())
def test_sequence_functions(native: Any, twin: Any, data: st.DataObject) -> None:
    arg = data.draw(sequences(), label="argument")
    if _stateful(arg):
        call(native, arg)  # the outcome depends on the mutations; only the contract is checked
        return
    assert_same(call(native, arg), twin_call(twin, arg))


def _stateful(arg: Any) -> bool:
    """Walks that change their own argument: only the call contract is checked for them."""
    if isinstance(arg, ShrinkingList | BrokenIterable) or hasattr(arg, "__next__"):
        return True
    return type(arg) is list and any(isinstance(x, Mutator) for x in arg)


# --- form data ----------------------------------------------------------------------------------


class RaisingGet(dict):
    def get(self, key: Any, default: Any = None) -> Any:
        raise KeyError(key)


FORM_VALUES = st.one_of(
    st.sampled_from(["Zorvex FTW + Fathest Dozen", "Zorvex Static Dozen", "", "1", "3", 1, 2.0, None]),
    anything(),
)
FORM_KEYS = st.sampled_from(["Zorvex_dozen_bet", "Zorvex_first_dozen_bet", "Zorvex_second_dozen_bet", "other"])


@FUZZ
@given(
    data=st.one_of(
        st.dictionaries(FORM_KEYS, FORM_VALUES, max_size=4),
        st.dictionaries(FORM_KEYS, FORM_VALUES, max_size=4).map(RaisingGet),
        anything(),
        st.lists(st.integers(), max_size=3),
    )
)
def test_process_data(data: Any) -> None:
    assert_same(call(Zorvex.process_data, data), twin_call(process_data, data))


# --- stake table --------------------------------------------------------------------------------

STAKES = [
    (Zorvex.get_number_straight_ups, get_number_straight_ups),
    (Zorvex.amount_per_dozen, amount_per_dozen),
    (Zorvex.amount_per_straight_up_number, amount_per_straight_up_number),
    (Zorvex.bet_amount_per_step, bet_amount_per_step),
]

# Steps up to 2**16 give numbers of up to 2**16 bits. A step near 2**40 would ask for a number of
# 2**40 bits, which the interpreter itself cannot hold; far larger steps fail at once.
STEPS = st.one_of(st.integers(1, 70), st.integers(1, 2**16), st.booleans().filter(bool))
UNREACHABLE_STEPS = st.sampled_from([2**62, 2**63 - 1, 2**63, 2**64, 2**100])


# Anything but an int between 2**16 and 2**62 that the index protocol accepts: that is a valid step
# whose stake has up to 2**62 bits, which the interpreter (and so the module) tries to build and
# which can exhaust the machine's memory before it fails.
def _not_a_huge_step(v: Any) -> bool:
    try:
        return not 2**16 < operator.index(v) < 2**62
    except Exception:
        return True


BAD_STEPS = st.one_of(st.integers(max_value=0), st.just(-(2**100)), numbers(), hostile(), anything()).filter(
    _not_a_huge_step
)


@pytest.mark.parametrize(("native", "twin"), STAKES, ids=lambda f: getattr(f, "__name__", ""))
@FUZZ
@given(step=STEPS)
def test_stakes_on_steps(native: Any, twin: Any, step: int) -> None:
    assert_same(call(native, step), twin_call(twin, step))


@pytest.mark.parametrize(("native", "twin"), STAKES, ids=lambda f: getattr(f, "__name__", ""))
@FUZZ
@given(step=st.one_of(BAD_STEPS, UNREACHABLE_STEPS, st.integers(1, 2**16).map(lambda s: type("S", (int,), {})(s))))
def test_stakes_on_anything(native: Any, twin: Any, step: Any) -> None:
    value, exc = call(native, step)
    if exc is None:
        assert type(value) is int and value >= 0


@FUZZ
@given(
    result=st.one_of(st.integers(0, 36), numbers(), hostile()),
    first=st.one_of(st.integers(0, 3), anything()),
    second=st.one_of(st.integers(0, 3), anything()),
    covered=sequences(),
    step=STEPS,
)
def test_profit_on_step(result: Any, first: Any, second: Any, covered: Any, step: int) -> None:
    native = call(Zorvex.profit_on_step, result, first, second, covered, step)
    if _stateful(covered):
        return
    assert_same(native, twin_call(profit_on_step, result, first, second, covered, step))


@FUZZ
@given(args=st.tuples(anything(), anything(), anything(), anything(), anything().filter(_not_a_huge_step)))
def test_profit_on_step_on_anything(args: tuple[Any, ...]) -> None:
    value, exc = call(Zorvex.profit_on_step, *args)
    if exc is None:
        assert type(value) is int


@pytest.mark.parametrize(
    "f", [Zorvex.amount_per_dozen, Zorvex.amount_per_straight_up_number, Zorvex.bet_amount_per_step]
)
@pytest.mark.parametrize("step", [2**62, 2**63 - 1], ids=["2**62", "int64-max"])
def test_steps_near_the_int64_limit_fail_as_no_memory_can_hold_them(f: Any, step: int) -> None:
    with pytest.raises((MemoryError, OverflowError)):
        f(step)

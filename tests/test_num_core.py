"""The number core against the interpreter's own operations, through the test-only probe module: a
short sample of the differential check (every band boundary is in it; scripts/check_num_core.py is
the long run), and the core on the numbers that leave the native path, in value and type."""

from __future__ import annotations

import math
import operator
from decimal import Decimal
from fractions import Fraction
from types import ModuleType
from typing import Any

import pytest

from support.fuzz_support import FloatSub, IntSub
from support.num_core_cases import load_probe, make_cases, run


@pytest.fixture(scope="module")
def probe() -> ModuleType:
    module = load_probe()
    if module is None:
        pytest.skip("the test-only number-core module is built on Linux only, not for this interpreter")
    return module


@pytest.fixture(scope="module")
def sample(probe: ModuleType) -> dict[str, Any]:
    # About 130,000 doubles; a new seed each day would find more, a fixed one keeps failures reproducible.
    return {f"{o.what}: {o.band}": o for o in run(probe, make_cases(0.01, seed=20261223))}


_BANDS = make_cases(0.0001, 0)
CHECKS = [
    *(f"round(x, 2): {band}" for band in _BANDS.rounds),
    *(f"int <=> float: {band}" for band in _BANDS.compares),
    *(f"+ += - *, round(int, 2): {band}" for band in _BANDS.ariths),
]


@pytest.mark.parametrize("check", CHECKS)
def test_the_core_gives_the_interpreters_results(sample: dict[str, Any], check: str) -> None:
    outcome = sample[check]
    assert outcome.checked >= outcome.doubles > 0
    assert (outcome.mismatched, outcome.first) == (0, [])


def test_the_band_below_2_52_over_100_is_checked_whole(sample: dict[str, Any]) -> None:
    # Every double of [45035996273704.0, 2**52 / 100), both signs: where x * 100 still holds halves.
    assert sample["round(x, 2): 45035996273704 <= |x| < 2**52/100"].doubles == 2 * 123


OTHER_NUMBERS = [
    True,
    False,
    2**63,
    -(2**63) - 1,
    2**70,
    IntSub(7),
    FloatSub(2.675),
    Fraction(1, 3),
    Decimal("2.675"),
    Decimal("NaN"),
    math.nan,
    -0.0,
    1e308,
    45035996273704.914,
]
PAIRS = [(a, b) for a in OTHER_NUMBERS for b in (*OTHER_NUMBERS, 3, 2.5, 2**62)]


def outcome(f: Any, *args: Any) -> tuple[Any, ...]:
    try:
        value = f(*args)
    except Exception as error:
        return ("raised", type(error), str(error))
    if isinstance(value, float) and math.isnan(value):
        return (type(value), "nan")
    if isinstance(value, Decimal) and value.is_nan():
        return (type(value), "NaN")
    return (type(value), value, math.copysign(1, value) if isinstance(value, float) else None)


@pytest.mark.parametrize(("name", "interpreter"), [("add", operator.add), ("sub", operator.sub), ("mul", operator.mul)])
def test_arithmetic_on_other_numbers_is_the_interpreters(probe: ModuleType, name: str, interpreter: Any) -> None:
    core = getattr(probe, name)
    for a, b in PAIRS:
        assert outcome(core, a, b) == outcome(interpreter, a, b), (a, b)
        assert outcome(core, b, a) == outcome(interpreter, b, a), (b, a)


def test_in_place_add_round_and_comparisons_on_other_numbers_are_the_interpreters(probe: ModuleType) -> None:
    comparisons = [operator.lt, operator.le, operator.eq, operator.ne, operator.gt, operator.ge]
    for a, b in PAIRS:
        assert outcome(probe.iadd, a, b) == outcome(operator.iadd, a, b), (a, b)
        for op, compare in enumerate(comparisons):
            assert outcome(probe.compare, a, b, op) == outcome(lambda x, y, c=compare: bool(c(x, y)), a, b), (a, b, op)
    for x in OTHER_NUMBERS:
        assert outcome(probe.round2, x) == outcome(round, x, 2), x


@pytest.mark.parametrize(
    ("value", "kind"),
    [
        (7, "int"),
        (-(2**63), "int"),
        (2**63, "object"),
        (True, "object"),
        (IntSub(7), "object"),
        (2.5, "float"),
        (math.inf, "float"),
        (FloatSub(2.5), "object"),
        (Fraction(1, 2), "object"),
    ],
)
def test_only_plain_ints_in_int64_and_plain_floats_take_the_native_path(
    probe: ModuleType, value: Any, kind: str
) -> None:
    assert probe.kind(value) == kind

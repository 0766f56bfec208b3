"""The differential check of the number core against the interpreter: the test-only probe module,
the cases (every fast-path band and its boundaries, random bit patterns, ties), and the run.

The probe (`zorvex_num_probe`, tests/native/num_probe.cpp) is one of the test-only modules of
tests/native_modules.py, never installed. tests/test_num_core.py runs a short sample;
scripts/check_num_core.py the long run.
"""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from types import ModuleType
from typing import Any

import numpy as np

from support.native_modules import load

# The fast path of round(x, 2) and the native ranges of the run, by |x|.
BELOW_PRODUCT_WHOLE = 45035996273704.0  # the last whole number below 2**52 / 100; x * 100 can hold halves up to it
PRODUCT_WHOLE = 2**52 / 100  # from here on x * 100 is whole
PRODUCT_EXACT = 90071992547409.0  # from here on x * 100 may not be exact: the interpreter's round
BOUNDARIES = [
    0.0,
    5e-324,  # the smallest subnormal
    2.2250738585072009e-308,  # the largest subnormal
    2.2250738585072014e-308,  # the smallest normal
    0.005,
    0.5,
    1.0,
    2.0**30,  # the run's limit for the base unit
    2.0**48,  # the run's limit for balance, goal and loss limit
    2.0**49,  # the run's limit for its state
    BELOW_PRODUCT_WHOLE,
    PRODUCT_WHOLE,
    PRODUCT_EXACT,
    2**53 / 100,
    2.0**52,
    2.0**53,
    2.0**63,  # int64
    1.7976931348623157e308,
]


def load_probe() -> ModuleType | None:
    """The probe, built first where this machine can build it; None where it cannot."""
    return load("zorvex_num_probe")


# --- the cases -------------------------------------------------------------------------------------


def neighbours(values: list[float], k: int) -> np.ndarray:
    """Each value, both signs, and the k doubles on either side of it (NaN and inf as they are)."""
    base = np.array(values, dtype=np.float64)
    bits = base.view(np.int64)
    offsets = np.arange(-k, k + 1, dtype=np.int64)
    around = (bits[:, None] + offsets[None, :]).ravel()
    around = around[(around >= 0) & (around <= np.float64(np.inf).view(np.int64))]  # stay in the positives
    positive = around.view(np.float64)
    return np.concatenate([positive, -positive])


def log_uniform(rng: np.random.Generator, n: int, lo: float, hi: float) -> np.ndarray:
    """n doubles with random signs whose magnitudes spread evenly over the decades of [lo, hi)."""
    magnitudes = np.exp(rng.uniform(np.log(lo), np.log(hi), n))
    return magnitudes * rng.choice([-1.0, 1.0], n)


def in_band(rng: np.random.Generator, n: int, lo: float, hi: float) -> np.ndarray:
    """n doubles with random signs drawn evenly from [lo, hi): where the band holds few doubles,
    all of them."""
    lo_bits, hi_bits = np.float64(lo).view(np.int64), np.float64(hi).view(np.int64)
    if hi_bits - lo_bits <= n:
        every = np.arange(lo_bits, hi_bits, dtype=np.int64).view(np.float64)
        return np.concatenate([every, -every])
    return rng.uniform(lo, hi, n) * rng.choice([-1.0, 1.0], n)


def ties(rng: np.random.Generator, n: int) -> np.ndarray:
    """Half a cent away from whole cents, as near as a double gets, and the two doubles either side."""
    cents = np.floor(np.exp(rng.uniform(0, np.log(9e15), n // 5)))
    nearest = (cents + 0.5) / 100
    bits = nearest.view(np.int64)
    around = np.concatenate([(bits + d).view(np.float64) for d in (-2, -1, 0, 1, 2)])
    return around * rng.choice([-1.0, 1.0], around.size)


@dataclass
class Cases:
    rounds: dict[str, np.ndarray] = field(default_factory=dict)
    compares: dict[str, tuple[np.ndarray, np.ndarray]] = field(default_factory=dict)
    ariths: dict[str, tuple[np.ndarray, np.ndarray, np.ndarray]] = field(default_factory=dict)

    def doubles(self) -> int:
        return (
            sum(a.size for a in self.rounds.values())
            + sum(d.size for _, d in self.compares.values())
            + sum(d.size for _, _, d in self.ariths.values())
        )


INT64_MAX = np.iinfo(np.int64).max
INT64_MIN = np.iinfo(np.int64).min


def near(rng: np.random.Generator, centres: list[int], n: int, spread: int) -> np.ndarray:
    """n int64 values within `spread` of the given centres, held at int64's ends."""
    picked = np.array(centres, dtype=np.int64)[rng.integers(0, len(centres), n)]
    offsets = rng.integers(-spread, spread + 1, n)
    with np.errstate(over="ignore"):
        moved = picked + offsets  # wraps where it leaves int64; put back at the end it left by
    moved[(offsets > 0) & (moved < picked)] = INT64_MAX
    moved[(offsets < 0) & (moved > picked)] = INT64_MIN
    return moved


def random_bits(rng: np.random.Generator, n: int) -> np.ndarray:
    return rng.integers(0, 2**64, n, dtype=np.uint64).view(np.float64)


def make_cases(scale: float, seed: int) -> Cases:
    """The whole check at `scale` (1.0: the long run, about 12 million doubles); every boundary is
    in at any scale, with fewer neighbours."""
    rng = np.random.default_rng(seed)

    def count(n: int) -> int:
        return max(200, int(n * scale))

    c = Cases()
    # NaN of both signs, a NaN with a payload, a signalling NaN, both infinities.
    specials = np.array(
        [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000001, 0x7FF0000000000001, 0x7FF0000000000000,
         0xFFF0000000000000],
        dtype=np.uint64,
    ).view(np.float64)  # fmt: skip
    c.rounds["boundaries and their neighbours"] = np.concatenate(
        [neighbours(BOUNDARIES, max(64, count(25_000))), specials]
    )
    c.rounds["random bit patterns"] = random_bits(rng, count(2_500_000))
    c.rounds["ties (x.xx5) and their neighbours"] = ties(rng, count(2_000_000))
    c.rounds["|x| < 1e-2"] = log_uniform(rng, count(300_000), 5e-324, 1e-2)
    c.rounds["1e-2 <= |x| < 45035996273704"] = log_uniform(rng, count(1_500_000), 1e-2, BELOW_PRODUCT_WHOLE)
    c.rounds["45035996273704 <= |x| < 2**52/100"] = in_band(rng, count(1_000_000), BELOW_PRODUCT_WHOLE, PRODUCT_WHOLE)
    c.rounds["2**52/100 <= |x| < 90071992547409"] = in_band(rng, count(1_000_000), PRODUCT_WHOLE, PRODUCT_EXACT)
    c.rounds["90071992547409 <= |x| < 2**52"] = in_band(rng, count(500_000), PRODUCT_EXACT, 2.0**52)
    c.rounds["2**52 <= |x|"] = log_uniform(rng, count(500_000), 2.0**52, 1.7976931348623157e308)

    # Comparisons: ints with the doubles nearest to them, where a rounded conversion goes wrong.
    n = count(400_000)
    full = rng.integers(INT64_MIN, INT64_MAX, n, endpoint=True, dtype=np.int64)
    c.compares["random int64, doubles next to them"] = (
        full,
        (full.astype(np.float64).view(np.int64) + rng.integers(-2, 3, n)).view(np.float64),
    )
    edge = near(rng, [2**53, -(2**53), 2**63 - 1, -(2**63), 2**62, 2**54 + 1, 0], n, 4096)
    c.compares["ints near 2**53 and int64's ends, doubles next to them"] = (
        edge,
        (edge.astype(np.float64).view(np.int64) + rng.integers(-3, 4, n)).view(np.float64),
    )
    c.compares["ints near 2**53 and int64's ends, boundary doubles"] = (
        edge[: n // 4],
        rng.choice(neighbours([2.0**53, 2.0**63, 2.0**62, 2.0**64, 0.0, 0.5], 8), n // 4),
    )
    c.compares["random int64, random bit patterns"] = (full, random_bits(rng, n))
    small = rng.integers(-(2**20), 2**20, n, dtype=np.int64)
    c.compares["small ints, their doubles and halves"] = (small, small + rng.choice([-0.5, 0.0, 0.5, 1e-9], n))

    # Checked int64 arithmetic: no overflow, overflow by a little, overflow by a lot, and the fallback.
    m = count(250_000)
    c.ariths["random int64"] = (
        rng.integers(INT64_MIN, INT64_MAX, m, endpoint=True, dtype=np.int64),
        rng.integers(INT64_MIN, INT64_MAX, m, endpoint=True, dtype=np.int64),
        random_bits(rng, m),
    )
    c.ariths["near int64's ends"] = (
        near(rng, [INT64_MAX, INT64_MIN, 2**62, -(2**62)], m, 1000),
        near(rng, [0, 1, -1, 2, INT64_MAX, INT64_MIN], m, 1000),
        log_uniform(rng, m, 1.0, 2.0**64),
    )
    c.ariths["products near 2**63"] = (
        near(rng, [2**32, -(2**32), 3037000499, -3037000499, 2**31, -1, INT64_MIN], m, 64),
        near(rng, [2**31, -(2**31), 3037000499, -3037000499, 2**32, INT64_MIN, -1], m, 64),
        log_uniform(rng, m, 2.0**-10, 2.0**70),
    )
    c.ariths["small ints, money floats"] = (
        rng.integers(-(2**40), 2**40, m, dtype=np.int64),
        rng.integers(-(2**20), 2**20, m, dtype=np.int64),
        np.round(rng.uniform(-1e6, 1e6, m), 2),
    )
    return c


# --- the run ---------------------------------------------------------------------------------------


@dataclass
class Outcome:
    what: str
    band: str
    checked: int
    mismatched: int
    first: list[tuple[Any, ...]]
    doubles: int


def run(probe: ModuleType, cases: Cases) -> list[Outcome]:
    out = []
    for band, xs in cases.rounds.items():
        checked, bad, first = probe.round_check(np.ascontiguousarray(xs))
        out.append(Outcome("round(x, 2)", band, checked, bad, first, xs.size))
    for band, (ints, ds) in cases.compares.items():
        checked, bad, first = probe.compare_check(np.ascontiguousarray(ints), np.ascontiguousarray(ds))
        out.append(Outcome("int <=> float", band, checked, bad, first, ds.size))
    for band, (a, b, d) in cases.ariths.items():
        checked, bad, first = probe.arith_check(*(np.ascontiguousarray(v) for v in (a, b, d)))
        out.append(Outcome("+ += - *, round(int, 2)", band, checked, bad, first, d.size))
    return out


def report(outcomes: list[Outcome], seconds: float) -> str:
    lines = [f"{'check':<24} {'band':<58} {'doubles':>10} {'checks':>11} {'mismatches':>10}"]
    for o in outcomes:
        lines.append(f"{o.what:<24} {o.band:<58} {o.doubles:>10,} {o.checked:>11,} {o.mismatched:>10,}")
        lines += [f"    {m!r}" for m in o.first]
    total = sum(o.doubles for o in outcomes)
    bad = sum(o.mismatched for o in outcomes)
    lines.append(f"{total:,} doubles, {sum(o.checked for o in outcomes):,} checks, {bad:,} mismatches, {seconds:.1f} s")
    return "\n".join(lines)


def timed_run(probe: ModuleType, scale: float, seed: int) -> tuple[list[Outcome], float]:
    start = time.perf_counter()
    outcomes = run(probe, make_cases(scale, seed))
    return outcomes, time.perf_counter() - start

"""How much the success estimate costs on top of the host's spins.

For each setting and each wheel, three timings on the same spin sequence, alternated over several
rounds (medians of the per-round ratios reported):
  a  Zorvex_Percentage(..., already_checked=True) with the wheel as `Percentages.spin_wheel`;
  b  the same number of calls of the same `spin_wheel` from a C-level loop: the host's bare cost;
  c  the same estimate written out in plain Python (advisor/run_model.py, the tests' model run).
The number of spins an estimate draws is counted once, in a separate pass through a counting
wrapper, so the timed passes carry no wrapper. A round times c, then a and b twice in the order
a b b a after an untimed b, so that neither side pays alone for the caches c left cold or for a
drift in the machine's speed during the round. Two wheels: `random.randint(0, 36)` as a host would
write it, a fast C-level wheel (the bound `__next__` of an iterator over pre-drawn results), and a
wheel that draws with numpy (`numpy.random.Generator.integers(0, 37)`, whose results are
`numpy.int64`) as a host might write it.

Run from the repository root with the module installed and a display (the module imports
pyautogui): `DISPLAY=:0 .venv/bin/python bench/estimate.py [--rounds N]`.
"""

from __future__ import annotations

import argparse
import collections
import itertools
import os
import random
import statistics
import sys
import time
import types
from collections.abc import Callable
from typing import Any

# The module imports numpy, whose BLAS threads would otherwise compete for the cores being timed.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np

import Zorvex
from desk import run_model

# base unit, bankroll, goal, loss limit
Settings = tuple[float, float, float, float]
SETTINGS: list[Settings] = [(1, 1000, 100, 500), (0.5, 1000, 200, 800), (2, 5000, 300, 3000)]
SEED = 20240601
TARGETS = {"randint": {"a/b": 1.03, "c/a": 2.5}, "fast": {"a/b": 1.10}, "numpy": {"a/b": 1.10}}
WHEELS = ("randint", "fast", "numpy")


def randint_wheel() -> Callable[[], int]:
    """A fresh `random.randint(0, 36)` wheel, seeded the same every time."""
    randint = random.Random(SEED).randint

    def spin_wheel() -> int:
        return randint(0, 36)

    return spin_wheel


def fast_wheel(draws: list[int]) -> Callable[[], int]:
    return iter(draws).__next__


def numpy_wheel() -> Callable[[], Any]:
    """A fresh numpy-Generator wheel, seeded the same every time."""
    integers = np.random.default_rng(SEED).integers

    def spin_wheel() -> Any:
        return integers(0, 37)

    return spin_wheel


def use_wheel(spin_wheel: Callable[[], Any]) -> None:
    host = types.ModuleType("Percentages")  # a module, as the host's is
    host.spin_wheel = spin_wheel  # type: ignore[attr-defined]
    Zorvex.Percentages = host  # type: ignore[attr-defined]  # a name of the module's namespace, not in its stubs


def count_spins(settings: Settings, make: Callable[[], Callable[[], Any]]) -> tuple[int, float]:
    """The spins one estimate draws from a fresh seeded wheel, and its percentage."""
    spin_wheel = make()
    n = 0

    def counted() -> int:
        nonlocal n
        n += 1
        return spin_wheel()

    use_wheel(counted)
    percentage = Zorvex.Zorvex_Percentage(*settings, "bench", True)
    return n, percentage


def timed(f: Callable[[], Any]) -> tuple[float, Any]:
    start = time.perf_counter()
    value = f()
    return time.perf_counter() - start, value


def time_a(settings: Settings, spin_wheel: Callable[[], Any]) -> tuple[float, Any]:
    use_wheel(spin_wheel)
    return timed(lambda: Zorvex.Zorvex_Percentage(*settings, "bench", True))


def time_b(n: int, spin_wheel: Callable[[], Any]) -> tuple[float, Any]:
    return timed(lambda: collections.deque(itertools.starmap(spin_wheel, itertools.repeat((), n)), maxlen=0))


def time_c(settings: Settings, spin_wheel: Callable[[], Any]) -> tuple[float, Any]:
    use_wheel(spin_wheel)
    return timed(lambda: run_model.percentage(*settings, spin_wheel))


def measure(settings: Settings, wheel: str, rounds: int, n: int, draws: list[int], expected: float) -> dict[str, float]:
    """Median time of a, and the medians of the per-round ratios a/b and c/a."""
    make = {"randint": randint_wheel, "fast": lambda: fast_wheel(draws), "numpy": numpy_wheel}[wheel]
    times: dict[str, list[float]] = {"a": [], "b": [], "c": []}
    for _ in range(rounds):
        t, value = time_c(settings, make())
        assert value == expected, (settings, wheel, "python", value, expected)
        times["c"].append(t)
        time_b(n, make())  # untimed: warms what c left cold
        pair = {"a": 0.0, "b": 0.0}
        for kind in "abba":
            if kind == "a":
                t, value = time_a(settings, make())
                assert value == expected, (settings, wheel, value, expected)
            else:
                t, _ = time_b(n, make())
            pair[kind] += t / 2
        times["a"].append(pair["a"])
        times["b"].append(pair["b"])
    # Ratios per round (its timings sit close together in time), then their medians.
    return {
        "a": statistics.median(times["a"]),
        "a/b": statistics.median(a / b for a, b in zip(times["a"], times["b"], strict=True)),
        "c/a": statistics.median(c / a for a, c in zip(times["a"], times["c"], strict=True)),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="alternations of a, b and c (default 7)")
    rounds = parser.parse_args().rounds

    print(f"Python {sys.version.split()[0]}, {rounds} rounds, medians; seed {SEED}")
    header = f"{'settings':<24} {'wheel':<8} {'spins':>9} {'spins/s (a)':>12} {'a/b':>6} {'c/a':>6}  percentage"
    print(header)
    print("-" * len(header))
    met = True
    for settings in SETTINGS:
        n, expected = count_spins(settings, randint_wheel)
        rng = random.Random(SEED)
        draws = [rng.randint(0, 36) for _ in range(n)]  # the same sequence the seeded wheel gives
        n_numpy, expected_numpy = count_spins(settings, numpy_wheel)
        for wheel in WHEELS:
            if wheel == "numpy":
                n, expected = n_numpy, expected_numpy
            m = measure(settings, wheel, rounds, n, draws, expected)
            ab, ca = m["a/b"], m["c/a"]
            checks = []
            for name, value in (("a/b", ab), ("c/a", ca)):
                target = TARGETS[wheel].get(name)
                if target is None:
                    continue
                ok = value <= target if name == "a/b" else value >= target
                met &= ok
                checks.append(f"{name} {'<=' if name == 'a/b' else '>='} {target}: {'ok' if ok else 'MISSED'}")
            print(
                f"{settings!s:<24} {wheel:<8} {n:>9} {n / m['a']:>12,.0f} {ab:>6.3f} {ca:>6.2f}  {expected:>6}"
                f"   ({'; '.join(checks)})"
            )
    print("all targets met" if met else "some targets missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

"""How long the exact odds take, against the module's estimate of the same settings.

For each setting: the exact odds (advisor/exact_odds.py, one core: BLAS held to one thread) and one
`Zorvex_Percentage` (10,000 simulated runs on the stand-in host's wheel), medians over the rounds,
and their ratio. Also the chain's size (restart balances, states) and the estimate's distance from
the exact value in binomial standard deviations. The target of the exact odds is a wall-clock one:
base unit 0.1, bankroll 1000, goal 100, loss limit 500 within 2 s on one core.

Run from the repository root with the module installed and a display (the module imports
pyautogui): `DISPLAY=:0 .venv/bin/python bench/exact_odds.py [--rounds N]`.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import sys
import time

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")  # one core

import Percentages  # noqa: E402
import Zorvex  # noqa: E402
from desk.exact_odds import exact_odds  # noqa: E402

TARGET = ((0.1, 1000, 100, 500), 2.0)
SETTINGS = [
    (1, 1000, 100, 500),
    (0.5, 1000, 200, 800),
    (2, 5000, 300, 3000),
    (0.37, 1000, 100, 500),
    (0.2, 1000, 300, 1000),
    (0.1, 1000, 100, 500),
]
SEED = 20240601


def median_time(f, rounds: int) -> tuple[float, object]:
    times, value = [], None
    for _ in range(rounds):
        start = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - start)
    return statistics.median(times), value


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="timings per setting (default 3)")
    rounds = parser.parse_args().rounds
    print(f"Python {sys.version.split()[0]}, {rounds} rounds, medians; estimate seed {SEED}")
    header = (
        f"{'settings':<24} {'exact %':>9} {'estimate':>8} {'sd':>5} {'restarts':>8} {'states':>9} "
        f"{'exact s':>8} {'estimate s':>10} {'ratio':>6}"
    )
    print(header)
    print("-" * len(header))
    met = True
    for settings in SETTINGS:
        t_exact, odds = median_time(lambda s=settings: exact_odds(*s), rounds)

        def estimate(s: tuple = settings) -> float:
            Percentages.seed(SEED)
            return Zorvex.Zorvex_Percentage(*s, "bench", True)

        t_estimate, percentage = median_time(estimate, rounds)
        p = odds.probability
        sd = 100 * math.sqrt(p * (1 - p) / 10000)
        deviations = (percentage - odds.percent) / sd if sd else 0.0
        line = (
            f"{settings!s:<24} {odds.percent:>9.4f} {percentage:>8.2f} {deviations:>+5.1f} "
            f"{odds.restart_balances:>8} {odds.states:>9} {t_exact:>8.3f} {t_estimate:>10.3f} "
            f"{t_exact / t_estimate:>6.2f}"
        )
        if settings == TARGET[0]:
            ok = t_exact <= TARGET[1]
            met &= ok
            line += f"   (exact <= {TARGET[1]:g} s: {'ok' if ok else 'MISSED'})"
        print(line, flush=True)
    print("target met" if met else "target missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

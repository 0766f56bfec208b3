"""How long the exact odds take, against the module's estimate of the same settings.

For each setting: the exact odds (desk/exact/, one core: BLAS held to one thread) and one
`Zorvex_Percentage` (10,000 simulated runs on the stand-in host's wheel), the least and the median
time over the rounds, and the ratio of the medians. The exact odds keep their last answers; they
are cleared before every timed round, so each round solves the setting afresh. Also the chain's
size (restart balances, states) and the estimate's distance from the exact value in binomial
standard deviations. The target of the exact odds is a wall-clock one: base unit 0.1, bankroll
1000, goal 100, loss limit 500 within 2 s on one core (the median). A second table gives the
advisor's further figures (the live run's chance under a dozen limit, flat bets, the best plan of
one bet per spin, the mean loss of a failed run) with their times. A third times every base unit
of the table at bankrolls 20,000 and 100,000 (solved through the deep steps' tables where the walk
is too large), each round in a fresh interpreter, with the least and the median time and the peak
memory; the targets of base unit 0.1 there are 2 s (bankroll 20,000) and 10 s (100,000) for the
median, each under 2 GB.

Run from the repository root with the module installed and a display (the module imports
pyautogui): `DISPLAY=:0 .venv/bin/python bench/exact_odds.py [--rounds N]`.
"""

from __future__ import annotations

import argparse
import functools
import math
import os
import statistics
import sys
import time
from collections.abc import Callable

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")  # one core

import Percentages  # noqa: E402
import Zorvex  # noqa: E402
from desk.exact import clear_answers, exact_odds  # noqa: E402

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


def timed[T](f: Callable[[], T], rounds: int) -> tuple[float, float, T]:
    """The least and the median time of `rounds` calls of f, the exact odds' kept answers cleared
    before each, and f's last value."""
    times: list[float] = []
    for _ in range(rounds):
        clear_answers()
        start = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), value


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="timings per setting (default 3)")
    rounds = parser.parse_args().rounds
    print(
        f"Python {sys.version.split()[0]}, {rounds} rounds (min and median; the exact odds' kept answers "
        f"cleared before each); estimate seed {SEED}"
    )
    header = (
        f"{'settings':<24} {'exact %':>9} {'estimate':>8} {'sd':>5} {'restarts':>8} {'states':>9} "
        f"{'exact min':>9} {'exact med':>9} {'estimate s':>10} {'ratio':>6}"
    )
    print(header)
    print("-" * len(header))
    met = True
    for settings in SETTINGS:
        least, t_exact, odds = timed(functools.partial(exact_odds, *settings), rounds)

        def estimate(s: tuple[float, float, float, float] = settings) -> float:
            Percentages.seed(SEED)
            return Zorvex.Zorvex_Percentage(*s, "bench", True)

        _, t_estimate, percentage = timed(estimate, rounds)
        p = odds.probability
        sd = 100 * math.sqrt(p * (1 - p) / 10000)
        deviations = (percentage - odds.percent) / sd if sd else 0.0
        line = (
            f"{settings!s:<24} {odds.percent:>9.4f} {percentage:>8.2f} {deviations:>+5.1f} "
            f"{odds.restart_balances:>8} {odds.states:>9} {least:>9.3f} {t_exact:>9.3f} {t_estimate:>10.3f} "
            f"{t_exact / t_estimate:>6.2f}"
        )
        if settings == TARGET[0]:
            ok = t_exact <= TARGET[1]
            met &= ok
            line += f"   (exact median <= {TARGET[1]:g} s: {'ok' if ok else 'MISSED'})"
        print(line, flush=True)
    print()
    risk_table()
    print()
    met &= large_table(rounds)
    print()
    print("targets met" if met else "targets missed")
    return 0 if met else 1


# What the advisor adds: the live run's chance under a dozen limit, flat bets of the first stake,
# the best plan of one bet per spin (in the table's chips, within its limits) and the mean loss of
# a failed run, with the chain's size and the time of the exact figures (final balances included).
RISK_SETTINGS = [
    ((1, 1000, 100, 500), 50),
    ((2, 1000, 100, 500), 100),
    ((5, 1000, 100, 500), 100),
    ((0.5, 1000, 200, 800), 50),
    ((2, 5000, 300, 3000), 500),
    ((5, 20000, 500, 10000), 5000),
    ((5, 100000, 1000, 50000), 5000),
]
LARGE = [(u, 20000, 500, 10000) for u in (0.1, 0.2, 0.5, 1, 2, 5)] + [
    (u, 100000, 1000, 50000) for u in (0.1, 0.2, 0.5, 1, 2, 5)
]
LARGE_TARGETS = {(0.1, 20000, 500, 10000): 2.0, (0.1, 100000, 1000, 50000): 10.0}
CHIPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100, 500, 1000]


def risk_table() -> None:
    from desk.advice_figures import live_odds
    from desk.yardsticks import best_odds, flat_odds, plan_chip

    header = (
        f"{'settings':<26} {'limit':>6} {'exact %':>8} {'live %':>8} {'flat %':>7} {'best %':>7} "
        f"{'fail loss':>9} {'states':>9} {'exact s':>8} {'live s':>7} {'best s':>7}"
    )
    print(header)
    print("-" * len(header))
    for settings, limit in RISK_SETTINGS:
        clear_answers()  # each figure solved afresh
        start = time.perf_counter()
        odds = exact_odds(*settings, final_balances=True)
        t_exact = time.perf_counter() - start
        start = time.perf_counter()
        live, _ = live_odds(*settings, limit, odds)
        assert live is not None  # the simulated run's odds were given
        t_live = time.perf_counter() - start
        flat = flat_odds(*settings)
        _, balance, goal, max_loss = settings
        start = time.perf_counter()
        chip, _ = plan_chip(CHIPS, 0.1, goal, max_loss, limit, 500)
        assert chip is not None  # each setting here is within the search's budget
        best = best_odds(balance, goal, max_loss, chip, limit, 500)
        t_best = time.perf_counter() - start
        print(
            f"{settings!s:<26} {limit:>6g} {odds.percent:>8.3f} {live.percent:>8.3f} {flat.percent:>7.3f} "
            f"{best.percent:>7.3f} {odds.failed_mean_loss:>9.2f} {odds.states:>9} {t_exact:>8.2f} {t_live:>7.2f} "
            f"{t_best:>7.2f}",
            flush=True,
        )


def one_setting(settings: tuple) -> dict:
    """The exact odds of `settings` in a fresh interpreter: its answer, time and peak memory."""
    import json
    import subprocess

    done = subprocess.run(
        [sys.executable, "-c", ONE_SETTING, json.dumps(settings)], capture_output=True, text=True, check=True
    )
    return json.loads(done.stdout)


def large_table(rounds: int) -> bool:
    """The settings beyond the walk: every base unit of the table at bankrolls 20,000 and 100,000,
    each round in a fresh interpreter, with the least and the median time and the largest peak
    resident memory (Linux), against the targets of base unit 0.1 (the median)."""
    header = (
        f"{'settings':<28} {'exact %':>8} {'restarts':>8} {'method':>7} {'min s':>7} {'median s':>8} {'peak MB':>8}"
    )
    print(f"{rounds} rounds, each in a fresh interpreter")
    print(header)
    print("-" * len(header))
    met = True
    for settings in LARGE:
        runs = [one_setting(settings) for _ in range(rounds)]
        got = runs[-1]
        seconds = [run["seconds"] for run in runs]
        median = statistics.median(seconds)
        if "why" in got:
            line = f"{settings!s:<28} out of reach ({median:.2f} s): {got['why']}"
            ok = False
        else:
            peak = max(run["peak_mb"] for run in runs)
            line = (
                f"{settings!s:<28} {got['percent']:>8.3f} {got['restarts']:>8} {got['method']:>7} "
                f"{min(seconds):>7.2f} {median:>8.2f} {peak:>8.0f}"
            )
            ok = median <= LARGE_TARGETS.get(settings, math.inf) and peak < 2048
        if settings in LARGE_TARGETS:
            met &= ok
            line += f"   (<= {LARGE_TARGETS[settings]:g} s, < 2 GB: {'ok' if ok else 'MISSED'})"
        print(line, flush=True)
    return met


ONE_SETTING = """
import json, sys, time
from desk.exact import OutOfReach, exact_odds


def peak_mb():
    # VmHWM: this process's peak resident memory since it started (ru_maxrss keeps the parent's)
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return float("nan")


settings = json.loads(sys.argv[1])
start = time.perf_counter()
try:
    odds = exact_odds(*settings)
except OutOfReach as why:
    print(json.dumps({"why": str(why), "seconds": time.perf_counter() - start}))
else:
    print(json.dumps({
        "percent": odds.percent, "restarts": odds.restart_balances, "seconds": time.perf_counter() - start,
        "method": "walk" if odds.states is not None else "tables",
        "peak_mb": peak_mb(),
    }))
"""


if __name__ == "__main__":
    sys.exit(main())

"""How long the best plan of one bet per spin takes, by chip, on one core.

For the advisor's two large bankrolls, (20,000, 500, 10,000) and (100,000, 1,000, 50,000), on the
stand-in table (dozen limit 5,000, straight-up limit 500): the chip the advisor takes (the
table's smallest within the search's budget) and, at 20,000, the plan in 1-USD chips, whose
target is 10 s on one core (the median); then the chips around the budget, each with its
balances, pairs of balance and bet, rounds of policy iteration, chance, and the least and the
median time over the rounds. Last, how long the refusal of a plan beyond the budget takes
(bankroll 1e9, goal 1e8, loss limit 5e8), against its target of 0.1 s.

Run from the repository root (no display needed): `PYTHONPATH=host:. .venv/bin/python
bench/best_plan.py [--rounds N]`; pin it to one core with `taskset -c N` for a one-core figure.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")  # one core

from casino_table import CHIPS, Limits  # noqa: E402
from desk.yardsticks import PlanOutOfReach, best_odds, plan_chip, plan_size  # noqa: E402

LIMITS = Limits()
TABLE_CHIPS = [float(c) for c in CHIPS["USD"]]
SMALLEST = float(LIMITS.min_chip)
DOZEN, NUMBER = float(LIMITS.dozen), float(LIMITS.straight_up)
BANKROLLS = [(20000, 500, 10000), (100000, 1000, 50000)]
TARGET = ((20000, 500, 10000), 1.0, 10.0)  # settings, chip, seconds
AROUND = {(20000, 500, 10000): (1.0, 0.5, 0.2), (100000, 1000, 50000): (5.0, 2.0, 1.0)}
BEYOND = (1e9, 1e8, 5e8)
BEYOND_TARGET = 0.1


def timed(settings: tuple[float, float, float], chip: float, rounds: int) -> str:
    """One line: the plan in chips of `chip`, or why the search does not take it."""
    balance, goal, max_loss = settings
    size = plan_size(goal, max_loss, chip, DOZEN, NUMBER)
    head = f"{settings!s:<22} {chip:>5g} {size.top:>9,} {size.pairs:>13,}"
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        try:
            best = best_odds(balance, goal, max_loss, chip, DOZEN, NUMBER)
        except PlanOutOfReach as why:
            return f"{head}  out of reach ({time.perf_counter() - start:.4f} s): {why}"
        times.append(time.perf_counter() - start)
    median = statistics.median(times)
    line = f"{head} {best.sweeps:>6} {best.percent:>9.4f} {min(times):>7.2f} {median:>8.2f}"
    if (settings, chip) == TARGET[:2]:
        line += f"   (<= {TARGET[2]:g} s: {'ok' if median <= TARGET[2] else 'MISSED'})"
    return line


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="timings per plan (default 3)")
    rounds = parser.parse_args().rounds
    print(f"Python {sys.version.split()[0]}, {rounds} rounds (min and median), limits {DOZEN:g} / {NUMBER:g}")
    for settings in BANKROLLS:
        chip, why_not = plan_chip(TABLE_CHIPS, SMALLEST, settings[1], settings[2], DOZEN, NUMBER, "USD")
        print(f"{settings}: the advisor takes chips of {chip:g} USD; {why_not or 'the smallest'}")
    header = (
        f"{'settings':<22} {'chip':>5} {'balances':>9} {'pairs':>13} {'rounds':>6} {'chance %':>9} "
        f"{'min s':>7} {'median s':>8}"
    )
    print(header)
    print("-" * len(header))
    met = True
    for settings, chips in AROUND.items():
        for chip in chips:
            line = timed(settings, chip, rounds)
            met &= "MISSED" not in line
            print(line, flush=True)
    start = time.perf_counter()
    chip, why = plan_chip(TABLE_CHIPS, SMALLEST, BEYOND[1], BEYOND[2], DOZEN, NUMBER, "USD")
    seconds = time.perf_counter() - start
    ok = chip is None and seconds <= BEYOND_TARGET
    met &= ok
    print(f"{BEYOND}: out of reach in {seconds:.4f} s (<= {BEYOND_TARGET:g} s: {'ok' if ok else 'MISSED'}): {why}")
    print("targets met" if met else "targets missed")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

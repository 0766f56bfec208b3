"""How much faster the plan map is on every core than on one.

The map around bankroll 1000, goal 100 and loss limit 500 (10 x 10 cells: goal and loss limit
times 0.5 ... 1.4) of base unit 1 (cells of a few milliseconds) and of base unit 0.1 (a few tenths
of a second each), solved by one process (here, BLAS held to one thread) and by a pool of worker
processes on every core this process may use (desk/map_pool.py), interleaved round by round; the
first, the least and the median time of each and the ratio of the medians, the speed-up. The pool's
time includes starting its processes, as the advisor's does (the first round also starts the
server they are forked from, where the system has one). Both answers must be equal.

Run from the repository root: `PYTHONPATH=host:. .venv/bin/python bench/plan_map.py [--rounds N]`
(taskset limits the cores the pool takes).
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import sys
import time

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")  # one core

from desk.exact import clear_answers  # noqa: E402
from desk.map_pool import usable_cores  # noqa: E402
from desk.plan_map import PlanMap, plan_map  # noqa: E402
from desk.progress import Progress  # noqa: E402
from desk.settings import AdviceSettings  # noqa: E402

SETTING = AdviceSettings(
    casino="Orvane_Demo",
    table="Table 1",
    currency="USD",
    balance=1000.0,
    goal=100.0,
    max_loss=500.0,
    candidates=(1.0, 0.1),
    source="bench",
    dozen_limit=5000.0,
    smallest_chip=0.1,
    straight_limit=500.0,
    estimates=False,
    seed=1,
    spin_runs=False,
    json=False,
    chart=None,
    risk_chart=None,
)
ROUNDS = {1.0: 5, 0.1: 2}  # rounds per base unit, unless --rounds says


def timed(base_unit: float, workers: int) -> tuple[float, PlanMap]:
    clear_answers()  # each round solves every cell afresh
    quiet = Progress(0, "", io.StringIO())
    start = time.perf_counter()
    m = plan_map(SETTING, base_unit, workers, quiet)
    return time.perf_counter() - start, m


def seconds(times: list[float]) -> str:
    return f"first {times[0]:.3f} s, least {min(times):.3f} s, median {statistics.median(times):.3f} s"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=None, help="timings of each (default 5, and 2 for 0.1)")
    rounds = parser.parse_args().rounds
    cores = usable_cores()
    load = os.getloadavg() if hasattr(os, "getloadavg") else None
    print(f"Python {sys.version.split()[0]}, {cores} usable cores, load average before: {load}")
    for base_unit, default_rounds in ROUNDS.items():
        one: list[float] = []
        every: list[float] = []
        for _ in range(rounds or default_rounds):
            t1, m1 = timed(base_unit, 1)
            tn, mn = timed(base_unit, cores)
            one.append(t1)
            every.append(tn)
            if [(c, x.odds) for c, x in m1.cells] != [(c, x.odds) for c, x in mn.cells]:
                print("the pool's map differs from one process's")
                return 1
        cells = sum(x.odds is not None for _, x in m1.cells)
        print(f"plan map of base unit {base_unit:g} at (1000, 100, 500): {cells} cells, {len(one)} rounds")
        print(f"  one process:   {seconds(one)}")
        print(f"  {cores} processes: {seconds(every)}")
        print(f"  speed-up (medians): {statistics.median(one) / statistics.median(every):.2f}")
    load = os.getloadavg() if hasattr(os, "getloadavg") else None
    print(f"load average after: {load}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The 95 % interval of a success estimate: a Wilson score interval, which stays inside 0-100 %
and is not empty at 0 % or 100 %, where the plain normal interval would be."""

from __future__ import annotations

import math

Z95 = 1.959963984540054  # the two-sided 95 % point of the normal distribution
RUNS = 10000  # the simulated runs of one Zorvex_Percentage


def wilson_interval(successes: int, runs: int = RUNS, z: float = Z95) -> tuple[float, float]:
    """The interval for the chance behind `successes` of `runs`, as fractions 0-1."""
    if runs <= 0 or not 0 <= successes <= runs:
        raise ValueError(f"{successes} successes of {runs} runs")
    p = successes / runs
    z2 = z * z
    centre = (p + z2 / (2 * runs)) / (1 + z2 / runs)
    half = z / (1 + z2 / runs) * math.sqrt(p * (1 - p) / runs + z2 / (4 * runs * runs))
    return max(0.0, centre - half), min(1.0, centre + half)


def percent_interval(percent: float, runs: int = RUNS) -> tuple[float, float]:
    """The interval, in percent, of an estimate given in percent (such as Zorvex_Percentage's)."""
    return tuple(100 * x for x in wilson_interval(round(percent * runs / 100), runs))  # type: ignore[return-value]


def margin(percent: float, runs: int = RUNS) -> float:
    """The largest distance, in points, from the estimate to an end of its interval: the interval
    lies within estimate ± margin (a Wilson interval is not symmetric about the estimate)."""
    low, high = percent_interval(percent, runs)
    return max(percent - low, high - percent)

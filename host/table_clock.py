"""The one clock of the simulated casino: the tables' rounds and every pause run on it.

A strategy's `time.sleep` and the host's own polls advance it. With `speed=None` it never waits
for real, so an hour of play takes as long as the computation; with a speed it also waits
`seconds / speed` of real time per pause, so a person can watch the tables (speed 60: a
simulated minute per real second).
"""

from __future__ import annotations

import time as _real_time


class TableClock:
    """Stands in for the `time` module (`time()`, `sleep()`, `monotonic()`)."""

    def __init__(self, start: float | None = None, speed: float | None = None) -> None:
        if speed is not None and not speed > 0:
            raise ValueError(f"speed must be greater than 0, got {speed!r}")
        self.now = _real_time.time() if start is None else float(start)
        self.speed = speed
        self.slept = 0.0  # simulated seconds spent in sleep(), polls included

    def time(self) -> float:
        return self.now

    monotonic = time

    def sleep(self, seconds: float) -> None:
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds
        self.slept += seconds
        if self.speed is not None and seconds:
            _real_time.sleep(seconds / self.speed)

"""Spin sources for the tests: scripted results that count how many were drawn."""

from __future__ import annotations

import random
from collections.abc import Iterable
from typing import Any


class ScriptDone(Exception):
    """The test's script has no more results."""


class ScriptedWheel:
    """Stands in for the host's `Percentages`: `spin_wheel` hands out the script, then stops."""

    def __init__(self, script: Iterable[Any], then_seed: int | None = None) -> None:
        self._script = iter(script)
        self._rng = random.Random(then_seed) if then_seed is not None else None
        self.drawn = 0

    def spin_wheel(self) -> Any:
        for result in self._script:
            self.drawn += 1
            return result
        if self._rng is None:
            raise ScriptDone(f"script ended after {self.drawn} results")
        self.drawn += 1
        return self._rng.randrange(37)

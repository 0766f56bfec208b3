"""Spin sources for the tests: scripted results that count how many were drawn."""

from __future__ import annotations

import random
from collections.abc import Iterable
from typing import Any


class ScriptDone(Exception):
    """The test's script has no more results."""


class ScriptedWheel:
    """Stands in for the host's `Percentages`: `spin_wheel` hands out the script, then random
    results from `then_seed` if one is given, else stops."""

    def __init__(self, script: Iterable[Any], then_seed: int | None = None, budget: int | None = None) -> None:
        self._script = iter(script)
        self._rng = random.Random(then_seed) if then_seed is not None else None
        self._budget = budget  # spins at most, then ScriptDone: bounds a run that would go on too long
        self.drawn = 0

    def spin_wheel(self) -> Any:
        if self._budget is not None and self.drawn >= self._budget:
            raise ScriptDone(f"budget of {self._budget} spins spent")
        for result in self._script:
            self.drawn += 1
            return result
        if self._rng is None:
            raise ScriptDone(f"script ended after {self.drawn} results")
        self.drawn += 1
        return self._rng.randrange(37)

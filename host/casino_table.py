"""A simulated casino roulette table: the state the host's automation reads and clicks on."""

from __future__ import annotations

import random
from dataclasses import dataclass, field
from decimal import Decimal


@dataclass
class Table:
    casino: str
    name: str
    currency: str = "USD"
    # Results read off the table, newest first.
    history: list[int] = field(default_factory=list)
    rng: random.Random = field(default_factory=random.Random)

    def spin(self) -> int:
        result = self.rng.randrange(37)
        self.history.insert(0, result)
        return result

    def result(self, i: int) -> int:
        """The i-th latest result, 1 being the latest."""
        if i < 1:
            raise IndexError(f"result index must be 1 or more, got {i}")
        while len(self.history) < i:  # a table always shows its past spins
            self.history.append(self.rng.randrange(37))
        return self.history[i - 1]


# Chip and base-unit sets by currency, as the casinos' tables offer them.
BASE_UNITS = {
    "USD": [Decimal("0.1"), Decimal("0.2"), Decimal("0.5"), Decimal("1"), Decimal("2"), Decimal("5")],
}


class Casino:
    """All tables the host knows, by (casino, table)."""

    def __init__(self) -> None:
        self.tables: dict[tuple[str, str], Table] = {}

    def table(self, casino: str, name: str) -> Table:
        key = (casino, name)
        if key not in self.tables:
            self.tables[key] = Table(casino, name)
        return self.tables[key]

    def reset(self) -> None:
        self.tables.clear()


casino = Casino()

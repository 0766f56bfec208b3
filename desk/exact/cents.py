"""The money arithmetic of the exact odds: the run's amounts read as integer cents, and back.

Every amount the run computes is computed with the run's own arithmetic (the same `round(x, 2)`,
the same operands, ints staying ints) and then read as cents; the run's limit tests become cent
thresholds found by the run's own comparisons. Between two amounts that are already whole cents,
the run's `round(a - b, 2)` and `round(a + b, 2)` are the cents' own sum as long as the amounts
stay below `AMOUNT_CAP`, which the chain checks.
"""

from __future__ import annotations

import math
from fractions import Fraction

from desk.exact.odds import Amount, OutOfReach

AMOUNT_CAP = 10**12  # beyond this a float no longer holds every cent of an amount with room to spare
CENTS_PER_UNIT = 100


class Money:
    """Cents and the run's own values: ints when the run's balance is an int, else floats."""

    def __init__(self, integer: bool) -> None:
        self.integer = integer

    def value(self, cents: int) -> Amount:
        return cents // CENTS_PER_UNIT if self.integer else cents / CENTS_PER_UNIT

    def cents(self, amount: Amount) -> int:
        if isinstance(amount, int):
            return CENTS_PER_UNIT * int(amount)
        c = round(amount * CENTS_PER_UNIT)
        if c / CENTS_PER_UNIT != amount:
            raise OutOfReach(f"the amount {amount!r} is not a whole number of cents")
        return c

    def threshold(self, limit: Amount) -> int:
        """The fewest cents whose balance passes `balance >= limit`, by the run's own comparison."""
        c = math.ceil(Fraction(limit) * CENTS_PER_UNIT)
        while self.value(c - 1) >= limit:
            c -= 1
        while not self.value(c) >= limit:
            c += 1
        return c

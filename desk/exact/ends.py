"""The final balances of the exact odds: the chance of each final balance (cents), summed mass by mass."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

Ends = dict[int, float]  # final balance in cents -> chance
Floats = npt.NDArray[np.float64]
Ints = npt.NDArray[np.int64]
Bools = npt.NDArray[np.bool_]


def add_ends(ends: Ends, balances: npt.NDArray[np.int64], mass: Floats) -> None:
    """Adds each positive mass to its balance's entry (`balances` broadcast to the masses' shape)."""
    hit = mass > 0
    if not hit.any():
        return
    keys, inverse = np.unique(np.broadcast_to(balances, mass.shape)[hit], return_inverse=True)
    sums = np.bincount(inverse, weights=mass[hit])
    for key, value in zip(keys.tolist(), sums.tolist(), strict=True):
        ends[key] = ends.get(key, 0.0) + value


def merge_ends(ends: Ends, more: Ends) -> None:
    """Adds the chances of `more` into `ends`."""
    for c, p in more.items():
        ends[c] = ends.get(c, 0.0) + p

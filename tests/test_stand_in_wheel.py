"""The stand-in host's wheel: fair European pockets 0-36 from a random source that can be seeded."""

from __future__ import annotations

import collections

import Percentages


def test_seeded_wheel_repeats_its_spins() -> None:
    Percentages.seed(7)
    first = [Percentages.spin_wheel() for _ in range(200)]
    Percentages.seed(7)
    assert [Percentages.spin_wheel() for _ in range(200)] == first
    Percentages.seed(8)
    assert [Percentages.spin_wheel() for _ in range(200)] != first


def test_every_pocket_comes_up_about_once_in_37() -> None:
    Percentages.seed(2024)
    spins = 37 * 2000
    counts = collections.Counter(Percentages.spin_wheel() for _ in range(spins))
    assert set(counts) == set(range(37))
    assert all(type(result) is int for result in counts)
    # Chi-square with 36 degrees of freedom: about 36 for a fair wheel; 80 is far in the tail.
    expected = spins / 37
    assert sum((n - expected) ** 2 / expected for n in counts.values()) < 80

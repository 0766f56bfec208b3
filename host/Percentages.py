"""The host's wheel simulation: fair spins of a European wheel (pockets 0-36)."""

import random

# One random source for the whole host; seed it with `seed(n)` for a repeatable session.
_rng = random.Random()


def seed(value=None):
    """Seed the wheel's random source (None: from the operating system)."""
    _rng.seed(value)


def spin_wheel():
    """A fresh result 0-36, each pocket with probability 1/37."""
    return _rng.randrange(37)

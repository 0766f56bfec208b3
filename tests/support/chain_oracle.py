"""The run's Markov chain found by playing the model run itself, state by state: the yardstick of
the exact odds for small settings.

Each state is the model run's own state before a spin (its trace). Its successors come from
replaying the shortest spin sequence that reaches it, followed by one result of each kind: a dozen
number (24 of 37 pockets), each covered number (1 each) and one losing number not yet covered (the
others of its kind lead to the same state up to the names of the numbers). So nothing here knows
the rules: a result of the wrong kind would show in the run's next state.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from desk.run_model import model_run

LOSERS = [25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 0]


class _Stop(Exception):
    pass


@dataclass
class Chain:
    probability: float
    expected_spins: float
    expected_final_balance: float
    states: int
    final_balances: dict[float, float]  # final balance -> chance


def _play(settings: tuple, spins: list[int], dozen_limit: Any = None) -> tuple[str, Any]:
    """("spins", state before the next spin) or ("ends", (verdict, final balance))."""
    trace: list[tuple[Any, ...]] = []
    feed = iter(spins)

    def wheel() -> int:
        for result in feed:
            return result
        raise _Stop

    try:
        verdict = model_run(*settings, wheel, trace, live=dozen_limit is not None, max_dozen=dozen_limit)
    except _Stop:
        return "spins", trace[-1]
    return "ends", (verdict, trace[-1][0])


def _key(state: tuple[Any, ...]) -> tuple[Any, ...]:
    return state  # by value: an int and a float of one value play alike


def explore(settings: tuple, limit: int = 20_000, dozen_limit: Any = None) -> Chain:
    """The chain of `model_run(*settings)`, or with `dozen_limit` of its live variant under that
    dozen limit."""
    kind, first = _play(settings, [], dozen_limit)
    if kind == "ends":
        verdict, final = first
        return Chain(float(verdict == "yes"), 0.0, float(final), 0, {float(final): 1.0})
    index = {_key(first): 0}
    prefixes = [[]]
    states = [first]
    edges: list[list[tuple[float, int | tuple[str, Any]]]] = []
    i = 0
    while i < len(states):
        covered = states[i][3]
        fresh = next(n for n in LOSERS if n not in covered)
        branches = [(1, 24), *((n, 1) for n in covered), (fresh, 13 - len(covered))]
        out = []
        for result, weight in branches:
            if weight == 0:
                continue
            kind, value = _play(settings, [*prefixes[i], result], dozen_limit)
            if kind == "ends":
                out.append((weight / 37, ("ends", value)))
                continue
            key = _key(value)
            if key not in index:
                if len(states) >= limit:
                    raise RuntimeError(f"more than {limit} states")
                index[key] = len(states)
                states.append(value)
                prefixes.append([*prefixes[i], result])
            out.append((weight / 37, index[key]))
        edges.append(out)
        i += 1
    n = len(states)
    a = np.eye(n)
    rhs = np.zeros((n, 3))
    rhs[:, 1] = 1.0  # each state spins once
    for row, out in enumerate(edges):
        for p, to in out:
            if isinstance(to, int):
                a[row, to] -= p
            else:
                verdict, final = to[1]
                rhs[row, 0] += p * (verdict == "yes")
                rhs[row, 2] += p * float(final)
    x = np.linalg.solve(a, rhs)
    # The chance of each final balance: the expected visits of each state (the transposed system
    # from the first state) times its chance of ending the run there.
    start = np.zeros(n)
    start[0] = 1.0
    visits = np.linalg.solve(a.T, start)
    finals: dict[float, float] = {}
    for row, out in enumerate(edges):
        for p, to in out:
            if not isinstance(to, int):
                final = float(to[1][1])
                finals[final] = finals.get(final, 0.0) + visits[row] * p
    return Chain(float(x[0, 0]), float(x[0, 1]), float(x[0, 2]), n, finals)

"""The exact chance that a simulated run reaches its goal, with its expected spins and final balance.

The run is a finite Markov chain; docs/exact-odds.md sets out the method. The package's modules:
`odds` (the answer), `cents` (the run's amounts as cents), `chain` (the run's states and moves),
`walk` (the direct solve over restart balances), `lattice`, `kernels`, `banded` and `scaled` (the
solve through the deep steps' tables), `solve` (which of the two a setting takes).
"""

from __future__ import annotations

from typing import TypedDict, Unpack

from desk.exact.odds import Amount, Odds, OutOfReach
from desk.exact.solve import METHODS, STATE_CAP, TABLES_ENDS_FLOOR, Announce, Request, solve

__all__ = ["SOLVED_KEPT", "STATE_CAP", "TABLES_ENDS_FLOOR", "Odds", "OutOfReach", "clear_answers", "exact_odds"]

SOLVED_KEPT = 16  # answers kept
_SOLVED: dict[tuple[tuple[tuple[type, str], ...], bool], Odds | OutOfReach] = {}


class Options(TypedDict, total=False):
    """exact_odds' keyword arguments (see there), each optional."""

    state_cap: int
    dozen_limit: Amount | None
    straight_limit: Amount | None
    final_balances: bool
    method: str
    announce: Announce | None


def exact_odds(
    base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount, **options: Unpack[Options]
) -> Odds:
    """The exact chance that `Zorvex_Simulator(base_unit, initial_balance, goal, max_loss)` answers
    "yes" on a fair single-zero wheel, with the expected spins and final balance of the run.

    Parameters
    ----------
    base_unit, initial_balance, goal, max_loss
        The run's settings, ints or floats, as the run takes them.
    state_cap : int, default STATE_CAP
        The most (progression node, restart balance) pairs the walk plays out.
    dozen_limit : int or float, optional
        The chance of the live run instead: it stakes each step's own rounded stake and ends
        ("Table Limit") before a step whose stake per dozen passes the table's dozen limit.
    straight_limit : int or float, optional
        With `dozen_limit`: the table's limit for one number. The table refuses the chips of a
        step whose stake on a covered number passes it, so the run it plays ends there as well.
    final_balances : bool, default False
        The chance of every final balance too (the walk solved once more, for the expected visits
        of each restart balance, and its progressions played out again).
    method : {"auto", "walk", "scaled"}, default "auto"
        "walk" plays every restart balance's progression out (up to `state_cap` states); "scaled"
        solves the walk through the deep tables, which reach settings far beyond it, count no
        states, and leave out of the final balances those whose chance is below
        TABLES_ENDS_FLOOR; "auto" takes the first when it is within `state_cap`, else the second.
    announce : callable, optional
        Hears what is about to be solved when that takes seconds (the tables).

    Returns
    -------
    Odds
        The chance, the expected spins and final balance, the chain's size and the residual.

    Raises
    ------
    OutOfReach
        The chain is out of reach of the method or its amounts too large.
    ValueError
        A base unit that the run refuses, a setting that is not finite, an unknown method.
    TypeError
        A setting that is not an int or a float.

    Notes
    -----
    The main job and the advisor ask for the same setting more than once (the rated chance, the
    live chance when the dozen limit cannot bite, the proposed base unit): the last SOLVED_KEPT
    answers are kept, keyed by the arguments' types as well as their values, since an int and a
    float of one value are different runs.
    """
    unknown = sorted(set(options) - set(Options.__annotations__))
    if unknown:
        raise TypeError(f"exact_odds() got an unexpected keyword argument {unknown[0]!r}")
    state_cap = options.get("state_cap", STATE_CAP)
    dozen_limit = options.get("dozen_limit")
    straight_limit = options.get("straight_limit")
    final_balances = options.get("final_balances", False)
    method = options.get("method", "auto")
    if method not in METHODS:
        raise ValueError(f"method must be 'auto', 'walk' or 'scaled', got {method!r}")
    key = tuple(
        (type(x), repr(x))
        for x in (base_unit, initial_balance, goal, max_loss, dozen_limit, straight_limit, state_cap, method)
    )
    for wanted in ((key, True), (key, False)) if not final_balances else ((key, True),):
        if wanted in _SOLVED:
            return _answered(_SOLVED[wanted])
    request = Request(
        base_unit, initial_balance, goal, max_loss, state_cap, dozen_limit, final_balances, method, straight_limit
    )
    answer: Odds | OutOfReach
    try:
        answer = solve(request, options.get("announce"))
    except OutOfReach as why:
        answer = why
    if len(_SOLVED) >= SOLVED_KEPT:
        del _SOLVED[next(iter(_SOLVED))]
    _SOLVED[(key, final_balances)] = answer
    return _answered(answer)


def _answered(answer: Odds | OutOfReach) -> Odds:
    if isinstance(answer, OutOfReach):
        raise OutOfReach(*answer.args)
    return answer


def clear_answers() -> None:
    """Forgets the kept answers, so that the next call of each setting solves it afresh."""
    _SOLVED.clear()

"""Which solve a setting takes: the run's first spin by its own arithmetic, the grid of restart
balances, then the walk when it is small enough, else the deep tables, and the odds they give."""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

from desk.exact.chain import Chain, Played
from desk.exact.ends import Ends, Floats, Ints, merge_ends
from desk.exact.odds import Amount, Odds, OutOfReach
from desk.exact.scaled import DoesNotApply, Scaled, scaled_walk
from desk.exact.walk import (
    TOLERANCE,
    RestartGrid,
    WalkSolution,
    final_balances,
    first_landings,
    node_count,
    reachable,
    solve_walk,
)
from desk.money import money as format_money
from desk.twins import FIRST_STAKE_UNITS, P_NEITHER_DOZEN, P_TWO_DOZENS, profit_on_step

STATE_CAP = 20_000_000  # (progression node, restart balance) pairs; beyond this the solve takes too long
TABLES_ENDS_FLOOR = 1e-15  # the least chance of a final balance that the deep tables report
HINT = "a larger base unit or a smaller goal or loss limit brings it within reach"
METHODS = ("auto", "walk", "scaled")

Announce = Callable[[str], None]


@dataclass(frozen=True)
class Request:
    """One setting as exact_odds is asked for it."""

    base_unit: Amount
    initial_balance: Amount
    goal: Amount
    max_loss: Amount
    state_cap: int = STATE_CAP
    dozen_limit: Amount | None = None
    final_balances: bool = False
    method: str = "auto"
    straight_limit: Amount | None = None


@dataclass
class FirstSpin:
    """The run's first spin, with the run's own arithmetic: a dozen hit restarts (at `hit_cents`),
    a loss goes to step 2 with the deficit `deficit`."""

    stake: Amount  # the simulated run's is not rounded; the live run's is the step's own
    hit_cents: int
    deficit: int


def solve(request: Request, announce: Announce | None = None) -> Odds:
    """The odds of one setting: exact_odds without its kept answers.

    Parameters
    ----------
    request
        The setting and the options.
    announce
        Hears what is about to be solved when the deep tables take seconds.

    Returns
    -------
    Odds

    Raises
    ------
    OutOfReach
        The chain is beyond the method chosen, or its amounts beyond cents.
    """
    r = request
    chain = Chain(r.base_unit, r.initial_balance, r.goal, r.max_loss, r.dozen_limit, r.straight_limit)
    ib = chain.initial_balance
    first = round(FIRST_STAKE_UNITS * r.base_unit, 2) if chain.live else FIRST_STAKE_UNITS * r.base_unit
    if not (ib >= chain.floor + first and ib < chain.target and chain.allowed(1)):
        won = ib >= chain.target
        only = ((ib, 1.0),) if r.final_balances else None
        split = end_chances(chain, {chain.initial_cents: 1.0}) if r.final_balances else None
        return Odds(float(won), 0.0, float(ib), ib, 0, 0, 0.0, only, chain.goal, 0, 0.0, split)
    spin = _first_spin(chain, first)
    grid = _restart_grid(chain, spin)
    too_large = _too_large(chain, grid, r.state_cap)
    use_tables = r.method == "scaled" or (r.method == "auto" and too_large is not None and bool(grid.size))
    if too_large is not None and not use_tables:
        raise OutOfReach(f"{too_large}; {HINT}")
    if use_tables:  # the cheap refusals first, before any progression is played out
        _tables(chain, grid, None, False, too_large, check_only=True)
        if announce is not None:
            limit = "" if r.dozen_limit is None else f" with a dozen limit of {format_money(r.dozen_limit)}"
            unit = format_money(r.base_unit)
            announce(f"the exact odds of base unit {unit}{limit} over {grid.size:,} restart balances")
    ends: Ends | None = {} if r.final_balances else None
    # Where the run's first spin stakes and wins what a restart at the bankroll's first spin does,
    # the run is a restart at the bankroll: the tables need not play its first progression out.
    as_restart = (
        use_tables
        and spin.deficit == chain.step(1).stake
        and spin.hit_cents == chain.initial_cents - chain.step(1).dozen_net
        and _transient(chain, chain.initial_cents)  # lo is a whole number of grid steps from the bankroll
    )
    first_progression = None
    if not as_restart:
        # The first progression's reference is the bankroll, an int in a run whose balance is a
        # float when the base unit is one: `ib - ten_units` then converts ib exactly, as
        # restart_on_ten_units does.
        first_progression = chain.play(
            np.array([chain.initial_cents], dtype=np.int64),
            {(2, spin.deficit): np.ones(1)},
            np.full(1, P_NEITHER_DOZEN),
            ends,
        )
    if use_tables:
        return _odds_by_tables(chain, grid, spin, first_progression, ends, too_large)
    assert first_progression is not None  # the walk plays it out
    return _odds_by_walk(chain, grid, spin, first_progression, ends)


def end_chances(chain: Chain, ends: Ends) -> tuple[float, float, float]:
    """(goal, loss limit, table limit): the chance of each way a run ends, summed from the final
    balances (cents) alone. The stakes grow with the step, so a run that misses the goal and ends
    with at least the balance that the first barred step needs has met the table's limit; any
    lower end is the loss limit's (the live run tests the loss limit first)."""
    barred = chain.table_stop_cents()
    goal = loss = table = 0.0
    for c, p in ends.items():
        if c >= chain.goal_cents:
            goal += p
        elif barred is not None and c >= barred:
            table += p
        else:
            loss += p
    return goal, loss, table


def _first_spin(chain: Chain, first: Amount) -> FirstSpin:
    ib = chain.initial_balance
    placed = round(ib - first, 2)
    hit = round(placed + round(chain.base_unit * profit_on_step(1, 1, 2, [], 1), 2), 2)
    if not (hit >= ib or ib - chain.ten_units <= hit <= ib):
        raise OutOfReach("a dozen hit on the first spin does not restart the progression")
    return FirstSpin(first, chain.money.cents(hit), chain.initial_cents - chain.money.cents(placed))


def _restart_grid(chain: Chain, spin: FirstSpin) -> RestartGrid:
    """The walk on restart balances: every amount is a multiple of one grid step of cents. The
    stake table goes as deep as the highest restart balance can stake."""
    pay1 = chain.step(1).pay
    k = 1
    while chain.step(k).pay < chain.goal_cents:
        k += 1
    amounts = [chain.initial_cents - spin.hit_cents, spin.deficit]
    for s in chain.steps:
        amounts += [s.stake, s.dozen_net, s.covered_net]
    grid = math.gcd(*amounts) or 1
    lo = chain.initial_cents + math.ceil((pay1 - chain.initial_cents) / grid) * grid
    hi = chain.initial_cents + math.floor((chain.goal_cents - 1 - chain.initial_cents) / grid) * grid
    return RestartGrid(lo, grid, max(0, (hi - lo) // grid + 1), hi)


def _too_large(chain: Chain, grid: RestartGrid, state_cap: int) -> str | None:
    """Why the walk is too large to play every progression out, or None."""
    size = grid.size
    if size > state_cap:
        return f"the chain is too large: {size:,} restart balances, beyond the {state_cap:,} states solved here"
    nodes = node_count(chain, max(grid.hi, chain.initial_cents), state_cap // max(size, 1) + 1)
    if max(size, 1) * nodes > state_cap:
        return (
            f"the chain is too large: {size:,} restart balances times {nodes:,} or more states per "
            f"progression, beyond the {state_cap:,} states solved here"
        )
    return None


def _transient(chain: Chain, c: int) -> bool:
    """Whether a restart at c cents is one of the walk's: the run goes on from it."""
    return chain.step(1).pay <= c < chain.goal_cents


def _tables(
    chain: Chain,
    grid: RestartGrid,
    source: Floats | None,
    final_balances: bool,
    too_large: str | None,
    check_only: bool = False,
) -> Scaled | None:
    """scaled_walk, its refusals worded for the player."""
    try:
        return scaled_walk(chain, grid, source, final_balances, check_only)
    except OutOfReach as why:
        raise OutOfReach(f"{why}; {HINT}") from None
    except DoesNotApply as why:
        raise OutOfReach(f"{too_large or 'the deep tables do not apply'} ({why}); {HINT}") from None


def _odds_by_tables(
    chain: Chain,
    grid: RestartGrid,
    spin: FirstSpin,
    first_progression: Played | None,
    ends: Ends | None,
    too_large: str | None,
) -> Odds:
    """The odds from the walk solved through the deep tables, the first spin and progression, and
    the first landings outside the walk (the goal reached, or no stake left)."""
    landed: Ends = {}
    if first_progression is None:
        source = np.zeros(grid.size)
        source[grid.index(chain.initial_cents)] = 1.0
    else:
        source = first_landings(chain, landed, (spin.hit_cents, P_TWO_DOZENS), first_progression, grid)
    scaled = _tables(chain, grid, source, ends is not None, too_large)
    assert scaled is not None  # not only checked
    if ends is not None:
        merge_ends(ends, landed)
    if ends is not None and scaled.ends is not None:
        merge_ends(ends, scaled.ends)
        # The FFT leaves masses of order 1e-20 where none can be: ends below this are left out.
        ends = {c: p for c, p in ends.items() if p >= TABLES_ENDS_FLOOR}
    residual = scaled.residual
    total = scaled.totals.copy()
    deepest = scaled.deepest
    staked = scaled.staked
    if first_progression is not None:  # else the source is the bankroll itself
        staked += spin.deficit + P_NEITHER_DOZEN * float(first_progression.staked[0])
        residual = max(residual, first_progression.leftover * (1 + scaled.spins_bound))
        total += np.array([0.0, 1 + P_NEITHER_DOZEN * float(first_progression.spins[0]), 0.0])
        total[2] += P_NEITHER_DOZEN * float(first_progression.stop_final[0])
        deepest = max(deepest, int(first_progression.deepest[0]))
    if residual > TOLERANCE:
        raise OutOfReach(f"the solve did not reach its tolerance (residual {residual:.1e})")
    for c, w in landed.items():
        total += w * np.array([float(c >= chain.goal_cents), 0.0, float(c)])
    return Odds(
        probability=min(1.0, max(0.0, float(total[0]))),
        expected_spins=float(total[1]),
        expected_final_balance=float(total[2]) / 100,
        initial_balance=chain.initial_balance,
        states=None,
        restart_balances=scaled.restart_balances,
        residual=residual,
        final_balances=_listed(chain, ends),
        goal_amount=chain.goal,
        deepest_step=deepest,
        expected_staked=staked / 100,
        end_chances=None if ends is None else end_chances(chain, ends),
    )


def _listed(chain: Chain, ends: Ends | None) -> tuple[tuple[Amount, float], ...] | None:
    """The final balances as the run's amounts, lowest first, those of no chance left out."""
    if ends is None:
        return None
    return tuple((chain.money.value(c), p) for c, p in sorted(ends.items()) if p > 0)


def _odds_by_walk(
    chain: Chain, grid: RestartGrid, spin: FirstSpin, first_progression: Played, ends: Ends | None
) -> Odds:
    """The odds from the walk solved directly, the first spin and the first progression."""
    walk = solve_walk(chain, grid, first_progression.leftover)
    solution = walk.solution

    def at(c: int) -> tuple[float, float, float, float]:
        """Reach, spins, final cents and cents staked after a restart at c cents."""
        if _transient(chain, c):
            reach, spins, final, staked = solution[grid.index(c)]
            return float(reach), float(spins), float(final), float(staked)
        return (float(c >= chain.goal_cents), 0.0, float(c), 0.0)

    reach_hit, spins_hit, final_hit, staked_hit = at(spin.hit_cents)
    reach = P_TWO_DOZENS * reach_hit
    spins = 1 + P_TWO_DOZENS * spins_hit + P_NEITHER_DOZEN * float(first_progression.spins[0])
    final = P_TWO_DOZENS * final_hit + P_NEITHER_DOZEN * float(first_progression.stop_final[0])
    # The first stake, then what the first progression and the restarts it lands on lay.
    staked = float(spin.deficit)
    staked += P_TWO_DOZENS * staked_hit + P_NEITHER_DOZEN * float(first_progression.staked[0])
    sources = [spin.hit_cents] if _transient(chain, spin.hit_cents) else []
    for deficit, mass in first_progression.restarts.items():
        r, t, f, m = at(chain.initial_cents - deficit)
        w = P_NEITHER_DOZEN * float(mass[0])
        reach += w * r
        spins += w * t
        final += w * f
        staked += w * m
        if w > 0 and _transient(chain, chain.initial_cents - deficit):
            sources.append(chain.initial_cents - deficit)
    if ends is not None:
        final_balances(chain, ends, (spin.hit_cents, P_TWO_DOZENS), first_progression, grid, walk.system)
    reached = reachable(walk.walk, [grid.index(c) for c in sources])
    return Odds(
        probability=min(1.0, max(0.0, reach)),
        expected_spins=spins,
        expected_final_balance=final / 100,
        initial_balance=chain.initial_balance,
        states=_states_met(chain, grid, spin, first_progression, walk, reached),
        restart_balances=grid.size,
        residual=walk.residual,
        final_balances=_listed(chain, ends),
        goal_amount=chain.goal,
        deepest_step=max(int(first_progression.deepest[0]), int(walk.deepest[reached].max()) if reached.size else 1),
        expected_staked=staked / 100 if walk.staked_residual <= TOLERANCE else None,
        end_chances=None if ends is None else end_chances(chain, ends),
    )


def _states_met(
    chain: Chain, grid: RestartGrid, spin: FirstSpin, first_progression: Played, walk: WalkSolution, reached: Ints
) -> int:
    """The states at which the run spins, reachable from its start: the first spin, the first
    progression's and those of every restart balance the run reaches (`reached`)."""
    met = int(walk.states[reached].sum())
    # The first progression and a restart at the bankroll itself share their later states.
    c_ib = chain.initial_cents
    home = grid.index(c_ib) if _transient(chain, c_ib) and (c_ib - grid.lo) % grid.grid == 0 else -1
    shared: set[tuple[int, int]] = set()
    if home >= 0 and home in set(reached.tolist()):
        shared = chain.play(np.array([c_ib], dtype=np.int64), {(1, 0): np.ones(1)}).nodes
    # An int and a float of one value play alike.
    same_start = spin.stake == round(FIRST_STAKE_UNITS * chain.base_unit, 2)
    return met + (0 if same_start and (1, 0) in shared else 1) + len(first_progression.nodes - shared)

"""The direct solve over restart balances: every restart balance's progression played out, the walk
between them solved by one sparse LU (scipy), reachability and final balances from the same walk."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy import sparse
from scipy.sparse import csgraph
from scipy.sparse.linalg import splu

from desk.exact.chain import Chain, Played
from desk.exact.ends import Ends, Floats, Ints, add_ends
from desk.exact.odds import OutOfReach
from desk.twins import P_NEITHER_DOZEN

COLUMNS = 2048  # restart balances played out at once
TOLERANCE = 1e-12  # the largest residual of the linear solve (and leftover mass) that is accepted

Entries = tuple[list[Ints], list[Ints], list[Floats]]  # rows, columns, masses of the walk's matrix


@dataclass(frozen=True)
class RestartGrid:
    """The walk's unknowns: the restart balances lo, lo + grid, ..., (size of them), in cents."""

    lo: int
    grid: int
    size: int
    hi: int  # the highest restart balance below the goal on the grid (below lo when there is none)

    def index(self, c: int) -> int:
        return (c - self.lo) // self.grid

    def refs(self, j: Ints) -> Ints:
        refs: Ints = self.lo + self.grid * j.astype(np.int64)
        return refs

    def batches(self, stop: int | None = None) -> list[Ints]:
        """The walk indices up to `stop` (all of them), COLUMNS at a time."""
        end = self.size if stop is None else stop
        return [np.arange(start, min(end, start + COLUMNS)) for start in range(0, end, COLUMNS)]


@dataclass
class WalkSolution:
    """The walk solved for reach, spins, final balance and money staked (cents) after a restart at
    each balance."""

    walk: sparse.csr_matrix  # restart to restart
    system: sparse.csc_matrix | None  # identity minus the walk (None: no restart balance)
    solution: Floats  # (restart balance, quantity)
    residual: float  # of the chance, the spins and the final balance
    states: Ints
    deepest: Ints
    staked_residual: float = 0.0  # of the money staked, apart: it is not part of the odds' residual


def walk_rows(chain: Chain, j: Ints, grid: RestartGrid, entries: Entries, rhs: Floats) -> Played:
    """Plays out the progressions of the restart balances with walk indices `j` and adds their rows
    to the walk: restarts on a restart balance to `entries` (rows, columns, masses), the rest (the
    goal reached, no stake left), the spins and what ends inside a progression to `rhs` (reach the
    goal, spins, final balance in cents)."""
    pay1 = chain.step(1).pay
    refs = grid.refs(j)
    played = chain.play(refs, {(1, 0): np.ones(refs.shape[0])})
    rhs[j, 1] = played.spins
    rhs[j, 2] = played.stop_final
    rows, cols, vals = entries
    for deficit, mass in played.restarts.items():
        to = refs - deficit
        inside = (to >= pay1) & (to < chain.goal_cents) & (mass > 0)
        rows.append(j[inside])
        cols.append((to[inside] - grid.lo) // grid.grid)
        vals.append(mass[inside])
        out = ~inside
        rhs[j[out], 0] += np.where(to[out] >= chain.goal_cents, mass[out], 0.0)
        rhs[j[out], 2] += mass[out] * to[out]
    return played


def solve_walk(chain: Chain, grid: RestartGrid, leftover: float) -> WalkSolution:
    """Plays every restart balance's progression out and solves the walk by one sparse LU.

    Parameters
    ----------
    chain, grid
        The run and its restart balances.
    leftover
        The mass the first progression left unplayed.

    Returns
    -------
    WalkSolution
        The reach, spins and final balance after a restart at each balance, and the walk.

    Raises
    ------
    OutOfReach
        The residual, with the mass left out per progression times the spins, is above TOLERANCE.
    """
    rows: list[Ints] = []
    cols: list[Ints] = []
    vals: list[Floats] = []
    size = grid.size
    rhs = np.zeros((size, 4))  # reach the goal, spins, final balance, staked (cents)
    states = np.zeros(size, dtype=np.int64)
    deepest = np.zeros(size, dtype=np.int64)
    for j in grid.batches():
        played = walk_rows(chain, j, grid, (rows, cols, vals), rhs)
        rhs[j, 3] = played.staked
        leftover = max(leftover, played.leftover)
        states[j] = played.states
        deepest[j] = played.deepest
    system = None
    if size:
        walk = sparse.csr_matrix(
            (np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(size, size)
        )
        system = (sparse.identity(size, format="csc") - walk).tocsc()
        solution = splu(system).solve(rhs)
        residual = np.abs(system @ solution - rhs).max(axis=0) / np.maximum(1.0, np.abs(rhs).max(axis=0))
        residual_max, staked_residual = float(residual[:3].max()), float(residual[3])
    else:
        walk = sparse.csr_matrix((0, 0))
        solution = np.zeros((0, 4))
        residual_max = staked_residual = 0.0
    spins_bound = float(solution[:, 1].max()) if size else 0.0
    residual_max = max(residual_max, leftover * (1 + spins_bound))  # dropped mass, once per progression
    if residual_max > TOLERANCE:
        raise OutOfReach(f"the solve did not reach its tolerance (residual {residual_max:.1e})")
    return WalkSolution(walk, system, solution, residual_max, states, deepest, staked_residual)


def first_landings(
    chain: Chain, ends: Ends, dozen_hit: tuple[int, float], first_progression: Played, grid: RestartGrid
) -> Floats:
    """The mass of the run's first landing on each restart balance; landings outside the walk (the
    goal reached, or no stake left) go straight into `ends`."""
    landings = [dozen_hit] + [
        (chain.initial_cents - deficit, P_NEITHER_DOZEN * float(mass[0]))
        for deficit, mass in first_progression.restarts.items()
    ]
    pay1 = chain.step(1).pay
    source = np.zeros(grid.size)
    for c, w in landings:
        if pay1 <= c < chain.goal_cents:
            source[grid.index(c)] += w
        elif w > 0:
            ends[c] = ends.get(c, 0.0) + w
    return source


def play_ends(chain: Chain, refs: Ints, visits: Floats, ends: Ends) -> None:
    """Adds to `ends` where the runs that restart at `refs` with the expected visits `visits` end:
    inside their progressions, or on a restart outside the walk (the goal reached, no stake left)."""
    pay1 = chain.step(1).pay
    played = chain.play(refs, {(1, 0): np.ones(refs.shape[0])}, visits, ends)
    for deficit, mass in played.restarts.items():
        to = refs - deficit
        out = ((to < pay1) | (to >= chain.goal_cents)) & (mass > 0)
        add_ends(ends, to[out], visits[out] * mass[out])


def final_balances(
    chain: Chain,
    ends: Ends,
    dozen_hit: tuple[int, float],
    first_progression: Played,
    grid: RestartGrid,
    system: sparse.csc_matrix | None,
) -> None:
    """Completes `ends` (which holds what the first progression ends itself) with the chance of
    every final balance: the expected visits of the restart balances solve the transposed walk,
    and each restart balance's progression ends runs in proportion to them."""
    source = first_landings(chain, ends, dozen_hit, first_progression, grid)
    if system is None:
        return
    visits = splu(system).solve(source, trans="T")
    for j in grid.batches():
        play_ends(chain, grid.refs(j), visits[j], ends)


def node_count(chain: Chain, top_ref: int, budget: int) -> int:
    """How many (step, deficit) nodes a progression from the highest restart balance can meet;
    the count stops once it passes `budget`."""
    entry = [0]
    count = 0
    k = 0
    while entry and count <= budget:
        k += 1
        s = chain.step(k)
        top = top_ref - s.pay
        ds = chain.nodes(k, entry, top, budget - count + 1)
        count += len(ds)
        entry = [d + s.stake for d in ds if d <= top] if s.p_loss > 0 else []
    return count


def reachable(walk: sparse.csr_matrix, sources: list[int]) -> Ints:
    """The restart balances (grid indices) that the run can reach from its first progression."""
    size = walk.shape[0]
    if not sources:
        return np.zeros(0, dtype=np.int64)
    coo = walk.tocoo()
    rows = np.concatenate([coo.row, np.full(len(sources), size)])
    cols = np.concatenate([coo.col, np.array(sources)])
    graph = sparse.csr_matrix((np.ones(rows.shape[0]), (rows, cols)), shape=(size + 1, size + 1))
    order: Ints = csgraph.breadth_first_order(graph, size, directed=True, return_predecessors=False)
    inside: Ints = order[order < size]
    return inside

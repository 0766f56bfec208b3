"""The restart walk through the deep tables: the walk transposed and solved by GMRES, as an operator
(`TransposedWalk`) on the walk's restart balances, for settings too large to play each restart
balance's progression out on its own (docs/exact-odds.md).

A progression splits in two: its shallow steps, where both wins lower the deficit, play out alike
from every restart balance high enough to stake all their nodes (one kernel per variant), and its
deep steps move on a lattice whose tables (lattice.py) hold every progression's outcome at once.
Restart balances too low to stake every shallow node are played out one by one (walk.py). The walk
is solved once, transposed, preconditioned by the banded LU of its shallow part: the expected
visits of each restart balance from the run's start, which give the chance, the spins and the final
balance at once. Only the mass that climbs more than HEADROOM levels above where it entered a deep
step is left out; it is counted, and its bound is part of the reported residual.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import cast

import numpy as np
from scipy import sparse
from scipy.sparse.linalg import LinearOperator, gmres

from desk.exact.banded import Banded
from desk.exact.chain import Chain
from desk.exact.ends import Bools, Ends, Floats, Ints, add_ends
from desk.exact.kernels import Convolutions, Correlations, Kernel, Shallow, Variant, reach, shallow
from desk.exact.lattice import (
    FINAL_COLUMN,
    HEADROOM,
    KINDS,
    LEAK_COLUMN,
    SPINS_COLUMN,
    STEP_SPINS_COLUMN,
    DeepEnds,
    DeepTables,
    Entered,
    Entering,
    Kind,
    Lattice,
    Table,
    Tables,
    level,
)
from desk.exact.odds import OutOfReach
from desk.exact.walk import Entries, RestartGrid, play_ends, walk_rows

BAND_CAP = 200_000_000  # cells of the banded LU of the walk's shallow part; about 1.6 GB
WALK_CAP = 400_000  # restart balances
REFINED = 5e-13  # the residual, relative to the source's mass, that ends the refinement
FIRST_PASS_TOLERANCE = 3e-14  # the first GMRES pass, so that its residual seldom needs a second
REFINING_TOLERANCE = 0.1  # a refining pass: the residual is small already
REFINING_PASSES = 3
GMRES_RESTART = 80  # Krylov vectors kept between restarts
GMRES_CYCLES = 4  # restarts of one pass
RESTART_SPINS = 3  # steps of the forward solve that estimate the spins
SPINS_MARGIN = 2.0  # the spins estimate from below, doubled: it only scales a mass of order 1e-17
DEEPEST_SLOTS = 3  # a dozen hit at the deepest step restarts on a line or one or two units above it
LINES_ABOVE = 2  # the lines run 2**LINES_ABOVE of the deepest step's units above the highest restart balance
TINY_MASS = 1e-300  # the source's mass when it has none, so that the residual stays a ratio
QUANTITIES = 3  # reach the goal, spins, final balance (cents)

Group = tuple[Variant, Kind, int]  # a variant's entries into one level of one kind: a kernel


class DoesNotApply(Exception):
    """The progression does not split as above, or no restart balance stakes all its shallow
    nodes: the tables would save nothing."""


@dataclass
class Scaled:
    """What the transposed walk gives for the source's landings."""

    totals: Floats  # reach, spins, final balance (cents)
    spins_bound: float  # about the most spins a run from any restart balance lasts on average
    restart_balances: int
    residual: float
    deepest: int  # the deepest step at which a run from some restart balance spins
    ends: Ends | None = None  # final balance (cents) -> chance
    staked: float = 0.0  # cents laid, summed over the spins


@dataclass
class Plan:
    """What the cheap checks find before anything is solved: the progression's split and the
    shapes of the tables, kernels and band."""

    lattice: Lattice
    refs: Ints  # the restart balances (cents)
    eq: Bools  # per restart balance: its variant
    variants: list[Variant]
    shallow: dict[Variant, Shallow]
    low: int  # the restart balances below this index are played out one by one
    entries: dict[Variant, list[tuple[int, int, float]]]  # (lattice point, level, mass) into the first deep step
    zero_type: bool  # whether kind ZERO lines are entered at all
    kernels: dict[Variant, Kernel]  # the high restart balances' shallow restarts: offset in rows -> mass
    reach: int  # how far up the banded LU follows the kernels


def scaled_walk(
    chain: Chain,
    grid: RestartGrid,
    source: Floats | None = None,
    final_balances: bool = False,
    check_only: bool = False,
) -> Scaled | None:
    """Solves the restart walk of `chain` on the restart balances of `grid` through the deep tables.

    Parameters
    ----------
    chain
        The run.
    grid
        The restart balances, the walk's unknowns.
    source
        The mass of the run's first landing on each restart balance.
    final_balances
        Whether to find where the runs end too: the mass played forward from the visits.
    check_only
        Only the refusals that cost little (a walk or tables too large, a progression of another
        shape), then None.

    Returns
    -------
    Scaled or None
        The reach, spins and final balance the source's runs come to, from the walk transposed,
        solved for the expected visits of each restart balance; None with `check_only`.

    Raises
    ------
    OutOfReach
        The walk, or its banded LU, is too large, or the solve broke down.
    DoesNotApply
        The progression does not split into shallow and deep steps on a lattice.
    """
    plan = _plan(chain, grid)
    if check_only:
        return None
    assert source is not None
    return TransposedWalk(chain, grid, plan).solve(source, final_balances)


def _deep_steps(chain: Chain, grid: RestartGrid) -> tuple[int, int, int]:
    """The first deep step, the deepest step any restart balance can stake and the first deep
    step's unit; DoesNotApply when a step does not move as the tables follow."""
    hi = grid.lo + grid.grid * (grid.size - 1)
    k = 1
    while chain.step(k).pay <= hi:
        k += 1
    kmax = k - 1
    # The first deep step (kmax + 1 when no restart balance can stake one).
    k0 = next((k for k in range(2, kmax + 1) if chain.step(k).covered > 0 and chain.step(k).covered_net > 0), kmax + 1)
    if grid.size > WALK_CAP:
        raise OutOfReach(f"the chain is too large: {grid.size:,} restart balances, beyond the {WALK_CAP:,} solved here")
    unit = chain.step(k0).covered_net if k0 <= kmax else grid.grid
    for k in range(1, kmax + 1):
        s = chain.step(k)
        if k < k0:
            ok = s.dozen_net < 0 and (s.covered == 0 or s.covered_net < 0)
        else:
            u = unit << (k - k0)
            ok = s.covered_net == u and s.dozen_net == -2 * u and s.stake == 10 * u and s.covered == 8
        if not ok or unit % grid.grid:
            raise DoesNotApply(f"step {k} does not move on the lattice the tables follow")
    return k0, kmax, unit


def _plan(chain: Chain, grid: RestartGrid) -> Plan:
    lo, step, size = grid.lo, grid.grid, grid.size
    k0, kmax, unit = _deep_steps(chain, grid)
    r10 = chain.ten_units_cents
    refs = grid.refs(np.arange(size, dtype=np.int64))
    eq = chain.restart_on_ten_units(refs)
    variants = [Variant(v) for v in sorted(set(eq.tolist()))]
    shallows = {v: shallow(chain, k0, v) for v in variants}
    need = max(s.need for s in shallows.values())
    low = min(size, max(0, -(-(need - lo) // step)))
    if low == size:
        raise DoesNotApply("no restart balance stakes every node of the shallow steps")
    entries = {v: [(*level(d, unit, r10), m) for d, m in s.entries.items()] for v, s in shallows.items()}
    top_entry = max((h for es in entries.values() for _, h, _ in es), default=0) if k0 <= kmax else 0
    hi = lo + step * (size - 1)
    span = unit << (kmax - k0 + LINES_ABOVE)
    first_line = lo + ((need - r10 - step - lo) // step) * step
    n_lines = (hi + span - first_line) // step + 1
    lines = first_line + step * np.arange(n_lines, dtype=np.int64)
    zero_type = r10 > 0 and not all(variants) and any(d0 == r10 for es in entries.values() for d0, _, _ in es)
    # Coefficient slots per deep step (none when no restart balance stakes a deep step).
    slots = {kmax: DEEPEST_SLOTS} if k0 <= kmax else {k0: 1}
    for k in range(kmax - 1, k0 - 1, -1):
        slots[k] = 2 * slots[k + 1]
    # A restart e cents below the reference lands -e / grid rows on.
    kernels = {v: {-(e // step): p for e, p in sh.restarts.items()} for v, sh in shallows.items()}
    near = reach(kernels)
    below = max(0, -min((o for k in kernels.values() for o in k), default=0))
    band = (2 * below + max(0, near) + 1) * size
    if band > BAND_CAP:
        raise OutOfReach(f"the chain is too large: the banded LU of its restarts needs {band:,} cells")
    # Kind ZERO lines: those of the restart balances whose ten-unit test keeps the progression going.
    zero_rows = np.flatnonzero(~eq)
    zero_rows = zero_rows[zero_rows >= low] if zero_type else zero_rows[:0]
    zero_lines = np.unique((refs[zero_rows] - r10 - first_line) // step)
    lattice = Lattice(k0, kmax, lines, step, unit, slots, top_entry + HEADROOM, zero_lines, top_entry)
    return Plan(lattice, refs, eq, variants, shallows, low, entries, zero_type, kernels, near)


def _operator(size: int, matvec: Callable[[Floats], Floats]) -> LinearOperator:
    return LinearOperator((size, size), matvec=matvec, dtype=float)


class TransposedWalk:
    """The walk's parts as operators on vectors over the restart balances: the shallow part (the
    low rows' own, the high rows' kernels) and the deep part (the entries into the first deep step
    through its tables), forward and transposed."""

    def __init__(self, chain: Chain, grid: RestartGrid, plan: Plan) -> None:
        self.chain, self.grid, self.plan = chain, grid, plan
        self.size = grid.size
        self.rows_of = {v: np.arange(plan.low, self.size)[plan.eq[plan.low :] == bool(v)] for v in plan.variants}
        tables = self._tables()
        self.rhs = np.zeros((self.size, QUANTITIES))
        self.staked_rhs = np.zeros(self.size)  # cents laid within each restart balance's own progression
        self.deepest = 1
        self.leftover = 0.0
        self.low_part = self._low_part()
        self._shallow_rhs()
        near_kernels = {v: {o: p for o, p in k.items() if o <= plan.reach} for v, k in plan.kernels.items()}
        self.lu = Banded(self.size, self.low_part, self.rows_of, near_kernels, plan.reach)
        self._entries(tables)
        del tables
        # The shallow part applied fast: the low rows' own, the high rows' one kernel per variant.
        self.shifts = Correlations(plan.kernels, self.size)
        self.spreads = Convolutions(plan.kernels, self.size, self.size)
        # The transposed product splits each kernel where the banded LU stops following it.
        self.near = Convolutions(near_kernels, self.size, self.size)
        far = {v: {o: p for o, p in k.items() if o > plan.reach} for v, k in plan.kernels.items()}
        self.far = Convolutions(far, self.size, self.size)

    # -- set-up -------------------------------------------------------------------------------------

    def _tables(self) -> Tables:
        lat = self.plan.lattice
        tables = DeepTables(self.chain, lat).build()
        if lat.first_deep > lat.deepest:  # every entry into the first deep step ends the run there
            width = lat.slots[lat.first_deep]
            tables = {
                (lat.first_deep, kind): Table(
                    kind.low_level,
                    np.zeros((1, 0, width + lat.extra)),
                    np.zeros(lat.rows(kind).shape[0], dtype=np.int64),
                    np.zeros(1, dtype=np.int64),
                )
                for kind in KINDS
            }
        return tables

    def _low_part(self) -> sparse.csr_matrix:
        """The low rows' own part of the system (identity minus their restarts), their progressions
        played out; the high rows' is the kernels, never stored as a matrix."""
        entries: Entries = ([], [], [])
        low = self.plan.low
        for j in self.grid.batches(low):
            played = walk_rows(self.chain, j, self.grid, entries, self.rhs)
            self.staked_rhs[j] = played.staked
            self.leftover = max(self.leftover, played.leftover)
            self.deepest = max(self.deepest, int(played.deepest.max()))
        rows, cols, vals = entries
        none = np.zeros(0, dtype=np.int64)
        restarts = sparse.csr_matrix(
            (np.concatenate([*vals, none]), (np.concatenate([*rows, none]), np.concatenate([*cols, none]))),
            shape=(low, self.size),
        )
        return (sparse.eye(low, self.size, format="csr") - restarts).tocsr()

    def _shallow_rhs(self) -> None:
        """The high rows' spins in the shallow steps and their shallow restarts at the goal."""
        refs, c_goal = self.plan.refs, self.chain.goal_cents
        for v in self.plan.variants:
            sel = self.rows_of[v]
            self.rhs[sel, 1] += self.plan.shallow[v].spins
            self.staked_rhs[sel] += self.plan.shallow[v].staked
            for e, p in self.plan.shallow[v].restarts.items():
                to = refs[sel] - e
                won = to >= c_goal
                self.rhs[sel[won], 0] += p
                self.rhs[sel[won], 2] += p * to[won]

    def _entries(self, tables: Tables) -> None:
        """The deep part of the high restart balances, through the first deep step's tables: one
        kernel per group (variant, kind, entry level) over the lines."""
        plan, lat, grid = self.plan, self.plan.lattice, self.grid
        k0, r10, unit = lat.first_deep, self.chain.ten_units_cents, lat.unit
        line_of = (lat.lines - grid.lo) // grid.grid  # the walk index of each line's own balance
        width = lat.slots[k0]
        self.groups: dict[Group, Kernel] = {}
        self.cut_entries: list[tuple[Variant, int, float]] = []  # (variant, deficit, mass) that end on entering
        for v in plan.variants:
            for d0, h, m in plan.entries[v]:
                kind = Kind.ZERO if (plan.zero_type and d0 == r10 and not v) else Kind.PLUS
                table = tables[(k0, kind)]
                j = h - table.low_level
                if 0 <= j < table.values.shape[1]:
                    offset = (grid.lo - d0 - int(lat.lines[0])) // grid.grid  # line index of row i: i + offset
                    kernel = self.groups.setdefault((v, kind, j), {})
                    kernel[offset] = kernel.get(offset, 0.0) + m
                else:  # no restart balance can stake the step there: the run ends on entering it
                    sel = self.rows_of[v]
                    self.rhs[sel, 2] += m * (plan.refs[sel] - (d0 + unit * h))
                    self.cut_entries.append((v, d0 + unit * h, m))
        # The entry levels of each kind, as one stretch of the table.
        entered = {kind: sorted({j for (_, kd, j) in self.groups if kd == kind}) for kind in KINDS}
        self.per_kind = {kind: list(range(js[0], js[-1] + 1)) for kind, js in entered.items() if js}
        self.picked = {
            kind: Entered(
                tables[(k0, kind)],
                slice(js[0], js[-1] + 1),
                lat.rows(kind),
                lat.lines,
                line_of,
                width,
                unit // grid.grid,
            )
            for kind, js in self.per_kind.items()
        }
        self.read = {g[1:] for g in self.groups}
        beyond = int(line_of[-1]) + width * (unit // grid.grid) + 1
        self.extended = self.size + max(0, beyond - self.size + 2)
        self.balances = grid.lo + grid.grid * np.arange(self.extended, dtype=np.int64)
        self.correlate = Correlations(self.groups, self.size)
        self.convolve = Convolutions(self.groups, self.size, lat.n_lines)

    # -- the operators ------------------------------------------------------------------------------

    def deep(self, values: Floats | None, column: int | None) -> Floats:
        """The deep part of the walk applied to `values` (one per restart balance, extended by
        what a landing at or above the goal is worth; None for none), plus, with `column`, the
        tables' constant part of that column."""
        n_lines = self.plan.lattice.n_lines
        got: dict[tuple[Kind, int], Floats] = {}
        for kind, table in self.picked.items():
            rows = self.plan.lattice.rows(kind)
            worth = np.zeros((len(self.per_kind[kind]), rows.shape[0])) if values is None else table.apply(values)
            if column is not None:
                worth += table.constant(column, final=column == FINAL_COLUMN)
            for q, j in enumerate(self.per_kind[kind]):
                if kind is Kind.PLUS:
                    got[(kind, j)] = worth[q]
                else:  # kind ZERO covers a few lines only
                    got[(kind, j)] = np.zeros(n_lines)
                    got[(kind, j)][rows] = worth[q]
        out = np.zeros(self.size)
        correlate = self.correlate
        hats = {key: correlate.transform(vec) for key, vec in got.items() if key in self.read}
        for v in self.plan.variants:
            total = sum(
                (correlate.hat[g] * hats[g[1:]] for g in self.groups if g[0] == v),
                np.zeros(correlate.fft_length // 2 + 1),
            )
            out[self.rows_of[v]] = correlate.back(total)[self.rows_of[v]]
        return out

    def extend(self, x: Floats, goal_worth: Floats) -> Floats:
        """x over the restart balances, then what a landing above them is worth, then nothing."""
        full = np.empty(self.extended + 1)
        full[: self.size] = x
        full[self.size : self.extended] = goal_worth[self.size : self.extended]
        full[-1] = 0.0
        return full

    def shallow_apply(self, x: Floats) -> Floats:
        out = x.copy()
        hat = self.shifts.transform(x)
        for v in self.plan.variants:
            rows_v = self.rows_of[v]
            out[rows_v] -= self.shifts.back(self.shifts.hat[v] * hat)[rows_v]
        out[: self.plan.low] = self.low_part @ x
        return out

    def by_variant(self, y: Floats) -> list[tuple[Variant, Floats]]:
        """y on each variant's high rows, zero elsewhere."""
        out = []
        for v in self.plan.variants:
            masked = np.zeros(self.size)
            masked[self.rows_of[v]] = y[self.rows_of[v]]
            out.append((v, masked))
        return out

    def shallow_apply_transposed(self, y: Floats, exact: bool = False) -> Floats:
        """Term by term, but for the kernels' far tails, by FFT unless `exact`: the product
        nearly cancels the identity, and an FFT's rounding of the whole kernels, spread over
        every row, would be most of the tolerance; that of the tails (0.2 % of the mass) is not."""
        low = self.plan.low
        out: Floats = self.low_part.T @ y[:low]
        out[low:] += y[low:]
        split = self.by_variant(y)
        far = self.far
        if exact or not any(far.kernels.values()):
            out -= self.spreads.direct_sum(split)
        else:
            out -= self.near.direct_sum(split)
            # sum's start of 0 is an exact zero: the spectra's sum, as an array
            out -= far.back(cast(Floats, sum(far.hat[v] * far.transform(masked) for v, masked in split)))
        return out

    def entering(self, y: Floats, exact: bool = False) -> dict[tuple[Kind, int], Floats]:
        """The mass entering each (kind, level) of each line when y[i] runs restart at i."""
        into: dict[tuple[Kind, int], Floats] = {}
        split = self.by_variant(y)
        convolve, groups = self.convolve, self.groups
        if exact:
            masked_of = dict(split)
            for key in {g[1:] for g in groups}:
                into[key] = convolve.direct_sum([(g, masked_of[g[0]]) for g in groups if g[1:] == key])
            return into
        hats = {v: convolve.transform(masked) for v, masked in split}
        spectra: dict[tuple[Kind, int], Floats] = {}
        for g in groups:  # summed over the variants before the one transform back per key
            spectra[g[1:]] = spectra.get(g[1:], 0.0) + convolve.hat[g] * hats[g[0]]
        return {key: convolve.back(spectrum) for key, spectrum in spectra.items()}

    def deep_adjoint(self, y: Floats, exact: bool = False) -> Floats:
        into = self.entering(y, exact)
        total = np.zeros(self.size)
        n_lines = self.plan.lattice.n_lines
        for kind, table in self.picked.items():
            rows = self.plan.lattice.rows(kind)
            z = np.stack([into.get((kind, j), np.zeros(n_lines))[rows] for j in self.per_kind[kind]], axis=1)
            total += table.spread(z, self.size)
        return total

    def transposed(self, y: Floats, exact: bool = False) -> Floats:
        """The walk's system (identity minus the walk) transposed, applied to y."""
        return self.shallow_apply_transposed(y, exact) - self.deep_adjoint(y, exact)

    # -- the solve ----------------------------------------------------------------------------------

    def worth(self) -> Floats:
        """What each restart balance's progression is worth, per quantity: its own restarts' and
        ends' constant part (the walk's right-hand side)."""
        size, rhs = self.size, self.rhs
        return np.stack(
            [
                rhs[:, 0] + self.deep(self.extend(np.zeros(size), np.ones(self.extended)), None),
                rhs[:, 1] + self.deep(None, SPINS_COLUMN),
                rhs[:, 2] + self.deep(self.extend(np.zeros(size), self.balances.astype(float)), FINAL_COLUMN),
            ],
            axis=1,
        )

    def visits(self, source: Floats) -> tuple[Floats, Floats]:
        """The run's expected visits of each restart balance and the residual: GMRES on the
        operator whose entry kernels are applied by FFT (their rounding does not cancel against
        the identity, as the shallow part's would), refined while the residual with every kernel
        applied term by term is above REFINED of the source's mass."""
        size = self.size
        operator = _operator(size, self.transposed)
        back_precondition = _operator(size, lambda y: self.lu.solve(y, trans=True))
        mass = max(float(np.abs(source).sum()), TINY_MASS)
        visits = np.zeros(size)
        r = source
        for attempt in range(REFINING_PASSES):
            step, info = gmres(
                operator,
                r,
                x0=self.lu.solve(r, trans=True),
                M=back_precondition,
                rtol=FIRST_PASS_TOLERANCE if attempt == 0 else REFINING_TOLERANCE,
                atol=0,
                restart=GMRES_RESTART,
                maxiter=GMRES_CYCLES,
            )
            if info < 0:
                raise OutOfReach("the solve of the restart walk broke down")
            visits = visits + step
            r = source - self.transposed(visits, exact=True)
            if float(np.abs(r).sum()) <= REFINED * mass:
                break
        return visits, r

    def spins_bound(self, worth: Floats) -> float:
        """About the most spins a run lasts: a few steps of a forward solve give an estimate from
        below, doubled (it only scales the mass left out, which is of order 1e-17)."""
        no_goal = np.zeros(self.extended)
        system = _operator(self.size, lambda x: self.shallow_apply(x) - self.deep(self.extend(x, no_goal), None))
        spins, _ = gmres(
            system,
            worth[:, 1],
            x0=self.lu.solve(worth[:, 1]),
            M=_operator(self.size, self.lu.solve),
            rtol=1e-3,
            atol=0,
            restart=RESTART_SPINS,
            maxiter=1,
        )
        return SPINS_MARGIN * float(np.abs(spins).max())

    def solve(self, source: Floats, final_balances: bool) -> Scaled:
        """Each quantity is the visits times what each progression is worth. The residual, as the
        walk reports its own: relative, here to the source's mass, plus the mass left out times
        the spins a run lasts at most."""
        lat = self.plan.lattice
        worth = self.worth()
        leaked = float(self.deep(None, LEAK_COLUMN).max()) if self.size > self.plan.low else 0.0
        deepest = self.deepest
        staked = self.staked_rhs.copy()
        for q in range(lat.deep_steps):
            spins_at_step = self.deep(None, STEP_SPINS_COLUMN + q)
            if spins_at_step.max() > 0:
                deepest = max(deepest, lat.first_deep + q)
            staked += self.chain.step(lat.first_deep + q).stake * spins_at_step
        visits, r = self.visits(source)
        mass = max(float(np.abs(source).sum()), TINY_MASS)
        spins_bound = self.spins_bound(worth)
        residual = float(np.abs(r).sum()) / mass
        residual = max(residual, (leaked + self.leftover) * (1 + spins_bound))
        totals = visits @ worth
        ends = self.ends(np.maximum(visits, 0.0)) if final_balances else None
        return Scaled(totals, spins_bound, self.size, residual, deepest, ends, float(visits @ staked))

    # -- the final balances -------------------------------------------------------------------------

    def ends(self, visits: Floats) -> Ends:
        """Where the runs end, given the expected visits of each restart balance: the low restart
        balances' progressions played out again, the high ones' shallow restarts at or above the
        goal, their entries into a deep level no balance stakes, and the deep steps played forward."""
        plan, refs = self.plan, self.plan.refs
        c_goal = self.chain.goal_cents
        ends: Ends = {}
        for batch in self.grid.batches(plan.low):
            play_ends(self.chain, refs[batch], visits[batch], ends)
        for v, rows in self.rows_of.items():
            for e, p in plan.shallow[v].restarts.items():
                to = refs[rows] - e
                won = to >= c_goal
                add_ends(ends, to[won], p * visits[rows][won])
        for v, deficit, m in self.cut_entries:
            rows = self.rows_of[v]
            add_ends(ends, refs[rows] - deficit, m * visits[rows])
        by_kind: Entering = {Kind.PLUS: {}, Kind.ZERO: {}}
        for (kind, j), into in self.entering(visits).items():
            by_kind[kind][j + kind.low_level] = into if kind is Kind.PLUS else into[plan.lattice.zero_lines]
        add_ends(ends, *DeepEnds(self.chain, plan.lattice).run(by_kind))
        return ends

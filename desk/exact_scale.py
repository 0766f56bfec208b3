"""The restart walk of the exact odds (exact_odds.py) for settings too large to play each restart
balance's progression out on its own: tens of thousands of restart balances times tens of
thousands of progression nodes.

A progression splits in two:
- Its shallow steps, where both wins lower the deficit: from a restart at a balance high enough to
  stake every shallow node, they play out alike whatever the balance. One play gives the restarts
  they make and the mass with which each deficit enters the first deep step.
- Its deep steps, from the first at which a covered number returns less than the step stakes. There
  the deficit moves on a lattice of one unit u (u doubling from step to step): -2u on a dozen hit,
  +u on a covered number, and a loss enters the next step 10u deeper. A node's balance B and its
  level h above the lattice point that a dozen hit restarts on decide its course; which restart
  balance it came from does not. So one table per deep step, over the lines B + u*h (the balance a
  dozen hit from level 2 restarts at) and the levels, holds the outcome of every progression at
  once, as coefficients of the walk's unknowns at the few balances a deep restart lands on. A
  line's row depends on the line only through how high it stakes the step and the rows of the next
  step a loss goes on to: the lines fall into a few hundred classes, each solved once.
Restart balances too low to stake every shallow node are played out one by one, as before.

The walk is then solved once, transposed, by GMRES, preconditioned by the banded LU of its shallow
part: the expected visits of each restart balance from the run's start, which give the chance, the
spins and the final balance at once. Neither part is stored as a matrix: the high restart balances'
shallow restarts are one kernel per variant, and the deep part is applied through the tables. Only
the mass that climbs more than
`HEADROOM` levels above where it entered a deep step is left out; it is counted, and its bound is
part of the reported residual.
"""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from functools import lru_cache
from heapq import heapify, heappop, heappush
from itertools import pairwise
from typing import Any

import numpy as np
from scipy import fft, sparse
from scipy.linalg import blas
from scipy.sparse.linalg import LinearOperator, gmres, splu

HEADROOM = 24  # levels above the highest entry level that the tables follow
LINES_AT_ONCE = 8192  # lines of a table solved together
LOSS_ENTRY_LEVEL = 5  # the lowest level a loss enters the next deep step on: (0 + 10) / 2
BAND_CAP = 200_000_000  # cells of the banded LU of the walk's shallow part; about 1.6 GB
REFINED = 5e-13  # the residual, relative to the source's mass, that ends the refinement
RESTART_SPINS = 3  # steps of the forward solve that estimate the spins
PRECONDITION_TAIL = 2e-3  # of a shallow kernel's mass, farthest up, left out of the banded LU
PIECE = 1 << 14  # rows of one class applied by one matrix product
WALK_CAP = 400_000  # restart balances


class DoesNotApply(Exception):
    """The progression does not split as above, or no restart balance stakes all its shallow
    nodes: the tables would save nothing."""


@dataclass
class Scaled:
    totals: np.ndarray  # over the source's landings: reach, spins, final balance (cents)
    spins_bound: float  # about the most spins a run from any restart balance lasts on average
    restart_balances: int
    residual: float
    deepest: int  # the deepest step at which a run from some restart balance spins
    ends: dict[int, float] | None = None  # final balance (cents) -> chance


def scaled_walk(
    chain: Any,
    lo: int,
    grid: int,
    size: int,
    columns: int,
    out_of_reach: type,
    source: np.ndarray | None = None,
    final_balances: bool = False,
    check_only: bool = False,
) -> Scaled | None:
    """Solves the restart walk of `chain` on the `size` restart balances lo, lo + grid, ..., for
    runs whose first landing on each restart balance has the mass `source`: the walk transposed,
    solved for the expected visits of each restart balance, gives the reach, spins and final
    balance those runs come to at once. Raises `out_of_reach` when the progression does not have
    the shape above or the work is too large. With `final_balances`, also where the runs end: the
    mass played forward from the visits. With `check_only`, only the refusals that cost little (a
    walk or tables too large, a progression of another shape), and None."""
    from desk.exact_odds import P_DOZEN, walk_rows

    c_goal = chain.c_goal
    hi = lo + grid * (size - 1)
    k = 1
    while chain.step(k).pay <= hi:
        k += 1
    kmax = k - 1  # the deepest step any restart balance can stake
    # The first deep step (kmax + 1 when no restart balance can stake one).
    k0 = next((k for k in range(2, kmax + 1) if chain.step(k).covered > 0 and chain.step(k).covered_net > 0), kmax + 1)
    if size > WALK_CAP:
        raise out_of_reach(f"the chain is too large: {size:,} restart balances, beyond the {WALK_CAP:,} solved here")
    unit = chain.step(k0).covered_net if k0 <= kmax else grid
    for k in range(1, kmax + 1):
        s = chain.step(k)
        if k < k0:
            ok = s.dozen_net < 0 and (s.covered == 0 or s.covered_net < 0)
        else:
            u = unit << (k - k0)
            ok = s.covered_net == u and s.dozen_net == -2 * u and s.stake == 10 * u and s.covered == 8
        if not ok or unit % grid:
            raise DoesNotApply(f"step {k} does not move on the lattice the tables follow")
    r10 = chain.c_r10
    refs = lo + grid * np.arange(size, dtype=np.int64)
    eq = chain.restart_on_ten_units(refs)
    variants = sorted(set(eq.tolist()))
    shallow = {v: _shallow(chain, k0, v, P_DOZEN) for v in variants}
    need = max(s.need for s in shallow.values())
    low = min(size, max(0, -(-(need - lo) // grid)))  # restart balances played out one by one
    if low == size:
        raise DoesNotApply("no restart balance stakes every node of the shallow steps")

    # The entries into the first deep step: (lattice point a dozen hit restarts on, level, mass).
    entries = {v: [(*_level(d, unit, r10), m) for d, m in s.entries.items()] for v, s in shallow.items()}
    top_entry = max((h for es in entries.values() for _, h, _ in es), default=0) if k0 <= kmax else 0
    cap = top_entry + HEADROOM
    span = unit << (kmax - k0 + 2)
    first_line = lo + ((need - r10 - grid - lo) // grid) * grid
    n_lines = (hi + span - first_line) // grid + 1
    lines = first_line + grid * np.arange(n_lines, dtype=np.int64)
    zero_type = r10 > 0 and not all(variants) and any(d0 == r10 for es in entries.values() for d0, _, _ in es)
    # Coefficient slots per deep step (none when no restart balance stakes a deep step).
    slots = {kmax: 3} if k0 <= kmax else {k0: 1}
    for k in range(kmax - 1, k0 - 1, -1):
        slots[k] = 2 * slots[k + 1]
    deep_steps = max(0, kmax - k0 + 1)
    # Spins, final, leaked mass, spins at each deep step, the mass that ends (the reach has none).
    extra = 5 + deep_steps
    # The high restart balances' shallow restarts, one kernel per variant: a restart e cents below
    # the reference lands -e / grid rows on.
    kernels = {v: {-(e // grid): p for e, p in sh.restarts.items()} for v, sh in shallow.items()}
    reach = _reach(kernels)
    below = max(0, -min((o for k in kernels.values() for o in k), default=0))
    band = (2 * below + max(0, reach) + 1) * size
    if band > BAND_CAP:
        raise out_of_reach(f"the chain is too large: the banded LU of its restarts needs {band:,} cells")
    if check_only:
        return None

    # Kind "0" lines: those of the restart balances whose ten-unit test keeps the progression going.
    zero_rows = np.flatnonzero(~eq)
    zero_rows = zero_rows[zero_rows >= low] if zero_type else zero_rows[:0]
    zero_lines = np.unique((refs[zero_rows] - r10 - first_line) // grid)
    tables = _deep_tables(chain, k0, kmax, lines, grid, unit, slots, cap, zero_lines, extra, P_DOZEN, top_entry)
    width = slots[k0]
    if k0 > kmax:  # every entry into the first deep step ends the run there
        tables = {
            (k0, kind): _Table(level, np.zeros((1, 0, width + extra)), np.zeros(n, dtype=np.int64), np.zeros(1))
            for kind, level, n in (("+", 1, n_lines), ("0", 0, zero_lines.shape[0]))
        }

    # The walk's shallow part: the low restart balances played out, then the shallow kernel.
    rows: list[np.ndarray] = []
    cols: list[np.ndarray] = []
    vals: list[np.ndarray] = []
    rhs = np.zeros((size, 3))
    deepest = 1
    leftover = 0.0
    for start in range(0, low, columns):
        played = walk_rows(chain, np.arange(start, min(low, start + columns)), lo, grid, (rows, cols, vals), rhs)
        leftover = max(leftover, played.leftover)
        deepest = max(deepest, int(played.deepest.max()))
    high = np.arange(low, size)
    rows_of = {v: high[eq[high] == v] for v in variants}  # the high restart balances of each variant
    for v in variants:
        sel = rows_of[v]
        rhs[sel, 1] += shallow[v].spins
        for e, p in shallow[v].restarts.items():
            to = refs[sel] - e
            won = to >= c_goal
            rhs[sel[won], 0] += p
            rhs[sel[won], 2] += p * to[won]
    # The low rows' own part of the system (identity minus their restarts); the high rows' is the
    # kernels above, never stored as a matrix.
    none = np.zeros(0, dtype=np.int64)
    restarts = sparse.csr_matrix(
        (np.concatenate([*vals, none]), (np.concatenate([*rows, none]), np.concatenate([*cols, none]))),
        shape=(low, size),
    )
    low_part = (sparse.eye(low, size, format="csr") - restarts).tocsr()
    del rows, cols, vals, restarts
    near_kernels = {v: {o: p for o, p in k.items() if o <= reach} for v, k in kernels.items()}  # what the LU follows
    lu = _Banded(size, low_part, rows_of, near_kernels, reach)

    # The deep part of the high restart balances, through the first deep step's tables.
    line_of = (lines - lo) // grid  # the walk index of each line's own balance
    beyond = int(line_of[-1]) + width * (unit // grid) + 1
    groups: dict[tuple[bool, str, int], dict[int, float]] = {}
    cut_entries: list[tuple[bool, int, float]] = []  # (variant, deficit, mass) that end on entering
    for v in variants:
        for d0, h, m in entries[v]:
            kind = "0" if (zero_type and d0 == r10 and not v) else "+"
            table = tables[(k0, kind)]
            j = h - table.low_level
            if 0 <= j < table.values.shape[1]:
                offset = (lo - d0 - first_line) // grid  # line index of row i: i + offset
                kernel = groups.setdefault((v, kind, j), {})
                kernel[offset] = kernel.get(offset, 0.0) + m
            else:  # no restart balance can stake the step there: the run ends on entering it
                sel = rows_of[v]
                rhs[sel, 2] += m * (refs[sel] - (d0 + unit * h))
                cut_entries.append((v, d0 + unit * h, m))
    # The entry levels of each kind, as one stretch of the table.
    line_rows = {"+": np.arange(n_lines), "0": zero_lines}
    entered = {kind: sorted({j for (_, kd, j) in groups if kd == kind}) for kind in ("+", "0")}
    per_kind = {kind: list(range(js[0], js[-1] + 1)) for kind, js in entered.items() if js}
    picked = {
        kind: _Entered(
            tables[(k0, kind)], slice(js[0], js[-1] + 1), line_rows[kind], lines, line_of, width, unit // grid
        )
        for kind, js in per_kind.items()
    }
    read = {g[1:] for g in groups}
    del tables
    extended = size + max(0, beyond - size + 2)
    balances = lo + grid * np.arange(extended, dtype=np.int64)

    correlate = _Correlations(groups, size)

    def deep(values: np.ndarray | None, column: int | None) -> np.ndarray:
        """The deep part of the walk applied to `values` (one per restart balance, extended by
        what a landing at or above the goal is worth; None for none), plus, with `column`, the
        tables' constant part of that column."""
        got: dict[tuple[str, int], np.ndarray] = {}
        for kind, table in picked.items():
            rows = line_rows[kind]
            worth = np.zeros((len(per_kind[kind]), rows.shape[0])) if values is None else table.apply(values)
            if column is not None:
                worth += table.constant(column, final=column == 1)
            for q, j in enumerate(per_kind[kind]):
                if kind == "+":
                    got[(kind, j)] = worth[q]
                else:  # kind "0" covers a few lines only
                    got[(kind, j)] = np.zeros(n_lines)
                    got[(kind, j)][rows] = worth[q]
        out = np.zeros(size)
        hats = {key: correlate.transform(vec) for key, vec in got.items() if key in read}
        for v in variants:
            total = sum((correlate.hat[g] * hats[g[1:]] for g in groups if g[0] == v), np.zeros(correlate.f // 2 + 1))
            out[rows_of[v]] = correlate.back(total)[rows_of[v]]
        return out

    def extend(x: np.ndarray, goal_worth: np.ndarray) -> np.ndarray:
        full = np.empty(extended + 1)
        full[:size] = x
        full[size:extended] = goal_worth[size:extended]
        full[-1] = 0.0
        return full

    no_goal = np.zeros(extended)
    # The shallow part applied fast: the low rows' own, the high rows' one kernel per variant.
    shifts = _Correlations(kernels, size)
    spreads = _Convolutions(kernels, size, size)
    # The transposed product splits each kernel where the banded LU stops following it.
    near = _Convolutions(near_kernels, size, size)
    far = _Convolutions({v: {o: p for o, p in k.items() if o > reach} for v, k in kernels.items()}, size, size)

    def shallow_apply(x: np.ndarray) -> np.ndarray:
        out = x.copy()
        hat = shifts.transform(x)
        for v in variants:
            rows_v = rows_of[v]
            out[rows_v] -= shifts.back(shifts.hat[v] * hat)[rows_v]
        out[:low] = low_part @ x
        return out

    def by_variant(y: np.ndarray) -> list[tuple[bool, np.ndarray]]:
        """y on each variant's high rows, zero elsewhere."""
        out = []
        for v in variants:
            masked = np.zeros(size)
            masked[rows_of[v]] = y[rows_of[v]]
            out.append((v, masked))
        return out

    def shallow_apply_transposed(y: np.ndarray, exact: bool = False) -> np.ndarray:
        """Term by term, but for the kernels' far tails, by FFT unless `exact`: the product
        nearly cancels the identity, and an FFT's rounding of the whole kernels, spread over
        every row, would be most of the tolerance; that of the tails (0.2 % of the mass) is not."""
        out = low_part.T @ y[:low]
        out[low:] += y[low:]
        split = by_variant(y)
        if exact or not any(far.kernels.values()):
            out -= spreads.direct_sum(split)
        else:
            out -= near.direct_sum(split)
            out -= far.back(sum(far.hat[v] * far.transform(masked) for v, masked in split))
        return out

    precondition = LinearOperator((size, size), matvec=lu.solve, dtype=float)
    # What each restart balance's progression is worth, per quantity: its own restarts' and ends'
    # constant part (the walk's right-hand side).
    worth = np.stack(
        [
            rhs[:, 0] + deep(extend(np.zeros(size), np.ones(extended)), None),
            rhs[:, 1] + deep(None, 0),
            rhs[:, 2] + deep(extend(np.zeros(size), balances.astype(float)), 1),
        ],
        axis=1,
    )
    leaked = float(deep(None, 2).max()) if size > low else 0.0
    for q in range(deep_steps):
        if deep(None, 3 + q).max() > 0:
            deepest = max(deepest, k0 + q)
    convolve = _Convolutions(groups, size, n_lines)

    def entering(y: np.ndarray, exact: bool = False) -> dict[tuple[str, int], np.ndarray]:
        """The mass entering each (kind, level) of each line when y[i] runs restart at i."""
        into: dict[tuple[str, int], np.ndarray] = {}
        split = by_variant(y)
        if exact:
            masked_of = dict(split)
            for key in {g[1:] for g in groups}:
                into[key] = convolve.direct_sum([(g, masked_of[g[0]]) for g in groups if g[1:] == key])
            return into
        hats = {v: convolve.transform(masked) for v, masked in split}
        spectra: dict[tuple[str, int], np.ndarray] = {}
        for g in groups:  # summed over the variants before the one transform back per key
            spectra[g[1:]] = spectra.get(g[1:], 0.0) + convolve.hat[g] * hats[g[0]]
        return {key: convolve.back(spectrum) for key, spectrum in spectra.items()}

    def deep_adjoint(y: np.ndarray, exact: bool = False) -> np.ndarray:
        into = entering(y, exact)
        total = np.zeros(size)
        for kind, table in picked.items():
            rows = line_rows[kind]
            z = np.stack([into.get((kind, j), np.zeros(n_lines))[rows] for j in per_kind[kind]], axis=1)
            total += table.spread(z, size)
        return total

    # The run's expected visits of each restart balance: the walk transposed, solved once from the
    # source; each quantity is then the visits times what each progression is worth. GMRES on the
    # operator whose entry kernels are applied by FFT (their rounding does not cancel against the
    # identity, as the shallow part's would), refined while the residual with every kernel applied
    # term by term is above REFINED.
    transposed = LinearOperator(
        (size, size), matvec=lambda y: shallow_apply_transposed(y) - deep_adjoint(y), dtype=float
    )
    back_precondition = LinearOperator((size, size), matvec=lambda y: lu.solve(y, trans=True), dtype=float)
    mass = max(float(np.abs(source).sum()), 1e-300)
    visits = np.zeros(size)
    r = source
    for attempt in range(3):
        step, info = gmres(
            transposed,
            r,
            x0=lu.solve(r, trans=True),
            M=back_precondition,
            rtol=3e-14 if attempt == 0 else 0.1,
            atol=0,
            restart=80,
            maxiter=4,
        )
        if info < 0:
            raise out_of_reach("the solve of the restart walk broke down")
        visits = visits + step
        r = source - (shallow_apply_transposed(visits, exact=True) - deep_adjoint(visits, exact=True))
        if float(np.abs(r).sum()) <= REFINED * mass:
            break
    # The residual, as the walk reports its own: relative, here to the source's mass, plus the mass
    # left out times the spins a run lasts at most, of which a few steps of a forward solve give
    # an estimate from below, doubled (it only scales that mass, which is of order 1e-17).
    system = LinearOperator(
        (size, size), matvec=lambda x: shallow_apply(x) - deep(extend(x, no_goal), None), dtype=float
    )
    spins, _ = gmres(
        system,
        worth[:, 1],
        x0=lu.solve(worth[:, 1]),
        M=precondition,
        rtol=1e-3,
        atol=0,
        restart=RESTART_SPINS,
        maxiter=1,
    )
    spins_bound = 2.0 * float(np.abs(spins).max())
    residual = float(np.abs(r).sum()) / mass
    residual = max(residual, (leaked + leftover) * (1 + spins_bound))
    totals = visits @ worth
    ends = None
    if final_balances:
        visits = np.maximum(visits, 0.0)
        ends = _walk_ends(chain, visits, lo, grid, low, columns, shallow, rows_of, refs, cut_entries)
        into = entering(visits)
        by_kind: dict[str, dict[int, np.ndarray]] = {"+": {}, "0": {}}
        for (kind, j), mass in into.items():
            low_level = 1 if kind == "+" else 0
            by_kind[kind][j + low_level] = mass if kind == "+" else mass[zero_lines]
        balances_end, masses = _deep_ends(chain, k0, kmax, lines, grid, unit, cap, zero_lines, by_kind, P_DOZEN)
        for b_end, m in _summed(balances_end, masses):
            ends[b_end] = ends.get(b_end, 0.0) + m
    return Scaled(totals, spins_bound, size, residual, deepest, ends)


@dataclass
class _Shallow:
    restarts: dict[int, float]  # deficit at the restart -> mass
    entries: dict[int, float]  # deficit entering the first deep step -> mass
    spins: float
    need: int  # the fewest cents of restart balance that stake every shallow node


@lru_cache(maxsize=4)  # the cheap refusals play them too, just before the solve
def _shallow(chain: Any, k0: int, ten_restarts: bool, p_dozen: float) -> _Shallow:
    """Plays the shallow steps out from a restart, with no node cut off. `ten_restarts`: whether a
    win that leaves the balance exactly ten units below the reference restarts (see
    restart_on_ten_units)."""
    restarts: dict[int, float] = {}
    entry = {0: 1.0}
    spins = 0.0
    need = 0
    for k in range(1, k0):
        s = chain.step(k)
        # Both wins lower the deficit: the deepest node first, each once, with all that reaches it.
        arriving = dict(entry)
        deepest_first = [-d for d in arriving]
        heapify(deepest_first)
        spun: dict[int, float] = {}
        while deepest_first:
            d = -heappop(deepest_first)
            m = spun[d] = arriving.pop(d)
            need = max(need, d + s.pay)
            for net, p in ((s.dozen_net, p_dozen), (s.covered_net, s.p_covered)):
                if p == 0:
                    continue
                e = d + net
                if chain.stays(e) and not (ten_restarts and e == chain.c_r10 and e > 0):
                    if e not in arriving:
                        arriving[e] = 0.0
                        heappush(deepest_first, -e)
                    arriving[e] += p * m
                else:
                    restarts[e] = restarts.get(e, 0.0) + p * m
        spins += sum(spun.values())
        entry = {}
        if s.p_loss > 0:
            for d, m in spun.items():
                entry[d + s.stake] = entry.get(d + s.stake, 0.0) + s.p_loss * m
    return _Shallow(restarts, entry, spins, need)


def _level(d: int, unit: int, r10: int) -> tuple[int, int]:
    """The lattice point of deficit d that a dozen hit restarts on (the highest at or below the
    ten-unit window's top) and d's level above it."""
    h = -((r10 - d) // unit)
    d0 = d - unit * h
    while d0 > r10:
        d0 -= unit
        h += 1
    while d0 + unit <= r10:
        d0 += unit
        h -= 1
    return d0, h


@dataclass
class _Table:
    """One deep step's outcomes on one kind of lattice. A row's outcome depends on its line only
    through how high the line stakes this step and the classes of the rows a loss goes on to, so
    the rows fall into few classes, each solved once, on one of its lines. The final balance is
    the one thing that moves with the line: by what ends times the distance between the lines."""

    low_level: int  # the level of values[:, 0]
    values: np.ndarray  # (class, level, column)
    of_row: np.ndarray  # each row's class
    at: np.ndarray  # per class: the balance of the line it was solved on


class _Entered:
    """The first deep step's table at the levels runs enter it on, applied to every row of a kind
    at once. A stretch of rows of one class on consecutive lines reads the walk's values at the
    row's own index plus whole slots of `slot_lines`: cut into blocks of `slot_lines` rows, block q
    reads the rows q .. q + width - 1 of the values laid out `slot_lines` to a row, so the
    stretch is one batch of matrix products, and its transpose one of overlapping sums."""

    def __init__(
        self,
        table: _Table,
        levels: slice,
        rows: np.ndarray,
        lines: np.ndarray,
        line_of: np.ndarray,
        width: int,
        slot_lines: int,
    ) -> None:
        self.values = np.ascontiguousarray(table.values[:, levels, :])
        self.slots = np.ascontiguousarray(self.values[:, :, :width])
        self.of_row, self.at = table.of_row, table.at
        self.width, self.s = width, slot_lines
        self.line_of = line_of[rows]  # the walk index of each row's own balance
        self.balances = lines[rows]
        n = rows.shape[0]
        breaks = np.flatnonzero((np.diff(self.of_row) != 0) | (np.diff(rows) != 1)) + 1
        bounds = np.concatenate([[0], breaks, [n]]).tolist()
        self.pad = max(0, -int(self.line_of.min(initial=0)))
        # A class's slots up to its last that is not zero: a line too low for the deeper steps
        # lands on the nearer slots only.
        reached = np.abs(self.slots).max(axis=1) > 0
        self.reach = np.where(reached.any(axis=1), width - np.argmax(reached[:, ::-1], axis=1), 1)
        self.pieces = []  # (first row, rows, class, first index into the padded values, blocks, slots)
        self.length = 0
        for lo, hi in pairwise(bounds):
            for a in range(lo, hi, PIECE):
                rows_in = min(hi, a + PIECE) - a
                blocks = -(-rows_in // slot_lines)
                first = self.pad + int(self.line_of[a])
                g = int(self.of_row[a])
                self.pieces.append((a, rows_in, g, first, blocks, int(self.reach[g])))
                self.length = max(self.length, first + (blocks + width - 1) * slot_lines)

    def _blocks(self, padded: np.ndarray, first: int, blocks: int, slots: int) -> np.ndarray:
        """(block, slot, row in block) of the padded values, as a view."""
        laid = padded[first : first + (blocks + slots - 1) * self.s].reshape(-1, self.s)
        return np.lib.stride_tricks.as_strided(
            laid, shape=(blocks, slots, self.s), strides=(laid.strides[0], laid.strides[0], 8), writeable=False
        )

    def apply(self, x: np.ndarray) -> np.ndarray:
        """(level, row): the worth of the slots, by the walk's values `x`."""
        padded = np.zeros(self.length)
        take = min(x.shape[0], self.length - self.pad)
        padded[self.pad : self.pad + take] = x[:take]
        levels = self.values.shape[1]
        out = np.empty((levels, self.line_of.shape[0]))
        for a, rows_in, g, first, blocks, w in self.pieces:
            worth = np.matmul(self.slots[g, :, :w], self._blocks(padded, first, blocks, w))  # (block, level, row)
            out[:, a : a + rows_in] = worth.transpose(1, 0, 2).reshape(levels, -1)[:, :rows_in]
        return out

    def constant(self, column: int, final: bool) -> np.ndarray:
        """(level, row): a constant column; the final balance moved by each row's distance from
        the line its class was solved on."""
        out = self.values[self.of_row, :, self.width + column]
        if final:
            out = out + self.values[self.of_row, :, -1] * (self.balances - self.at[self.of_row])[:, None]
        return out.T

    def spread(self, z: np.ndarray, size: int) -> np.ndarray:
        """The transpose of apply: the mass z (row, level) spread onto the walk's rows."""
        total = np.zeros(max(self.length, self.pad + size))
        levels = self.values.shape[1]
        for a, rows_in, g, first, blocks, w in self.pieces:
            part = np.zeros((blocks * self.s, levels))
            part[:rows_in] = z[a : a + rows_in]
            laid = total[first : first + (blocks + w - 1) * self.s].reshape(-1, self.s)
            slots = self.slots[g, :, :w]
            if blocks <= w:  # each block added straight into the slots it reaches
                for q in range(blocks):
                    rows = part[q * self.s : (q + 1) * self.s]
                    into = laid[q : q + w].T  # in Fortran order: BLAS adds in place
                    blas.dgemm(1.0, rows.T, slots.T, beta=1.0, c=into, trans_a=1, trans_b=1, overwrite_c=1)
            else:  # (block, slot, row in block), then by slot
                spread = np.matmul(slots.T, part.reshape(blocks, self.s, levels).transpose(0, 2, 1))
                for m in range(w):
                    laid[m : m + blocks] += spread[:, m]
        return total[self.pad : self.pad + size]


def _deep_tables(
    chain: Any,
    k0: int,
    kmax: int,
    lines: np.ndarray,
    grid: int,
    unit: int,
    slots: dict[int, int],
    cap: int,
    zero_lines: np.ndarray,
    extra: int,
    p_dozen: float,
    keep_top: int,
) -> dict[tuple[int, str], _Table]:
    """Per deep step and kind of lattice, the outcome of a node at each (line, level): coefficients
    of the walk's unknowns at line + m * unit for m in steps of the step's own unit over unit, then
    the constant columns (spins, final balance in cents, leaked mass, spins at each deep step, the
    mass that ends).

    Kind "+": the lattice point at the window's top is below it, so a dozen hit to level 0 or
    below restarts; its table covers every line. Kind "0": that point is the window's top itself
    and, by the run's floats, stays in the progression; its table covers only `zero_lines` (line
    indices), the lines of the restart balances where it does, since a loss from it goes on to
    the same line (kind "0") or to the line above (kind "+")."""
    n_lines = lines.shape[0]
    tables: dict[tuple[int, str], _Table] = {}
    for k in range(kmax, k0 - 1, -1):
        for kind in ("+", "0"):  # a step reads only the tables of the step below it
            tables.pop((k + 2, kind), None)
        s = chain.step(k)
        u = s.covered_net
        step_units = (u // unit) * (unit // grid)  # lines between a line and the one u above
        width = slots[k]
        alive_top = np.floor_divide(lines - s.pay, u)  # the highest level that can stake the step
        top = int(min(max(int(alive_top.max()), -1), cap))
        nxt = chain.step(k + 1) if k < kmax else None
        for kind, rows in (("+", np.arange(n_lines)), ("0", zero_lines)):
            low_level = 1 if kind == "+" else 0
            levels = top - low_level + 1
            # Only the levels that are read later are kept: the entry levels of the first deep
            # step, and the levels a loss at the step above enters (from level 5 on).
            kept_from = low_level if k == k0 else LOSS_ENTRY_LEVEL
            kept = max(
                0, min(levels, (keep_top if k == k0 else (cap + 11) // 2) - low_level + 1) - kept_from + low_level
            )
            reads = _reads(tables, k, kind, rows, lines, step_units, u, nxt, cap)
            key = np.clip(alive_top[rows], -1, top + 1) + 1
            for read in reads:
                key = key * (n_lines + cap + 16) + (read + cap + 15)
            _, first, of_row = np.unique(key, return_index=True, return_inverse=True)
            at = lines[rows[first]]
            values = np.zeros((first.shape[0], max(kept, 0), width + extra))
            tables[(k, kind)] = _Table(kept_from, values, of_row.ravel(), at)
            if kept <= 0:
                continue
            for start in range(0, first.shape[0], LINES_AT_ONCE):
                part = first[start : start + LINES_AT_ONCE]
                values[start : start + part.shape[0]] = _solve_lines(
                    chain,
                    k,
                    kmax,
                    k0,
                    kind,
                    low_level,
                    levels,
                    lines[rows[part]],
                    alive_top[rows[part]],
                    reads[:, part],
                    tables,
                    width,
                    extra,
                    p_dozen,
                )[:, kept_from - low_level : kept_from - low_level + kept]
    for kind in ("+", "0"):  # only the first deep step's tables are read from here on
        tables.pop((k0 + 1, kind), None)
    return tables


def _reads(
    tables: dict[tuple[int, str], _Table],
    k: int,
    kind: str,
    rows: np.ndarray,
    lines: np.ndarray,
    step_units: int,
    u: int,
    nxt: Any,
    cap: int,
) -> np.ndarray:
    """For each row, the class of the row of the next step that a loss goes on to from an even
    level (the same line, the same kind) and from an odd one (the line u above, kind "+"). Past
    the last line a loss from an odd level leaks, or ends where the line cannot stake the next
    step: there, minus one minus how high it stakes it."""
    if nxt is None:
        return np.zeros((0, rows.shape[0]), dtype=np.int64)
    n_lines = lines.shape[0]
    same = tables[(k + 1, kind)].of_row if kind == "0" else tables[(k + 1, "+")].of_row[rows]
    above = rows + step_units
    inside = above < n_lines
    up = np.full(rows.shape[0], -1, dtype=np.int64)
    up[inside] = tables[(k + 1, "+")].of_row[above[inside]]
    stakes = np.floor_divide(lines[rows] + u - nxt.pay, 2 * u)
    up[~inside] = -2 - np.clip(stakes[~inside], -1, cap + 12)
    return np.stack([same, up])


def _solve_lines(
    chain: Any,
    k: int,
    kmax: int,
    k0: int,
    kind: str,
    low_level: int,
    levels: int,
    at: np.ndarray,
    alive_top: np.ndarray,
    reads: np.ndarray,
    tables: dict[tuple[int, str], _Table],
    width: int,
    extra: int,
    p_dozen: float,
) -> np.ndarray:
    """One deep step's table on the lines `at`: W_h = r_h + pc W_{h+1} + pd W_{h-2} along each line,
    solved by eliminating from the top level down and substituting back up. `reads`: the classes
    of the next step's rows that a loss goes on to (see _reads)."""
    const = width
    s = chain.step(k)
    u = s.covered_net
    pc, pd, pl = s.p_covered, p_dozen, s.p_loss
    n = at.shape[0]
    spins, final, leak, per_step, ended = const, const + 1, const + 2, const + 3 + (k - k0), const + extra - 1
    r = np.zeros((levels, n, width + extra))
    nxt = chain.step(k + 1) if k < kmax else None
    for j in range(levels):
        h = low_level + j
        alive = h <= alive_top
        r[j, alive, spins] = 1.0
        r[j, alive, per_step] = 1.0
        if h - 2 < low_level:  # a dozen hit restarts, on line + (2 - h) u
            r[j, alive, 2 - h] += pd
        # A covered number: one level up; beyond the line's top the run cannot stake the step.
        up = h + 1
        cut = alive & (up > alive_top)
        r[j, cut, final] += pc * (at[cut] - u * up)
        r[j, cut, ended] += pc
        if up - low_level >= levels:
            lost = alive & (up <= alive_top)
            r[j, lost, leak] += pc
        # A loss: the next step, 10u deeper, on this line (h even) or the one u above (h odd).
        balance = at - u * h - s.stake
        if nxt is None:
            r[j, alive, final] += pl * balance[alive]
            r[j, alive, ended] += pl
            continue
        h1, shift = ((h + 10) // 2, 0) if h % 2 == 0 else ((h + 11) // 2, 1)
        kind1 = "+" if h % 2 else kind
        table1 = tables[(k + 1, kind1)]
        line1 = at + shift * u
        stakes = h1 <= np.floor_divide(line1 - nxt.pay, 2 * u)
        ends = alive & ~stakes
        r[j, ends, final] += pl * balance[ends]
        r[j, ends, ended] += pl
        go = alive & stakes
        j1 = h1 - table1.low_level
        src = reads[shift]
        inside = go & (src >= 0) & (0 <= j1 < table1.values.shape[1])
        r[j, go & ~inside, leak] += pl
        if inside.any():
            g = src[inside]
            vec = table1.values[g, j1, :]
            width1 = vec.shape[1] - extra
            r[j, inside, shift : shift + 2 * width1 : 2] += pl * vec[:, :width1]
            r[j, inside, const:] += pl * vec[:, width1:]
            # That class was solved on another line: its final balance moves by the distance.
            r[j, inside, final] += pl * vec[:, -1] * (line1[inside] - table1.at[g])
    # Eliminate from the top: W_h = A_h + b_h W_{h-1} + c_h W_{h-2}, A_h in place of r_h; then
    # substitute back up, W_h in place of A_h. Every column shares the coefficients.
    b = np.zeros((levels, n))
    c = np.zeros((levels, n))
    next_b = np.zeros(n)
    next_c = np.zeros(n)
    carried = np.empty((n, width + extra))
    for j in range(levels - 1, -1, -1):
        alive = low_level + j <= alive_top
        d = 1.0 - pc * next_b
        if j < levels - 1:
            np.multiply(r[j + 1], pc, out=carried)
            r[j] += carried
        r[j] *= np.where(alive, 1.0 / d, 0.0)[:, None]
        b[j] = np.where(alive, pc * next_c / d, 0.0) if j >= 1 else 0.0
        c[j] = np.where(alive, pd / d, 0.0) if j >= 2 else 0.0
        next_b, next_c = b[j], c[j]
    for j in range(1, levels):
        np.multiply(r[j - 1], b[j][:, None], out=carried)
        r[j] += carried
        if j >= 2:
            np.multiply(r[j - 2], c[j][:, None], out=carried)
            r[j] += carried
    # A node that cannot stake the step ends the run at its own balance (read where the first
    # deep step is entered; a loss at the step above checks the stake itself).
    for j in range(levels):
        idle = low_level + j > alive_top
        r[j, idle, final] = at[idle] - u * (low_level + j)
        r[j, idle, ended] = 1.0
    return r.transpose(1, 0, 2)


class _Banded:
    """The LU of the walk's shallow part by LAPACK's banded LU (no fill outside the band, unlike a
    general sparse LU), its band filled straight from the low rows and the high rows' kernels;
    SuperLU's where the band is wide."""

    def __init__(
        self,
        size: int,
        low_part: sparse.csr_matrix,
        rows_of: dict[bool, np.ndarray],
        kernels: dict[bool, dict[int, float]],
        reach: int | None = None,
    ) -> None:
        from scipy.linalg import lapack

        coo = low_part.tocoo()
        if reach is not None:  # the low rows' restarts farther up left out: it only preconditions
            kept = coo.col - coo.row <= reach
            coo = sparse.coo_matrix((coo.data[kept], (coo.row[kept], coo.col[kept])), shape=coo.shape)

        def pieces() -> Iterator[tuple[np.ndarray, np.ndarray, np.ndarray]]:
            """Its entries, piece by piece: the low rows, then each variant's identity and kernel."""
            yield coo.row, coo.col, coo.data
            for v, kernel in kernels.items():
                r = rows_of[v]
                yield r, r, np.ones(r.shape[0])
                for o, p in kernel.items():
                    inside = r[(r + o >= 0) & (r + o < size)]
                    yield inside, inside + o, np.full(inside.shape[0], -p)

        offsets = coo.col - coo.row
        kernel_offsets = [o for k in kernels.values() for o in k]
        self.kl = int(max(0, -min(int(offsets.min(initial=0)), min(kernel_offsets, default=0))))
        self.ku = int(max(0, max(int(offsets.max(initial=0)), max(kernel_offsets, default=0))))
        nnz = coo.nnz + sum(rows_of[v].shape[0] * len(k) for v, k in kernels.items())
        self.sparse = None
        if (2 * self.kl + self.ku + 1) * size > 8 * nnz + 50 * size:
            rows, cols, vals = (np.concatenate(part) for part in zip(*pieces(), strict=True))
            self.sparse = splu(sparse.csc_matrix((vals, (rows, cols)), shape=(size, size)), permc_spec="NATURAL")
            return
        diagonal = self.kl + self.ku  # band row of offset 0
        band = np.zeros((2 * self.kl + self.ku + 1, size), order="F")
        # The high rows column by column: band[kl + t, c] is row c - ku + t at offset ku - t, so a
        # column's entries are its rows' variants read through one table (the last row of which,
        # for the low rows and those outside the walk, is zero).
        width = self.kl + self.ku + 1
        table = np.zeros((len(kernels) + 1, width))
        variant = np.full(size + width - 1, len(kernels), dtype=np.intp)  # of row i at i + ku
        for n, (v, kernel) in enumerate(kernels.items()):
            table[n, self.ku] = 1.0
            for o, p in kernel.items():
                table[n, self.ku - o] -= p
            variant[rows_of[v] + self.ku] = n
        windows = np.lib.stride_tricks.sliding_window_view(variant, width)
        common = int(np.bincount(variant, minlength=len(kernels) + 1).argmax())
        for c in range(0, size, LINES_AT_ONCE):
            block = windows[c : c + LINES_AT_ONCE]
            columns = band[self.kl :, c : c + block.shape[0]].T  # (column, t), in place
            columns[...] = table[common]
            for n in set(np.unique(variant[c : c + block.shape[0] + width - 1]).tolist()) - {common}:
                np.copyto(columns, table[n], where=block == n)
        band[diagonal - (coo.col - coo.row), coo.col] += coo.data
        self.lu, self.piv, info = lapack.dgbtrf(band, self.kl, self.ku, overwrite_ab=1)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded LU failed ({info})")
        self.lapack = lapack

    def solve(self, b: np.ndarray, trans: bool = False) -> np.ndarray:
        if self.sparse is not None:
            return self.sparse.solve(b, trans="T" if trans else "N")
        x, info = self.lapack.dgbtrs(self.lu, self.kl, self.ku, b, self.piv, trans=1 if trans else 0)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded solve failed ({info})")
        return x


def _reach(kernels: dict[Any, dict[int, float]]) -> int:
    """How far up the banded LU follows the shallow restarts: the farthest offset but for a tail of
    at most PRECONDITION_TAIL of each kernel's mass (a narrower band for a step or so more of GMRES)."""
    reach = 0
    for kernel in kernels.values():
        tail = 0.0
        for o in sorted(kernel, reverse=True):
            tail += kernel[o]
            if tail > PRECONDITION_TAIL:
                reach = max(reach, o)
                break
    return reach


class _Correlations:
    """Sums sum_o K_g[o] * v_g[i + o] for i in range(size), for many sparse kernels K_g, through one
    FFT length: each kernel's transform is taken once, each vector's once per application."""

    def __init__(self, kernels: dict[Any, dict[int, float]], size: int) -> None:
        offsets = [o for k in kernels.values() for o in k]
        self.a = min(offsets, default=0)
        b = max(offsets, default=0)
        self.size, self.span = size, b - self.a
        self.n = size + self.span  # the stretch of each vector that is read
        self.f = 1 << (self.n + self.span).bit_length()
        self.hat = {}
        for g, kernel in kernels.items():
            dense = np.zeros(self.span + 1)
            for o, m in kernel.items():
                dense[o - self.a] += m
            self.hat[g] = fft.rfft(dense[::-1], self.f)

    def transform(self, v: np.ndarray) -> np.ndarray:
        w = np.zeros(self.n)
        lo, hi = max(0, self.a), min(v.shape[0], self.a + self.n)
        if hi > lo:
            w[lo - self.a : hi - self.a] = v[lo:hi]
        return fft.rfft(w, self.f)

    def back(self, total: np.ndarray) -> np.ndarray:
        return fft.irfft(total, self.f)[self.span : self.span + self.size]


def _deep_ends(
    chain: Any,
    k0: int,
    kmax: int,
    lines: np.ndarray,
    grid: int,
    unit: int,
    cap: int,
    zero_lines: np.ndarray,
    entering: dict[str, dict[int, np.ndarray]],
    p_dozen: float,
) -> tuple[np.ndarray, np.ndarray]:
    """Where the runs that enter the first deep step end: `entering[kind][h]` is the expected mass
    entering level h on each line of that kind (every line for "+", `zero_lines` for "0"). Plays
    the mass forward step by step (the line systems transposed) and returns the final balances
    (cents) and their masses: runs cut off at a level that cannot stake its step, and runs whose
    dozen hit restarts at or above the goal. Restarts below the goal are the walk's, not ends."""
    n_lines = lines.shape[0]
    c_goal = chain.c_goal
    out_b: list[np.ndarray] = []
    out_m: list[np.ndarray] = []

    def end(balance: np.ndarray, mass: np.ndarray) -> None:
        hit = mass > 0
        if hit.any():
            out_b.append(balance[hit])
            out_m.append(mass[hit])

    for k in range(k0, kmax + 1):
        s = chain.step(k)
        u = s.covered_net
        step_units = (u // unit) * (unit // grid)
        pc, pd, pl = s.p_covered, p_dozen, s.p_loss
        alive_all = np.floor_divide(lines - s.pay, u)
        top = int(min(max(int(alive_all.max()), -1), cap))
        nxt = chain.step(k + 1) if k < kmax else None
        coming: dict[str, dict[int, np.ndarray]] = {"+": {}, "0": {}}
        for kind, rows in (("+", np.arange(n_lines)), ("0", zero_lines)):
            got = entering.get(kind, {})
            if not got or rows.shape[0] == 0:
                continue
            low = 1 if kind == "+" else 0
            at = lines[rows]
            alive_top = alive_all[rows]
            levels = max(0, top - low + 1)
            e = np.zeros((levels, rows.shape[0]))
            for h, mass in got.items():
                idle = h > alive_top
                end(at[idle] - u * h, mass[idle])  # entered a level that cannot stake the step
                if 0 <= h - low < levels:
                    e[h - low] += np.where(idle, 0.0, mass)
            if levels == 0:
                continue
            # w_h = e_h + pc w_{h-1} + pd w_{h+2} over the alive levels: from the bottom up,
            # w_h = A_h + B_h w_{h+1} + C_h w_{h+2}, then back down from the top.
            a_ = np.zeros((levels, rows.shape[0]))
            b_ = np.zeros((levels, rows.shape[0]))
            c_ = np.zeros((levels, rows.shape[0]))
            prev_a = prev_b = prev_c = np.zeros(rows.shape[0])
            for j in range(levels):
                alive = low + j <= alive_top
                d = 1.0 - (pc * prev_b if j >= 1 else 0.0)
                a_[j] = np.where(alive, (e[j] + (pc * prev_a if j >= 1 else 0.0)) / d, 0.0)
                b_[j] = np.where(alive, (pc * prev_c if j >= 1 else 0.0) / d, 0.0)
                c_[j] = np.where(alive, pd / d, 0.0)
                prev_a, prev_b, prev_c = a_[j], b_[j], c_[j]
            w = np.zeros((levels + 2, rows.shape[0]))
            for j in range(levels - 1, -1, -1):
                w[j] = a_[j] + b_[j] * w[j + 1] + c_[j] * w[j + 2]
            for j in range(levels):
                h = low + j
                spun = w[j]
                if not spun.any():
                    continue
                # A covered number to a level that cannot stake the step.
                cut = h + 1 > alive_top
                end(at[cut] - u * (h + 1), pc * spun[cut])
                # A dozen hit that restarts at or above the goal.
                if h - 2 < low:
                    landing = at + u * (2 - h)
                    won = landing >= c_goal
                    end(landing[won], pd * spun[won])
                # A loss: the next step, or the end where it cannot be staked.
                balance = at - u * h - s.stake
                if nxt is None:
                    end(balance, pl * spun)
                    continue
                h1, shift = ((h + 10) // 2, 0) if h % 2 == 0 else ((h + 11) // 2, 1)
                kind1 = "+" if h % 2 else kind
                line1 = at + shift * u
                stakes = h1 <= np.floor_divide(line1 - nxt.pay, 2 * u)
                end(balance[~stakes], pl * spun[~stakes])
                go = pl * np.where(stakes, spun, 0.0)
                if kind1 == "0":
                    target = coming["0"].setdefault(h1, np.zeros(zero_lines.shape[0]))
                    target += go
                else:
                    target = coming["+"].setdefault(h1, np.zeros(n_lines))
                    dest = rows + shift * step_units
                    inside = dest < n_lines
                    np.add.at(target, dest[inside], go[inside])
        entering = coming
    if not out_b:
        return np.zeros(0, dtype=np.int64), np.zeros(0)
    return np.concatenate(out_b), np.concatenate(out_m)


class _Convolutions:
    """For each group's kernel K (offset -> mass), z[l] = sum_o K[o] y[l - o] over the lines l:
    where the walk's rows i send mass y[i] into the lines i + o (the adjoint of _Correlations)."""

    def __init__(self, kernels: dict[Any, dict[int, float]], size: int, n_lines: int) -> None:
        offsets = [o for k in kernels.values() for o in k]
        self.a = min(offsets, default=0)
        self.span = max(offsets, default=0) - self.a
        self.n_lines = n_lines
        self.f = 1 << (size + self.span).bit_length()
        self.kernels = kernels
        self.block = -(-(self.span + 1) // 8) * 8  # rows per block: a kernel spans two at most
        self.blocks: dict[tuple[Any, ...], np.ndarray] = {}
        self.hat = {}
        for g, kernel in kernels.items():
            dense = np.zeros(self.span + 1)
            for o, m in kernel.items():
                dense[o - self.a] += m
            self.hat[g] = fft.rfft(dense, self.f)

    def transform(self, y: np.ndarray) -> np.ndarray:
        return fft.rfft(y, self.f)

    def direct(self, g: Any, y: np.ndarray) -> np.ndarray:
        """back(hat[g] * transform(y)) without the FFT's rounding, which spreads over every line."""
        return self.direct_sum([(g, y)])

    def direct_sum(self, terms: list[tuple[Any, np.ndarray]]) -> np.ndarray:
        """The sum of direct(g, y) over the terms: each line's sum of its own terms, by blocks of
        rows against two Toeplitz blocks of each kernel (the block of a line and the one before
        it), all in one matrix product."""
        key = tuple(g for g, _ in terms)
        if key not in self.blocks:
            pieces = []
            for g in key:
                dense = np.zeros(self.span + 1)
                for o, m in self.kernels[g].items():
                    dense[o - self.a] += m
                this, before = np.zeros((self.block, self.block)), np.zeros((self.block, self.block))
                for t, m in enumerate(dense):
                    rows = np.arange(self.block - t)
                    this[rows, rows + t] = m
                    if t:
                        rows = np.arange(self.block - t, self.block)
                        before[rows, rows + t - self.block] = m
                pieces += [this, before]
            self.blocks[key] = np.concatenate(pieces)
        n = max(y.shape[0] for _, y in terms)
        count = -(-(n + self.span) // self.block)
        laid = np.zeros((count, 2 * len(terms) * self.block))
        for q, (_, y) in enumerate(terms):
            flat = np.zeros((count + 1) * self.block)  # a block of zeros, then y
            flat[self.block : self.block + y.shape[0]] = y
            by_block = flat.reshape(count + 1, self.block)
            laid[:, 2 * q * self.block : (2 * q + 1) * self.block] = by_block[1:]
            laid[:, (2 * q + 1) * self.block : (2 * q + 2) * self.block] = by_block[:-1]
        full = (laid @ self.blocks[key]).ravel()  # full[p]: sum_t K[a + t] y[p - t]
        z = np.zeros(self.n_lines)
        lo, hi = max(0, self.a), min(self.n_lines, self.a + full.shape[0])
        if hi > lo:
            z[lo:hi] = full[lo - self.a : hi - self.a]
        return z

    def back(self, spectrum: np.ndarray) -> np.ndarray:
        """The lines from the sum of kernels' transforms times vectors' transforms."""
        z = fft.irfft(spectrum, self.f)  # z[t] is line a + t
        out = np.zeros(self.n_lines)
        lo, hi = max(0, self.a), min(self.n_lines, self.a + self.f)
        out[lo:hi] = z[lo - self.a : hi - self.a]
        return out


def _summed(balances: np.ndarray, masses: np.ndarray) -> list[tuple[int, float]]:
    if balances.size == 0:
        return []
    keys, inverse = np.unique(balances, return_inverse=True)
    return list(zip(keys.tolist(), np.bincount(inverse, weights=masses).tolist(), strict=True))


def _walk_ends(
    chain: Any,
    visits: np.ndarray,
    lo: int,
    grid: int,
    low: int,
    columns: int,
    shallow: dict[bool, _Shallow],
    rows_of: dict[bool, np.ndarray],
    refs: np.ndarray,
    cut_entries: list[tuple[bool, int, float]],
) -> dict[int, float]:
    """The final balances of the runs outside the deep steps, given the expected visits of each
    restart balance: the low restart balances' progressions played out again, the high ones'
    shallow restarts at or above the goal, and their entries into a deep level no balance stakes."""
    pay1 = chain.step(1).pay
    c_goal = chain.c_goal
    ends: dict[int, float] = {}
    for start in range(0, low, columns):
        j = np.arange(start, min(low, start + columns))
        at = refs[j]
        played = chain.play(at, {(1, 0): np.ones(at.shape[0])}, visits[j], ends)
        for deficit, mass in played.restarts.items():
            to = at - deficit
            out = ((to < pay1) | (to >= c_goal)) & (mass > 0)
            for b, m in _summed(to[out], visits[j][out] * mass[out]):
                ends[b] = ends.get(b, 0.0) + m
    for v, rows in rows_of.items():
        for e, p in shallow[v].restarts.items():
            to = refs[rows] - e
            won = to >= c_goal
            for b, m in _summed(to[won], p * visits[rows][won]):
                ends[b] = ends.get(b, 0.0) + m
    for v, deficit, m in cut_entries:
        rows = rows_of[v]
        for b, mass in _summed(refs[rows] - deficit, m * visits[rows]):
            ends[b] = ends.get(b, 0.0) + mass
    return ends

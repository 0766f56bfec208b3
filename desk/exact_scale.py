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
  once, as coefficients of the walk's unknowns at the few balances a deep restart lands on.
Restart balances too low to stake every shallow node are played out one by one, as before.

The walk is then solved by GMRES, preconditioned by the LU of its shallow part: the deep part is
applied through the tables, never stored as a matrix. Only the mass that climbs more than
`HEADROOM` levels above where it entered a deep step is left out; it is counted, and its bound is
part of the reported residual.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy import sparse
from scipy.sparse.linalg import LinearOperator, gmres, splu

HEADROOM = 24  # levels above the highest entry level that the tables follow
LINES_AT_ONCE = 8192  # lines of a table solved together
TABLE_CAP = 160_000_000  # table cells (lines x levels x columns) held at once; about 1.3 GB
WALK_CAP = 400_000  # restart balances


class DoesNotApply(Exception):
    """The progression does not split as above, or no restart balance stakes all its shallow
    nodes: the tables would save nothing."""


@dataclass
class Scaled:
    solution: np.ndarray  # per restart balance: reach, spins, final balance (cents)
    residual: float
    deepest: int  # the deepest step at which a run from some restart balance spins
    leaked: float  # the largest mass per progression that the tables leave out
    low_states: int  # spinning nodes of the restart balances played out one by one
    iterations: int  # GMRES iterations over the three solves


def scaled_walk(chain: Any, lo: int, grid: int, size: int, columns: int, out_of_reach: type) -> Scaled:
    """Solves the restart walk of `chain` on the `size` restart balances lo, lo + grid, ...; raises
    `out_of_reach` when the progression does not have the shape above or the work is too large."""
    from desk.exact_odds import P_DOZEN

    pay1 = chain.step(1).pay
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
    top_entry = max((h for es in entries.values() for _, h, _ in es), default=0)
    cap = top_entry + HEADROOM
    span = unit << (kmax - k0 + 2)
    first_line = lo + ((need - r10 - grid - lo) // grid) * grid
    n_lines = (hi + span - first_line) // grid + 1
    lines = first_line + grid * np.arange(n_lines, dtype=np.int64)
    zero_type = r10 > 0 and not all(variants)
    slots = {kmax: 3}
    for k in range(kmax - 1, k0 - 1, -1):
        slots[k] = 2 * slots[k + 1]
    deep_steps = kmax - k0 + 1
    extra = 4 + deep_steps  # spins, final, leaked mass, spins at each deep step (the reach has none)
    # The tables of two neighbouring steps are held at once.
    kinds = 2 if zero_type else 1
    held = {k: n_lines * (top_entry + 1 if k == k0 else (cap + 13) // 2) * (slots[k] + extra) * kinds for k in slots}
    cells = max((held[k] + held.get(k + 1, 0) for k in held), default=0)
    if cells > TABLE_CAP:
        raise out_of_reach(f"the chain is too large: its deep tables need {cells:,} cells")

    tables = _deep_tables(chain, k0, kmax, lines, grid, unit, slots, cap, zero_type, extra, P_DOZEN, top_entry)
    width = slots[k0]

    # The walk's shallow part: the low restart balances played out, then the shallow kernel.
    rows: list[np.ndarray] = []
    cols: list[np.ndarray] = []
    vals: list[np.ndarray] = []
    rhs = np.zeros((size, 3))
    deepest = 1
    low_states = 0
    leftover = 0.0
    for start in range(0, low, columns):
        at = lo + grid * np.arange(start, min(low, start + columns), dtype=np.int64)
        j = np.arange(start, start + at.shape[0])
        played = chain.play(at, {(1, 0): np.ones(at.shape[0])})
        leftover = max(leftover, played.leftover)
        rhs[j, 1] = played.spins
        rhs[j, 2] = played.stop_final
        deepest = max(deepest, int(played.deepest.max()))
        low_states += int(played.states.sum())
        for deficit, mass in played.restarts.items():
            to = at - deficit
            inside = (to >= pay1) & (to < c_goal) & (mass > 0)
            rows.append(j[inside])
            cols.append((to[inside] - lo) // grid)
            vals.append(mass[inside])
            out = ~inside
            rhs[j[out], 0] += np.where(to[out] >= c_goal, mass[out], 0.0)
            rhs[j[out], 2] += mass[out] * to[out]
    high = np.arange(low, size)
    for v in variants:
        sel = high[eq[high] == v]
        rhs[sel, 1] += shallow[v].spins
        for e, p in shallow[v].restarts.items():
            to = refs[sel] - e
            inside = to < c_goal
            rows.append(sel[inside])
            cols.append((to[inside] - lo) // grid)
            vals.append(np.full(int(inside.sum()), p))
            rhs[sel[~inside], 0] += p
            rhs[sel[~inside], 2] += p * to[~inside]
    part = sparse.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(size, size))
    shallow_system = (sparse.identity(size, format="csc") - part).tocsc()
    del part, rows, cols, vals
    lu = _banded_lu(shallow_system)

    # The deep part of the high restart balances, through the first deep step's tables.
    line_of = (lines - lo) // grid  # the walk index of each line's own balance
    beyond = int(line_of[-1]) + width * (unit // grid) + 1
    gather = np.minimum(line_of[:, None] + (np.arange(width) * (unit // grid))[None, :], beyond)
    gather = np.maximum(gather, -1)
    groups: dict[tuple[bool, str, int], np.ndarray] = {}
    for v in variants:
        for d0, h, m in entries[v]:
            kind = "0" if (zero_type and d0 == r10 and not v) else "+"
            low_level, table = tables[(k0, kind)]
            j = h - low_level
            if 0 <= j < table.shape[1]:
                offset = (lo - d0 - first_line) // grid  # line index of row i: i + offset
                kernel = groups.setdefault((v, kind, j), np.zeros(0))
                groups[(v, kind, j)] = _add_at(kernel, offset, m)
            else:  # no restart balance can stake the step there: the run ends on entering it
                sel = high[eq[high] == v]
                rhs[sel, 2] += m * (refs[sel] - (d0 + unit * h))
    per_kind = {kind: sorted({j for (_, kd, j) in groups if kd == kind}) for kind in ("+", "0")}
    picked = {kind: tables[(k0, kind)][1][:, js, :] for kind, js in per_kind.items() if js}
    del tables
    rows_of = {v: high[eq[high] == v] for v in variants}
    extended = size + max(0, beyond - size + 2)
    balances = lo + grid * np.arange(extended, dtype=np.int64)

    def deep(values: np.ndarray, column: int | None) -> np.ndarray:
        """The deep part of the walk applied to `values` (one per restart balance, extended by
        what a landing at or above the goal is worth), plus, with `column`, the tables' constant
        part of that column."""
        got: dict[tuple[str, int], np.ndarray] = {}
        for kind, table in picked.items():
            x = values[gather]
            worth = np.einsum("ljm,lm->jl", table[:, :, :width], x)
            if column is not None:
                worth += table[:, :, width + column].T
            for q, j in enumerate(per_kind[kind]):
                got[(kind, j)] = worth[q]
        out = np.zeros(size)
        for v in variants:
            acc = np.zeros(size)
            for (gv, kind, j), kernel in groups.items():
                if gv != v:
                    continue
                acc += _shifted_sum(got[(kind, j)], kernel, size)
            out[rows_of[v]] = acc[rows_of[v]]
        return out

    def extend(x: np.ndarray, goal_worth: np.ndarray) -> np.ndarray:
        full = np.empty(extended + 1)
        full[:size] = x
        full[size:extended] = goal_worth[size:extended]
        full[-1] = 0.0
        return full

    worth_at_goal = [np.ones(extended), np.zeros(extended), balances.astype(float)]
    no_goal = np.zeros(extended)
    system = LinearOperator((size, size), matvec=lambda x: shallow_system @ x - deep(extend(x, no_goal), None))
    precondition = LinearOperator((size, size), matvec=lu.solve)
    solution = np.zeros((size, 3))
    residual = 0.0
    iterations = 0
    for c in range(3):
        column = {0: None, 1: 0, 2: 1}[c]
        b = rhs[:, c] + deep(extend(np.zeros(size), worth_at_goal[c]), column)
        count = [0]

        def counted(_: Any, count: list[int] = count) -> None:
            count[0] += 1

        x, info = gmres(
            system,
            b,
            x0=lu.solve(b),
            M=precondition,
            rtol=1e-13,
            atol=0,
            restart=80,
            maxiter=4,
            callback=counted,
            callback_type="pr_norm",
        )
        iterations += count[0]
        scale = max(1.0, float(np.abs(b).max()))
        residual = max(residual, float(np.abs(system @ x - b).max()) / scale)
        if info < 0:
            raise out_of_reach("the solve of the restart walk broke down")
        solution[:, c] = x
    leaked = float(deep(extend(np.zeros(size), no_goal), 2).max()) if size > low else 0.0
    for q in range(deep_steps):
        if deep(extend(np.zeros(size), no_goal), 3 + q).max() > 0:
            deepest = max(deepest, k0 + q)
    spins_bound = float(solution[:, 1].max())
    residual = max(residual, (leaked + leftover) * (1 + spins_bound))
    return Scaled(solution, residual, deepest, leaked, low_states, iterations)


@dataclass
class _Shallow:
    restarts: dict[int, float]  # deficit at the restart -> mass
    entries: dict[int, float]  # deficit entering the first deep step -> mass
    spins: float
    need: int  # the fewest cents of restart balance that stake every shallow node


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
        pending = dict(entry)
        spun: dict[int, float] = {}
        while pending:
            nxt: dict[int, float] = {}
            for d in sorted(pending, reverse=True):
                m = pending[d]
                spun[d] = spun.get(d, 0.0) + m
                need = max(need, d + s.pay)
                for net, p in ((s.dozen_net, p_dozen), (s.covered_net, s.p_covered)):
                    if p == 0:
                        continue
                    e = d + net
                    if chain.stays(e) and not (ten_restarts and e == chain.c_r10 and e > 0):
                        nxt[e] = nxt.get(e, 0.0) + p * m
                    else:
                        restarts[e] = restarts.get(e, 0.0) + p * m
            pending = nxt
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


def _deep_tables(
    chain: Any,
    k0: int,
    kmax: int,
    lines: np.ndarray,
    grid: int,
    unit: int,
    slots: dict[int, int],
    cap: int,
    zero_type: bool,
    extra: int,
    p_dozen: float,
    keep_top: int,
) -> dict[tuple[int, str], tuple[int, np.ndarray]]:
    """Per deep step and kind of lattice, the outcome of a node at each (line, level): coefficients
    of the walk's unknowns at line + m * unit for m in steps of the step's own unit over unit, then
    the constant columns (spins, final balance in cents, leaked mass, spins at each deep step).

    Kind "+": the lattice point at the window's top is below it, so a dozen hit to level 0 or
    below restarts. Kind "0": that point is the window's top itself and, by the run's floats,
    stays in the progression; used only for the restart balances where it does."""
    n_lines = lines.shape[0]
    tables: dict[tuple[int, str], tuple[int, np.ndarray]] = {}
    for k in range(kmax, k0 - 1, -1):
        s = chain.step(k)
        u = s.covered_net
        step_units = (u // unit) * (unit // grid)  # lines between a line and the one u above
        width = slots[k]
        const = width  # first constant column
        alive_top = np.floor_divide(lines - s.pay, u)  # the highest level that can stake the step
        top = int(min(max(int(alive_top.max()), -1), cap))
        for kind in ("+", "0") if zero_type else ("+",):
            low_level = 1 if kind == "+" else 0
            levels = top - low_level + 1
            # Only the levels that are read later are kept: the entry levels of the first deep
            # step, and the levels a loss at the step above enters.
            kept = min(max(levels, 0), (keep_top if k == k0 else (cap + 11) // 2) - low_level + 1)
            table = np.zeros((n_lines, max(kept, 0), width + extra))
            tables[(k, kind)] = (low_level, table)
            if kept <= 0:
                continue
            first = int(np.searchsorted(alive_top, low_level))
            for start in range(first, n_lines, LINES_AT_ONCE):
                stop = min(n_lines, start + LINES_AT_ONCE)
                table[start:stop] = _solve_lines(
                    chain,
                    k,
                    kmax,
                    k0,
                    kind,
                    low_level,
                    levels,
                    lines[start:stop],
                    alive_top[start:stop],
                    np.arange(start, stop),
                    tables,
                    step_units,
                    width,
                    const,
                    extra,
                    cap,
                    p_dozen,
                )[:, :kept]
            # Lines below `first` stake no level: a run entering them ends at the node's balance.
            table[:first, :, width + 1] = lines[:first, None] - u * (low_level + np.arange(kept))[None, :]
        if not zero_type:
            tables[(k, "0")] = (0, np.zeros((n_lines, 0, width + extra)))
        for kind in ("+", "0"):
            tables.pop((k + 2, kind), None)
    return tables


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
    index: np.ndarray,
    tables: dict[tuple[int, str], tuple[int, np.ndarray]],
    step_units: int,
    width: int,
    const: int,
    extra: int,
    cap: int,
    p_dozen: float,
) -> np.ndarray:
    """One deep step's table on the lines `at`: W_h = r_h + pc W_{h+1} + pd W_{h-2} along each line,
    solved by eliminating from the top level down and substituting back up."""
    s = chain.step(k)
    u = s.covered_net
    pc, pd, pl = s.p_covered, p_dozen, s.p_loss
    n = at.shape[0]
    spins, final, leak, per_step = const, const + 1, const + 2, const + 3 + (k - k0)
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
        if up - low_level >= levels:
            lost = alive & (up <= alive_top)
            r[j, lost, leak] += pc
        # A loss: the next step, 10u deeper, on this line (h even) or the one u above (h odd).
        balance = at - u * h - s.stake
        if nxt is None:
            r[j, alive, final] += pl * balance[alive]
            continue
        h1, shift = ((h + 10) // 2, 0) if h % 2 == 0 else ((h + 11) // 2, 1)
        low1, table1 = tables[(k + 1, "+" if h % 2 else kind)]
        line1 = at + shift * u
        stakes = h1 <= np.floor_divide(line1 - nxt.pay, 2 * u)
        ends = alive & ~stakes
        r[j, ends, final] += pl * balance[ends]
        go = alive & stakes
        j1 = h1 - low1
        src = index + shift * step_units
        inside = go & (src < table1.shape[0]) & (0 <= j1 < table1.shape[1])
        r[j, go & ~inside, leak] += pl
        if inside.any():
            vec = table1[src[inside], j1, :]
            width1 = vec.shape[1] - extra
            r[j, inside, shift : shift + 2 * width1 : 2] += pl * vec[:, :width1]
            r[j, inside, const:] += pl * vec[:, width1:]
    # Eliminate from the top: W_h = A_h + b_h W_{h-1} + c_h W_{h-2}.
    b = np.zeros((levels, n))
    c = np.zeros((levels, n))
    next_a = np.zeros((n, width + extra))
    next_b = np.zeros(n)
    next_c = np.zeros(n)
    for j in range(levels - 1, -1, -1):
        alive = low_level + j <= alive_top
        d = 1.0 - pc * next_b
        a_j = r[j]
        a_j += pc * next_a
        a_j /= d[:, None]
        a_j[~alive] = 0.0
        b[j] = np.where(alive, pc * next_c / d, 0.0) if j >= 1 else 0.0
        c[j] = np.where(alive, pd / d, 0.0) if j >= 2 else 0.0
        next_a, next_b, next_c = a_j, b[j], c[j]
    out = np.zeros((n, levels, width + extra))
    for j in range(levels):
        w = r[j]
        if j >= 1:
            w += b[j][:, None] * out[:, j - 1, :]
        if j >= 2:
            w += c[j][:, None] * out[:, j - 2, :]
        out[:, j, :] = w
    # A node that cannot stake the step ends the run at its own balance (read where the first
    # deep step is entered; a loss at the step above checks the stake itself).
    for j in range(levels):
        idle = low_level + j > alive_top
        out[idle, j, final] = at[idle] - u * (low_level + j)
    return out


class _Banded:
    """The LU of a banded matrix by LAPACK (no fill outside the band, unlike a general sparse LU);
    SuperLU's where the band is wide."""

    def __init__(self, a: sparse.csc_matrix) -> None:
        from scipy.linalg import lapack

        coo = a.tocoo()
        offsets = coo.col - coo.row
        self.kl, self.ku = int(max(0, -offsets.min())), int(max(0, offsets.max()))
        n = a.shape[0]
        self.sparse = None
        if (2 * self.kl + self.ku + 1) * n > 8 * coo.nnz + 50 * n:
            self.sparse = splu(a, permc_spec="NATURAL")
            return
        band = np.zeros((2 * self.kl + self.ku + 1, n))
        band[self.kl + self.ku - offsets, coo.col] = coo.data
        self.lu, self.piv, info = lapack.dgbtrf(band, self.kl, self.ku)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded LU failed ({info})")
        self.lapack = lapack

    def solve(self, b: np.ndarray) -> np.ndarray:
        if self.sparse is not None:
            return self.sparse.solve(b)
        x, info = self.lapack.dgbtrs(self.lu, self.kl, self.ku, b, self.piv)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded solve failed ({info})")
        return x


def _banded_lu(a: sparse.csc_matrix) -> _Banded:
    return _Banded(a)


def _add_at(kernel: np.ndarray, offset: int, mass: float) -> np.ndarray:
    """A sparse kernel kept as a dict-like array of (offset, mass) pairs."""
    pair = np.array([[offset, mass]])
    return pair if kernel.size == 0 else np.vstack([kernel, pair])


def _shifted_sum(values: np.ndarray, kernel: np.ndarray, size: int) -> np.ndarray:
    """sum over (offset, mass) of mass * values[i + offset] for i in range(size) (zero outside)."""
    offsets = kernel[:, 0].astype(np.int64)
    masses = kernel[:, 1]
    lo_off, hi_off = int(offsets.min()), int(offsets.max())
    dense = np.zeros(hi_off - lo_off + 1)
    np.add.at(dense, offsets - lo_off, masses)
    # out[i] = sum_o dense[o - lo_off] * values[i + o]: a correlation
    start = lo_off
    need_hi = size - 1 + hi_off
    padded_lo = max(0, start)
    seg = np.zeros(need_hi - start + 1)
    a, bnd = max(start, 0), min(need_hi, values.shape[0] - 1)
    if bnd >= a:
        seg[a - start : bnd - start + 1] = values[a : bnd + 1]
    del padded_lo
    if dense.shape[0] > 64:  # the correlation through the FFT
        m = seg.shape[0] + dense.shape[0] - 1
        f = 1 << (m - 1).bit_length()
        full = np.fft.irfft(np.fft.rfft(seg, f) * np.fft.rfft(dense[::-1], f), f)
        return full[dense.shape[0] - 1 : dense.shape[0] - 1 + size]
    return np.correlate(seg, dense, mode="valid")[:size]

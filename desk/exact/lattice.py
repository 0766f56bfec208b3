"""The deep steps' tables: the lattice of levels and lines, its classes of lines, their reads of the
next step and their solve, the entries read through them and the runs they end.

From the first deep step on, the deficit moves on a lattice of one unit u (u doubling from step to
step): -2u on a dozen hit, +u on a covered number, and a loss enters the next step 10u deeper. A
node's line (the balance a dozen hit from level 2 restarts at) and its level on that line decide its
course, not the restart balance it came from; docs/exact-odds.md has the equations.
"""

from __future__ import annotations

from dataclasses import dataclass
from enum import Enum
from itertools import pairwise

import numpy as np
from scipy.linalg import blas

from desk.exact.chain import P_DOZEN, Chain, Step
from desk.exact.ends import Bools, Floats, Ints

HEADROOM = 24  # levels above the highest entry level that the tables follow
LINES_AT_ONCE = 8192  # lines of a table solved together
LOSS_DEPTH = 10  # a loss enters the next deep step this many of its step's units deeper
LOSS_ENTRY_LEVEL = LOSS_DEPTH // 2  # the lowest level a loss enters the next deep step on: (0 + 10) / 2
# A line's stake height is clipped this far above the tables' top level: beyond every level a loss
# from them enters ((top + 11) // 2), so the clipped heights still tell every class apart.
STAKE_LEVEL_MARGIN = 12
PIECE = 1 << 14  # rows of one class applied by one matrix product
LEAKS = -1  # a read: the row a loss goes on to lies beyond the tables (its mass leaks)
# A table's constant columns, after its slots: the spins, the final balance (cents), the leaked
# mass, the spins at each deep step, then the mass that ends (the last column).
SPINS_COLUMN, FINAL_COLUMN, LEAK_COLUMN, STEP_SPINS_COLUMN = 0, 1, 2, 3
CONSTANT_COLUMNS = 5  # all but the spins at each deep step: spins, final, leak, (those), ended


class Kind(Enum):
    """A lattice by where its lattice point at the ten-unit window's top lies."""

    PLUS = "+"  # below the window's top: a dozen hit to level 0 or below restarts; every line
    ZERO = "0"  # the window's top itself, which by the run's floats stays in the progression

    @property
    def low_level(self) -> int:
        """The lowest level of the kind that stays in the progression."""
        return 1 if self is Kind.PLUS else 0


KINDS = (Kind.PLUS, Kind.ZERO)


def loss_step(h: int, kind: Kind) -> tuple[int, int, Kind]:
    """Where a loss at level h goes in the next deep step (unit 2u, 10u deeper): its level there,
    the shift of its line (0: the same line, 1: the line u above) and the kind of that lattice."""
    if h % 2 == 0:
        return (h + LOSS_DEPTH) // 2, 0, kind
    return (h + LOSS_DEPTH + 1) // 2, 1, Kind.PLUS


def highest_loss_level(top: int) -> int:
    """The highest level a loss from a level at or below `top` enters the next deep step on."""
    return (top + LOSS_DEPTH + 1) // 2


def level(d: int, unit: int, ten_units: int) -> tuple[int, int]:
    """The lattice point of deficit d that a dozen hit restarts on (the highest at or below the
    ten-unit window's top, `ten_units` cents) and d's level above it."""
    h = -((ten_units - d) // unit)
    d0 = d - unit * h
    while d0 > ten_units:
        d0 -= unit
        h += 1
    while d0 + unit <= ten_units:
        d0 += unit
        h -= 1
    return d0, h


@dataclass(frozen=True, eq=False)
class Lattice:
    """The shape of the deep steps' tables."""

    first_deep: int  # the first deep step (deepest + 1 when no restart balance stakes one)
    deepest: int  # the deepest step any restart balance can stake
    lines: Ints  # the lines' balances (cents), grid apart
    grid: int
    unit: int  # the first deep step's unit u
    slots: dict[int, int]  # per deep step, the walk's unknowns a row holds coefficients of
    top: int  # the highest level the tables follow (the highest entry level plus HEADROOM)
    zero_lines: Ints  # the line indices of kind ZERO
    keep_top: int  # the highest entry level of the first deep step

    @property
    def n_lines(self) -> int:
        return int(self.lines.shape[0])

    @property
    def deep_steps(self) -> int:
        return max(0, self.deepest - self.first_deep + 1)

    @property
    def extra(self) -> int:
        """The constant columns of a table: spins, final, leaked mass, spins at each deep step, the
        mass that ends (the reach has none)."""
        return CONSTANT_COLUMNS + self.deep_steps

    def rows(self, kind: Kind) -> Ints:
        """The line indices of a kind."""
        return np.arange(self.n_lines) if kind is Kind.PLUS else self.zero_lines


@dataclass
class Table:
    """One deep step's outcomes on one kind of lattice. A row's outcome depends on its line only
    through how high the line stakes this step and the classes of the rows a loss goes on to, so
    the rows fall into few classes, each solved once, on one of its lines. The final balance is
    the one thing that moves with the line: by what ends times the distance between the lines."""

    low_level: int  # the level of values[:, 0]
    values: Floats  # (class, level, column)
    of_row: Ints  # each row's class
    at: Ints  # per class: the balance of the line it was solved on


Tables = dict[tuple[int, Kind], Table]


class Entered:
    """The first deep step's table at the levels runs enter it on, applied to every row of a kind
    at once. A stretch of rows of one class on consecutive lines reads the walk's values at the
    row's own index plus whole slots of `slot_lines`: cut into blocks of `slot_lines` rows, block q
    reads the rows q .. q + width - 1 of the values laid out `slot_lines` to a row, so the
    stretch is one batch of matrix products, and its transpose one of overlapping sums."""

    def __init__(
        self, table: Table, levels: slice, rows: Ints, lines: Ints, line_of: Ints, width: int, slot_lines: int
    ) -> None:
        self.values = np.ascontiguousarray(table.values[:, levels, :])
        self.slots = np.ascontiguousarray(self.values[:, :, :width])
        self.of_row, self.at = table.of_row, table.at
        self.width, self.slot_lines = width, slot_lines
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
        # (first row, rows, class, first index into the padded values, blocks, slots)
        self.pieces: list[tuple[int, int, int, int, int, int]] = []
        self.length = 0
        for lo, hi in pairwise(bounds):
            for a in range(lo, hi, PIECE):
                rows_in = min(hi, a + PIECE) - a
                blocks = -(-rows_in // slot_lines)
                first = self.pad + int(self.line_of[a])
                g = int(self.of_row[a])
                self.pieces.append((a, rows_in, g, first, blocks, int(self.reach[g])))
                self.length = max(self.length, first + (blocks + width - 1) * slot_lines)

    def _blocks(self, padded: Floats, first: int, blocks: int, slots: int) -> Floats:
        """(block, slot, row in block) of the padded values, as a view."""
        laid = padded[first : first + (blocks + slots - 1) * self.slot_lines].reshape(-1, self.slot_lines)
        view: Floats = np.lib.stride_tricks.as_strided(
            laid, shape=(blocks, slots, self.slot_lines), strides=(laid.strides[0], laid.strides[0], 8), writeable=False
        )
        return view

    def apply(self, x: Floats) -> Floats:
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

    def constant(self, column: int, final: bool) -> Floats:
        """(level, row): a constant column; the final balance moved by each row's distance from
        the line its class was solved on."""
        out = self.values[self.of_row, :, self.width + column]
        if final:
            out = out + self.values[self.of_row, :, -1] * (self.balances - self.at[self.of_row])[:, None]
        return out.T

    def spread(self, z: Floats, size: int) -> Floats:
        """The transpose of apply: the mass z (row, level) spread onto the walk's rows."""
        total = np.zeros(max(self.length, self.pad + size))
        levels = self.values.shape[1]
        for a, rows_in, g, first, blocks, w in self.pieces:
            part = np.zeros((blocks * self.slot_lines, levels))
            part[:rows_in] = z[a : a + rows_in]
            laid = total[first : first + (blocks + w - 1) * self.slot_lines].reshape(-1, self.slot_lines)
            slots = self.slots[g, :, :w]
            if blocks <= w:  # each block added straight into the slots it reaches
                for q in range(blocks):
                    rows = part[q * self.slot_lines : (q + 1) * self.slot_lines]
                    into = laid[q : q + w].T  # in Fortran order: BLAS adds in place
                    blas.dgemm(1.0, rows.T, slots.T, beta=1.0, c=into, trans_a=1, trans_b=1, overwrite_c=1)
            else:  # (block, slot, row in block), then by slot
                spread = np.matmul(slots.T, part.reshape(blocks, self.slot_lines, levels).transpose(0, 2, 1))
                for m in range(w):
                    laid[m : m + blocks] += spread[:, m]
        return total[self.pad : self.pad + size]


@dataclass
class _Columns:
    """The columns of one deep step's rows: the walk's slots first, then the constant columns."""

    const: int
    spins: int
    final: int
    leak: int
    per_step: int
    ended: int

    @classmethod
    def of(cls, lattice: Lattice, k: int) -> _Columns:
        const = lattice.slots[k]
        return cls(
            const,
            const + SPINS_COLUMN,
            const + FINAL_COLUMN,
            const + LEAK_COLUMN,
            const + STEP_SPINS_COLUMN + (k - lattice.first_deep),
            const + lattice.extra - 1,
        )


class DeepTables:
    """Per deep step and kind of lattice, the outcome of a node at each (line, level): coefficients
    of the walk's unknowns at line + m * unit for m in steps of the step's own unit over unit, then
    the constant columns (spins, final balance in cents, leaked mass, spins at each deep step, the
    mass that ends).

    Kind PLUS: the lattice point at the window's top is below it, so a dozen hit to level 0 or
    below restarts; its table covers every line. Kind ZERO: that point is the window's top itself
    and, by the run's floats, stays in the progression; its table covers only `zero_lines`, the
    lines of the restart balances where it does, since a loss from it goes on to the same line
    (kind ZERO) or to the line above (kind PLUS)."""

    def __init__(self, chain: Chain, lattice: Lattice) -> None:
        self.chain = chain
        self.lattice = lattice
        self.tables: Tables = {}

    def build(self) -> Tables:
        """The tables, solved from the deepest step up; only the first deep step's are kept."""
        lat = self.lattice
        for k in range(lat.deepest, lat.first_deep - 1, -1):
            for kind in KINDS:  # a step reads only the tables of the step below it
                self.tables.pop((k + 2, kind), None)
            self._step(k)
        for kind in KINDS:  # only the first deep step's tables are read from here on
            self.tables.pop((lat.first_deep + 1, kind), None)
        return self.tables

    def _step(self, k: int) -> None:
        lat, n_lines, cap = self.lattice, self.lattice.n_lines, self.lattice.top
        s = self.chain.step(k)
        u = s.covered_net
        step_units = (u // lat.unit) * (lat.unit // lat.grid)  # lines between a line and the one u above
        alive_top = np.floor_divide(lat.lines - s.pay, u)  # the highest level that can stake the step
        top = int(min(max(int(alive_top.max()), -1), cap))
        nxt = self.chain.step(k + 1) if k < lat.deepest else None
        # A class is keyed by how high its line stakes the step and by the classes it reads.
        lowest_read = -2 - (cap + STAKE_LEVEL_MARGIN)
        read_shift = 1 - lowest_read
        radix = n_lines + read_shift + 1
        for kind in KINDS:
            rows = lat.rows(kind)
            low_level = kind.low_level
            levels = top - low_level + 1
            # Only the levels that are read later are kept: the entry levels of the first deep
            # step, and the levels a loss at the step above enters (from level 5 on).
            first = k == lat.first_deep
            kept_from = low_level if first else LOSS_ENTRY_LEVEL
            kept_top = lat.keep_top if first else highest_loss_level(cap)
            kept = max(0, min(levels, kept_top - low_level + 1) - kept_from + low_level)
            reads = self._reads(k, kind, rows, step_units, u, nxt)
            key = np.clip(alive_top[rows], -1, top + 1) + 1
            for read in reads:
                key = key * radix + (read + read_shift)
            _, firsts, of_row = np.unique(key, return_index=True, return_inverse=True)
            values = np.zeros((firsts.shape[0], max(kept, 0), lat.slots[k] + lat.extra))
            self.tables[(k, kind)] = Table(kept_from, values, of_row.ravel(), lat.lines[rows[firsts]])
            if kept <= 0:
                continue
            for start in range(0, firsts.shape[0], LINES_AT_ONCE):
                part = firsts[start : start + LINES_AT_ONCE]
                solved = self._solve_lines(k, kind, levels, rows[part], alive_top[rows[part]], reads[:, part])
                values[start : start + part.shape[0]] = solved[:, kept_from - low_level : kept_from - low_level + kept]

    def _reads(self, k: int, kind: Kind, rows: Ints, step_units: int, u: int, nxt: Step | None) -> Ints:
        """For each row, the class of the row of the next step that a loss goes on to from an even
        level (the same line, the same kind) and from an odd one (the line u above, kind PLUS).
        Past the last line a loss from an odd level leaks, or ends where the line cannot stake the
        next step: there, minus one minus how high it stakes it."""
        if nxt is None:
            return np.zeros((0, rows.shape[0]), dtype=np.int64)
        lines, n_lines = self.lattice.lines, self.lattice.n_lines
        below = self.tables[(k + 1, Kind.PLUS)].of_row
        same = self.tables[(k + 1, kind)].of_row if kind is Kind.ZERO else below[rows]
        above = rows + step_units
        inside = above < n_lines
        up = np.full(rows.shape[0], LEAKS, dtype=np.int64)
        up[inside] = below[above[inside]]
        stakes = np.floor_divide(lines[rows] + u - nxt.pay, 2 * u)
        up[~inside] = -2 - np.clip(stakes[~inside], -1, self.lattice.top + STAKE_LEVEL_MARGIN)
        return np.stack([same, up])

    def _solve_lines(self, k: int, kind: Kind, levels: int, rows: Ints, alive_top: Ints, reads: Ints) -> Floats:
        """One deep step's table on the lines `rows`: W_h = r_h + pc W_{h+1} + pd W_{h-2} along
        each line, solved by eliminating from the top level down and substituting back up.
        `reads`: the classes of the next step's rows that a loss goes on to (see _reads)."""
        at = self.lattice.lines[rows]
        r = self._right_hand_sides(k, kind, levels, at, alive_top, reads)
        s = self.chain.step(k)
        _eliminate(r, kind.low_level, alive_top, s.p_covered, P_DOZEN)
        # A node that cannot stake the step ends the run at its own balance (read where the first
        # deep step is entered; a loss at the step above checks the stake itself).
        col = _Columns.of(self.lattice, k)
        for j in range(levels):
            idle = kind.low_level + j > alive_top
            r[j, idle, col.final] = at[idle] - s.covered_net * (kind.low_level + j)
            r[j, idle, col.ended] = 1.0
        return r.transpose(1, 0, 2)

    def _right_hand_sides(self, k: int, kind: Kind, levels: int, at: Ints, alive_top: Ints, reads: Ints) -> Floats:
        """r_h per line: the spin itself, a dozen hit that restarts, a covered number cut off, and
        a loss, into the next step's table or to the end."""
        lat = self.lattice
        col = _Columns.of(lat, k)
        s = self.chain.step(k)
        u = s.covered_net
        pc, pd, pl = s.p_covered, P_DOZEN, s.p_loss
        low_level = kind.low_level
        r = np.zeros((levels, at.shape[0], lat.slots[k] + lat.extra))
        nxt = self.chain.step(k + 1) if k < lat.deepest else None
        for j in range(levels):
            h = low_level + j
            alive = h <= alive_top
            r[j, alive, col.spins] = 1.0
            r[j, alive, col.per_step] = 1.0
            if h - 2 < low_level:  # a dozen hit restarts, on line + (2 - h) u
                r[j, alive, 2 - h] += pd
            # A covered number: one level up; beyond the line's top the run cannot stake the step.
            up = h + 1
            cut = alive & (up > alive_top)
            r[j, cut, col.final] += pc * (at[cut] - u * up)
            r[j, cut, col.ended] += pc
            if up - low_level >= levels:
                lost = alive & (up <= alive_top)
                r[j, lost, col.leak] += pc
            # A loss: the next step, 10u deeper, on this line (h even) or the one u above (h odd).
            balance = at - u * h - s.stake
            if nxt is None:
                r[j, alive, col.final] += pl * balance[alive]
                r[j, alive, col.ended] += pl
                continue
            self._loss(k, r[j], col, (h, kind), (at, alive, balance), reads)
        return r

    def _loss(
        self, k: int, r: Floats, col: _Columns, node: tuple[int, Kind], line: tuple[Ints, Bools, Ints], reads: Ints
    ) -> None:
        """A loss at level h of the lines `at` (of step k, into step k + 1): the next step's table
        where the line stakes it, else the end."""
        h, kind = node
        at, alive, balance = line
        s, nxt = self.chain.step(k), self.chain.step(k + 1)
        u, pl = s.covered_net, s.p_loss
        h1, shift, kind1 = loss_step(h, kind)
        table1 = self.tables[(k + 1, kind1)]
        line1 = at + shift * u
        stakes = h1 <= np.floor_divide(line1 - nxt.pay, 2 * u)
        ends = alive & ~stakes
        r[ends, col.final] += pl * balance[ends]
        r[ends, col.ended] += pl
        go = alive & stakes
        j1 = h1 - table1.low_level
        src = reads[shift]
        inside = go & (src >= 0) & (0 <= j1 < table1.values.shape[1])
        r[go & ~inside, col.leak] += pl
        if inside.any():
            g = src[inside]
            vec = table1.values[g, j1, :]
            width1 = vec.shape[1] - self.lattice.extra
            r[inside, shift : shift + 2 * width1 : 2] += pl * vec[:, :width1]
            r[inside, col.const :] += pl * vec[:, width1:]
            # That class was solved on another line: its final balance moves by the distance.
            r[inside, col.final] += pl * vec[:, -1] * (line1[inside] - table1.at[g])


def _eliminate(r: Floats, low_level: int, alive_top: Ints, pc: float, pd: float) -> None:
    """Solves W_h = r_h + pc W_{h+1} + pd W_{h-2} in place of r: eliminated from the top, W_h =
    A_h + b_h W_{h-1} + c_h W_{h-2} with A_h in place of r_h; then substituted back up, W_h in place
    of A_h. Every column shares the coefficients."""
    levels, n = r.shape[0], r.shape[1]
    b = np.zeros((levels, n))
    c = np.zeros((levels, n))
    next_b = np.zeros(n)
    next_c = np.zeros(n)
    carried = np.empty((n, r.shape[2]))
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


Entering = dict[Kind, dict[int, Floats]]  # kind -> level -> mass per line of the kind


class DeepEnds:
    """Where the runs that enter the first deep step end: `entering[kind][h]` is the expected mass
    entering level h on each line of that kind (every line for PLUS, `zero_lines` for ZERO). Plays
    the mass forward step by step (the line systems transposed) and gathers the final balances
    (cents) and their masses: runs cut off at a level that cannot stake its step, and runs whose
    dozen hit restarts at or above the goal. Restarts below the goal are the walk's, not ends."""

    def __init__(self, chain: Chain, lattice: Lattice) -> None:
        self.chain = chain
        self.lattice = lattice
        self.balances: list[Ints] = []
        self.masses: list[Floats] = []

    def run(self, entering: Entering) -> tuple[Ints, Floats]:
        lat = self.lattice
        for k in range(lat.first_deep, lat.deepest + 1):
            coming: Entering = {Kind.PLUS: {}, Kind.ZERO: {}}
            for kind in KINDS:
                got = entering.get(kind, {})
                if got and lat.rows(kind).shape[0] != 0:
                    self._play(k, kind, got, coming)
            entering = coming
        if not self.balances:
            return np.zeros(0, dtype=np.int64), np.zeros(0)
        return np.concatenate(self.balances), np.concatenate(self.masses)

    def _end(self, balance: Ints, mass: Floats) -> None:
        hit = mass > 0
        if hit.any():
            self.balances.append(balance[hit])
            self.masses.append(mass[hit])

    def _play(self, k: int, kind: Kind, got: dict[int, Floats], coming: Entering) -> None:
        """Step k on the lines of one kind: the mass entering each level played forward."""
        lat = self.lattice
        s = self.chain.step(k)
        u = s.covered_net
        alive_all = np.floor_divide(lat.lines - s.pay, u)
        top = int(min(max(int(alive_all.max()), -1), lat.top))
        rows = lat.rows(kind)
        low = kind.low_level
        at = lat.lines[rows]
        alive_top = alive_all[rows]
        levels = max(0, top - low + 1)
        e = np.zeros((levels, rows.shape[0]))
        for h, mass in got.items():
            idle = h > alive_top
            self._end(at[idle] - u * h, mass[idle])  # entered a level that cannot stake the step
            if 0 <= h - low < levels:
                e[h - low] += np.where(idle, 0.0, mass)
        if levels == 0:
            return
        w = _spun(e, low, alive_top, s.p_covered, P_DOZEN)
        for j in range(levels):
            if w[j].any():
                self._spin(k, (low + j, kind), w[j], alive_top, coming)

    def _spin(self, k: int, node: tuple[int, Kind], spun: Floats, alive_top: Ints, coming: Entering) -> None:
        """Where the mass `spun` at level h of step k goes: the ends it makes, the next step."""
        lat = self.lattice
        h, kind = node
        s = self.chain.step(k)
        u, pc, pd, pl = s.covered_net, s.p_covered, P_DOZEN, s.p_loss
        rows = lat.rows(kind)
        at = lat.lines[rows]
        # A covered number to a level that cannot stake the step.
        cut = h + 1 > alive_top
        self._end(at[cut] - u * (h + 1), pc * spun[cut])
        # A dozen hit that restarts at or above the goal.
        if h - 2 < kind.low_level:
            landing = at + u * (2 - h)
            won = landing >= self.chain.goal_cents
            self._end(landing[won], pd * spun[won])
        # A loss: the next step, or the end where it cannot be staked.
        balance = at - u * h - s.stake
        if k >= lat.deepest:
            self._end(balance, pl * spun)
            return
        nxt = self.chain.step(k + 1)
        h1, shift, kind1 = loss_step(h, kind)
        line1 = at + shift * u
        stakes = h1 <= np.floor_divide(line1 - nxt.pay, 2 * u)
        self._end(balance[~stakes], pl * spun[~stakes])
        go = pl * np.where(stakes, spun, 0.0)
        if kind1 is Kind.ZERO:
            target = coming[Kind.ZERO].setdefault(h1, np.zeros(lat.zero_lines.shape[0]))
            target += go
        else:
            target = coming[Kind.PLUS].setdefault(h1, np.zeros(lat.n_lines))
            step_units = (u // lat.unit) * (lat.unit // lat.grid)
            dest = rows + shift * step_units
            inside = dest < lat.n_lines
            np.add.at(target, dest[inside], go[inside])


def _spun(e: Floats, low: int, alive_top: Ints, pc: float, pd: float) -> Floats:
    """w_h = e_h + pc w_{h-1} + pd w_{h+2} over the alive levels (the line system transposed): from
    the bottom up, w_h = A_h + B_h w_{h+1} + C_h w_{h+2}, then back down from the top."""
    levels, n = e.shape
    a_ = np.zeros((levels, n))
    b_ = np.zeros((levels, n))
    c_ = np.zeros((levels, n))
    prev_a = prev_b = prev_c = np.zeros(n)
    for j in range(levels):
        alive = low + j <= alive_top
        d = 1.0 - (pc * prev_b if j >= 1 else 0.0)
        a_[j] = np.where(alive, (e[j] + (pc * prev_a if j >= 1 else 0.0)) / d, 0.0)
        b_[j] = np.where(alive, (pc * prev_c if j >= 1 else 0.0) / d, 0.0)
        c_[j] = np.where(alive, pd / d, 0.0)
        prev_a, prev_b, prev_c = a_[j], b_[j], c_[j]
    w = np.zeros((levels + 2, n))
    for j in range(levels - 1, -1, -1):
        w[j] = a_[j] + b_[j] * w[j + 1] + c_[j] * w[j + 2]
    return w

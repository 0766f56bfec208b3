"""The run's states and moves: the stake table in cents (`Step`) and its progressions played out (`Chain.play`).

A simulated run's state is its balance, the reference balance of its progression, the step and
the stake; the covered numbers are always losing numbers of the current progression (third dozen
or zero), min(step - 1, 8) of them, so each spin has three outcomes: a dozen hit (24/37), a covered
number (k/37) and a loss ((13 - k)/37). A progression, from a restart at a reference balance to
the next restart or to the end of the run, is played out for many reference balances at once (one
column each): the mass of each node (step, deficit), the deficit being how far the balance lies
below the reference.
"""

from __future__ import annotations

import math
from collections.abc import Iterable
from dataclasses import dataclass, field

import numpy as np
from scipy import sparse

from desk.exact.cents import AMOUNT_CAP, Money
from desk.exact.ends import Bools, Ends, Floats, Ints, add_ends
from desk.exact.odds import Amount, OutOfReach
from desk.run_model import check_base_unit

# The wheel's chances: a dozen hit is P_TWO_DOZENS; a loss at a step that covers no number (the
# first) is P_NEITHER_DOZEN, and a covered number is one of the LOSING_POCKETS.
from desk.twins import (
    FIRST_STAKE_UNITS,
    LOSING_POCKETS,
    P_TWO_DOZENS,
    POCKETS,
    amount_per_dozen,
    amount_per_straight_up_number,
    bet_amount_per_step,
    profit_on_step,
)

MOST_COVERED = 8  # the covered numbers of step 9 and every step after it
LAST_TABLED_STEP = 9  # the last step of the run's own stake table; the stake doubles after it
STAKE_GROWTH_CAP = 4 * AMOUNT_CAP  # the largest stake followed cent by cent
TEN_UNITS = 10  # a win that leaves the balance up to ten units below the reference restarts
LEFTOVER = 1e-17  # a progression is played out until less than this mass is left in it
BARRED_SEARCH = 128  # steps searched for the first one the limits bar (the stakes double: far past any)
NEVER = 2**62  # the balance a step needs when the table's dozen limit bars it: none has it

Roots = dict[tuple[int, int], Floats]  # (step, deficit) -> mass per column


@dataclass
class Step:
    """One step of the progression, in cents."""

    stake: int  # cents laid
    dozen_net: int  # deficit change on a dozen hit (stake - return)
    covered_net: int  # deficit change on a covered number
    pay: int  # the fewest cents of balance that may stake this step
    covered: int  # covered numbers at this step

    @property
    def p_covered(self) -> float:
        return self.covered / POCKETS

    @property
    def p_loss(self) -> float:
        return (LOSING_POCKETS - self.covered) / POCKETS


@dataclass
class Played:
    """A batch of progressions played out, one column per reference balance."""

    restarts: dict[int, Floats]  # deficit at the restart -> mass per column
    stop_mass: Floats  # the run ends inside the progression
    stop_final: Floats  # mass times the final balance in cents
    spins: Floats
    states: Ints  # spinning nodes that receive mass, per column
    leftover: float
    nodes: set[tuple[int, int]]  # the first column's spinning (step, deficit) nodes
    deepest: Ints  # per column, the deepest step at which a run spins
    staked: Floats  # per column, the money laid in cents, summed over the spins


def _check_setting(name: str, x: object) -> None:
    if type(x) not in (int, float, bool):
        raise TypeError(f"{name} must be an int or a float, got {type(x).__name__}")
    assert isinstance(x, int | float)
    if not math.isfinite(x):
        raise ValueError(f"{name} must be finite, got {x!r}")


class Chain:
    """The run of one setting: its rounded amounts, their cents and the stake table in cents."""

    def __init__(
        self,
        base_unit: Amount,
        initial_balance: Amount,
        goal: Amount,
        max_loss: Amount,
        dozen_limit: Amount | None = None,
        straight_limit: Amount | None = None,
    ) -> None:
        for name, x in (
            ("base_unit", base_unit),
            ("initial_balance", initial_balance),
            ("goal", goal),
            ("max_loss", max_loss),
        ):
            _check_setting(name, x)
        for name, limit in (("dozen_limit", dozen_limit), ("straight_limit", straight_limit)):
            if limit is not None and (type(limit) not in (int, float) or limit != limit):
                raise TypeError(f"{name} must be an int or a float, got {limit!r}")
        if straight_limit is not None and dozen_limit is None:
            raise ValueError("straight_limit is a limit of the live run: it needs dozen_limit")
        check_base_unit(base_unit)
        # The live run stakes each step's own rounded stake and stops before a step whose stake per
        # dozen passes the table's dozen limit; the simulated run knows no limit and doubles. The
        # table refuses the chips of a step whose stake on one number passes its limit for one
        # number: the run the table plays ends there too.
        self.dozen_limit = dozen_limit
        self.straight_limit = straight_limit
        self.live = dozen_limit is not None
        # The run's own settings and amounts.
        self.base_unit = base_unit
        self.initial_balance: Amount = round(initial_balance, 2)
        self.goal: Amount = round(goal, 2)
        self.max_loss: Amount = round(max_loss, 2)
        self.floor = self.initial_balance - self.max_loss
        self.target = self.initial_balance + self.goal
        for amount in (self.initial_balance, self.goal, self.max_loss, self.floor, self.target, base_unit):
            if abs(amount) > AMOUNT_CAP:
                raise OutOfReach(f"amounts beyond {AMOUNT_CAP:.0e} are too large to follow cent by cent")
        self.money = Money(isinstance(self.initial_balance, int) and isinstance(base_unit, int))
        self.initial_cents = self.money.cents(self.initial_balance)
        self.goal_cents = self.money.threshold(self.target)  # balance < target  <=>  cents < goal_cents
        self.ten_units: Amount = round(TEN_UNITS * base_unit, 2)
        self.ten_units_cents = self.money.cents(self.ten_units)
        self.steps: list[Step] = []
        self._stake_values: list[Amount] = []
        self._laid_values: list[Amount] = []

    # -- the stake table in cents ------------------------------------------------------------------

    def step(self, k: int) -> Step:
        while len(self.steps) < k:
            self.steps.append(self._next_step(len(self.steps) + 1))
        return self.steps[k - 1]

    def _next_step(self, n: int) -> Step:
        if n == 1:
            stake = round(FIRST_STAKE_UNITS * self.base_unit, 2)
        elif n <= LAST_TABLED_STEP:
            stake = round(bet_amount_per_step(n) * self.base_unit, 2)
        else:
            # The doubled stake; the live run doubles the stake it laid, the step's own.
            stake = round(2 * (self._laid_values[-1] if self.live else self._stake_values[-1]), 2)
        # The live run tests the loss limit against that stake, but lays the step's own.
        laid = round(bet_amount_per_step(n) * self.base_unit, 2) if self.live else stake
        if max(abs(stake), abs(laid)) > STAKE_GROWTH_CAP:
            raise OutOfReach("the stakes grow beyond the amounts that can be followed cent by cent")
        if stake != laid and self.floor + min(stake, laid) < self.target:
            # The live run tests a step's first spin against the doubled stake and its repeats
            # against the one it laid: two tests per step, which this chain does not follow.
            raise OutOfReach(
                f"the live run tests step {n}'s stake against {stake!r} at its first spin and {laid!r} after "
                "a win that keeps the step"
            )
        covered = n - 1 if n <= LAST_TABLED_STEP else MOST_COVERED
        dozen = round(self.base_unit * profit_on_step(1, 1, 2, [], n), 2)
        straight = round(self.base_unit * profit_on_step(25, 1, 2, [25], n), 2)
        c_stake = self.money.cents(laid)
        self._stake_values.append(stake)
        self._laid_values.append(laid)
        return Step(
            stake=c_stake,
            dozen_net=c_stake - self.money.cents(dozen),
            covered_net=c_stake - self.money.cents(straight),
            pay=self.money.threshold(self.floor + stake) if self.allowed(n) else NEVER,
            covered=covered,
        )

    def allowed(self, n: int) -> bool:
        """Whether the table's limits let the run stake step n: the live run's test of the dozen
        limit, and the table's own of its limit for one number."""
        if self.dozen_limit is None:
            return True
        if self.straight_limit is not None and not (
            round(amount_per_straight_up_number(n) * self.base_unit, 2) <= self.straight_limit
        ):
            return False
        return round(amount_per_dozen(n) * self.base_unit, 2) <= self.dozen_limit

    def first_barred(self) -> int | None:
        """The first step that the table's limits bar, or None (the simulated run knows none)."""
        if self.dozen_limit is None:
            return None
        for n in range(1, BARRED_SEARCH + 1):
            if not self.allowed(n):
                return n
        return None

    def table_stop_cents(self) -> int | None:
        """The fewest cents of balance at which a run that comes to the first barred step ends on
        the table's limit rather than on the loss limit (the live run tests the loss limit first);
        None without a limit."""
        n = self.first_barred()
        if n is None:
            return None
        self.step(n)
        return self.money.threshold(self.floor + self._stake_values[n - 1])

    def restart_on_ten_units(self, refs: Ints) -> Bools:
        """Per reference balance (cents): whether `ref - round(10 * base_unit, 2) <= balance` holds
        for a balance exactly ten units (round(10 * base_unit, 2)) below it, by the run's floats."""
        if self.money.integer or self.ten_units_cents == 0:
            return np.ones(refs.shape, dtype=bool)
        result: Bools = (refs / 100.0 - float(self.ten_units)) <= ((refs - self.ten_units_cents) / 100.0)
        return result

    # -- the progression's nodes -------------------------------------------------------------------

    def stays(self, deficit: int) -> bool:
        """Whether a win that leaves this deficit keeps the progression going (in some columns:
        exactly ten units below, the columns differ)."""
        return deficit > self.ten_units_cents or (deficit == self.ten_units_cents and deficit > 0)

    def nodes(self, k: int, entries: Iterable[int], top: int, limit: int | None = None) -> list[int]:
        """Deficits reachable at step k from `entries` by wins that do not restart, up to `top`
        (beyond it no column can stake the step: such a node only ends runs); the search stops
        once it has found more than `limit`."""
        s = self.step(k)
        seen = set(entries)
        todo = [d for d in seen if d <= top]
        while todo and (limit is None or len(seen) <= limit):
            d = todo.pop()
            for net, p in ((s.dozen_net, P_TWO_DOZENS), (s.covered_net, s.p_covered)):
                e = d + net
                if p > 0 and self.stays(e) and e not in seen:
                    seen.add(e)
                    if e <= top:
                        todo.append(e)
        return sorted(seen)

    def play(self, refs: Ints, roots: Roots, weights: Floats | None = None, ends: Ends | None = None) -> Played:
        """Plays out the progressions whose reference balances are `refs`, one column each.

        Parameters
        ----------
        refs
            The reference balances, in cents.
        roots
            The mass per column with which the runs start at each (step, deficit).
        weights, ends
            With both, `ends` receives the mass of each final balance (cents) at which a run ends
            inside the progressions, column by column times `weights`.

        Returns
        -------
        Played
            Per column: the restarts by deficit, the mass that ends inside, its final balances,
            the spins, the states met and the deepest step.
        """
        return _Play(self, refs, weights if ends is not None else None, ends).run(roots)


@dataclass
class _Moves:
    """One step's wins on its nodes: those that stay in the progression (node to node) and those
    that restart (node to the restart's deficit, a row of `restart_keys`), both by node."""

    stay: sparse.csc_matrix
    leave: sparse.csc_matrix
    restart_keys: dict[int, int]
    ten: int | None  # the node exactly ten units below: in some columns a restart
    ten_row: int = -1  # its restart row


@dataclass
class _Nodes:
    """A step's nodes and what the columns do there."""

    k: int
    step: Step
    deficits: list[int]
    index: dict[int, int]
    alive: Bools  # (node, column): the column can stake the step there
    top: int  # the deepest deficit that some column can stake


@dataclass
class _Play:
    """One batch of progressions played out step by step, with what they add up to."""

    chain: Chain
    refs: Ints
    weights: Floats | None
    ends: Ends | None
    eq: Bools = field(init=False)
    restarts: dict[int, Floats] = field(default_factory=dict)
    leftover: float = 0.0
    met: set[tuple[int, int]] = field(default_factory=set)

    def __post_init__(self) -> None:
        n = self.refs.shape[0]
        self.eq = self.chain.restart_on_ten_units(self.refs)
        self.stop_mass: Floats = np.zeros(n)
        self.stop_final: Floats = np.zeros(n)
        self.spins: Floats = np.zeros(n)
        self.states: Ints = np.zeros(n, dtype=np.int64)
        self.deepest: Ints = np.zeros(n, dtype=np.int64)
        self.staked: Floats = np.zeros(n)

    def run(self, roots: Roots) -> Played:
        top_ref = int(self.refs.max())
        entry: dict[int, Floats] = {}
        k = 0
        while True:
            k += 1
            for (root_step, d), mass in roots.items():
                if root_step == k:
                    entry[d] = entry.get(d, 0) + mass
            if not entry:
                if all(root_step <= k for root_step, _ in roots):
                    break
                continue
            s = self.chain.step(k)
            top = top_ref - s.pay  # deficits above it cannot stake step k in any column
            if all(d > top for d in entry):  # no column stakes step k: every run entering it ends
                self._end_all(entry)
                entry = {}
                continue
            entry = self._play_step(k, s, entry, top)
        return Played(
            self.restarts,
            self.stop_mass,
            self.stop_final,
            self.spins,
            self.states,
            self.leftover,
            self.met,
            self.deepest,
            self.staked,
        )

    def _end_all(self, entry: dict[int, Floats]) -> None:
        for d, mass in entry.items():
            self.stop_mass += mass
            self.stop_final += mass * (self.refs - d)
            if self.ends is not None and self.weights is not None:
                add_ends(self.ends, self.refs - d, mass * self.weights)

    def _play_step(self, k: int, s: Step, entry: dict[int, Floats], top: int) -> dict[int, Floats]:
        """Plays step k out from the mass entering it; returns the mass a loss takes to step k + 1."""
        ds = self.chain.nodes(k, entry, top)
        deficits = np.array(ds, dtype=np.int64)
        nodes = _Nodes(
            k, s, ds, {d: i for i, d in enumerate(ds)}, (self.refs[None, :] - deficits[:, None]) >= s.pay, top
        )
        moves = self._moves(nodes)
        m, n = len(ds), self.refs.shape[0]
        restarted = np.zeros((len(moves.restart_keys), n))
        lost = np.zeros((m, n))  # spinning mass per node, summed over the passes
        seen = np.zeros((m, n), dtype=bool)
        ended_all = np.zeros((m, n)) if self.ends is not None and self.weights is not None else None
        if s.dozen_net < 0 and s.covered_net < 0:
            self._sweep(nodes, moves, entry, restarted, lost, seen, ended_all)
        else:
            self._passes(nodes, moves, entry, restarted, lost, seen, ended_all)
        for key, row in moves.restart_keys.items():
            self.restarts[key] = self.restarts.get(key, 0) + restarted[row]
        spun = lost.sum(axis=0)
        self.spins += spun
        self.staked += s.stake * spun
        if ended_all is not None and self.weights is not None and self.ends is not None:
            add_ends(self.ends, self.refs[None, :] - deficits[:, None], ended_all * self.weights[None, :])
        self.deepest[seen.any(axis=0)] = k
        self.states += seen.sum(axis=0)
        self.met.update((k, d) for d, hit in zip(ds, seen[:, 0], strict=True) if hit)
        coming: dict[int, Floats] = {}
        if s.p_loss > 0:
            for i, d in enumerate(ds):
                if d <= top and lost[i].any():
                    key = d + s.stake
                    coming[key] = coming.get(key, 0) + s.p_loss * lost[i]
        return coming

    def _moves(self, nodes: _Nodes) -> _Moves:
        """Wins that stay in the progression, as a matrix on the nodes; wins that restart."""
        s, index, m = nodes.step, nodes.index, len(nodes.deficits)
        rows, cols, vals = [], [], []
        restart_keys: dict[int, int] = {}
        r_rows, r_cols, r_vals = [], [], []
        for i, d in enumerate(nodes.deficits):
            if d > nodes.top:
                continue
            for net, p in ((s.dozen_net, P_TWO_DOZENS), (s.covered_net, s.p_covered)):
                if p == 0:
                    continue
                e = d + net
                if self.chain.stays(e):
                    rows.append(index[e])
                    cols.append(i)
                    vals.append(p)
                else:  # below the ten-unit window, or at the reference: a restart
                    r_rows.append(restart_keys.setdefault(e, len(restart_keys)))
                    r_cols.append(i)
                    r_vals.append(p)
        stay = sparse.csr_matrix((vals, (rows, cols)), shape=(m, m))
        leave = sparse.csr_matrix((r_vals, (r_rows, r_cols)), shape=(len(restart_keys), m))
        # Exactly ten units below: a node in some columns, a restart in the others.
        r10 = self.chain.ten_units_cents
        ten = index.get(r10) if r10 > 0 else None
        ten_row = -1
        if ten is not None:
            ten_row = restart_keys.setdefault(r10, len(restart_keys))
            leave.resize((len(restart_keys), m))
        stay_by_node = stay.tocsc()
        leave_by_node = leave.tocsc()
        stay_by_node.sum_duplicates()
        leave_by_node.sum_duplicates()
        return _Moves(stay_by_node, leave_by_node, restart_keys, ten, ten_row)

    def _sweep(
        self,
        nodes: _Nodes,
        moves: _Moves,
        entry: dict[int, Floats],
        restarted: Floats,
        lost: Floats,
        seen: Bools,
        ended_all: Floats | None,
    ) -> None:
        """Every win lowers the deficit: one sweep from the deepest node up plays the step out,
        each node once, with all the mass that will ever reach it."""
        index, ten = nodes.index, moves.ten
        stay, leave = moves.stay, moves.leave
        m = len(nodes.deficits)
        entered_ten = entry.get(self.chain.ten_units_cents, 0.0) if ten is not None else 0.0
        got = np.zeros((m, self.refs.shape[0]))  # all the mass that reaches each node
        for d, mass in entry.items():
            got[index[d]] += mass
        staked = nodes.alive.astype(float)
        for i in range(m - 1, -1, -1):
            if i == ten:  # only what a win brings there splits, not what entered there
                split = np.where(self.eq, got[i] - entered_ten, 0.0)
                restarted[moves.ten_row] += split
                got[i] -= split
            if not got[i].any():
                continue
            spinning = lost[i]
            np.multiply(got[i], staked[i], out=spinning)
            a, b = stay.indptr[i], stay.indptr[i + 1]
            if b > a:
                got[stay.indices[a:b]] += stay.data[a:b, None] * spinning
            a, b = leave.indptr[i], leave.indptr[i + 1]
            if b > a:
                restarted[leave.indices[a:b]] += leave.data[a:b, None] * spinning
        ended = got - lost
        deficits = np.array(nodes.deficits, dtype=np.int64)
        self.stop_mass += ended.sum(axis=0)
        self.stop_final += (ended * (self.refs[None, :] - deficits[:, None])).sum(axis=0)
        if ended_all is not None:
            ended_all += ended
        seen |= lost > 0

    def _passes(
        self,
        nodes: _Nodes,
        moves: _Moves,
        entry: dict[int, Floats],
        restarted: Floats,
        lost: Floats,
        seen: Bools,
        ended_all: Floats | None,
    ) -> None:
        """The step played pass by pass (a win can deepen the deficit), with the pending mass of
        the nodes `on` only: a pass reaches a few of them."""
        index, ten = nodes.index, moves.ten
        deficits = np.array(nodes.deficits, dtype=np.int64)
        on = np.array(sorted(index[d] for d in entry), dtype=np.int64)
        pending = np.zeros((on.shape[0], self.refs.shape[0]))
        for d, mass in entry.items():
            pending[int(np.searchsorted(on, index[d]))] += mass
        while True:
            spinning = np.where(nodes.alive[on], pending, 0.0)
            ended = pending - spinning
            self.stop_mass += ended.sum(axis=0)
            self.stop_final += (ended * (self.refs[None, :] - deficits[on, None])).sum(axis=0)
            if ended_all is not None:
                ended_all[on] += ended
            lost[on] += spinning
            seen[on] |= spinning > 0
            if moves.leave.shape[0]:
                restarted += moves.leave[:, on] @ spinning
            step_moves = moves.stay[:, on].tocsr()
            on = np.flatnonzero(np.diff(step_moves.indptr))
            pending = step_moves[on] @ spinning
            at = int(np.searchsorted(on, ten)) if ten is not None else on.shape[0]
            if at < on.shape[0] and on[at] == ten:
                split = np.where(self.eq, pending[at], 0.0)
                restarted[moves.ten_row] += split
                pending[at] -= split
            left = pending.sum(axis=0)
            if not left.any():
                break
            if left.max() < LEFTOVER:
                self.leftover = max(self.leftover, float(left.max()))
                break

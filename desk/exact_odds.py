"""The exact chance that a simulated run reaches its goal, with its expected spins and final balance.

A simulated run (run_model.py) is a finite Markov chain. Its state is the balance, the reference
balance of the progression, the step and the stake; the covered numbers are always losing numbers
of the current progression (third dozen or zero), min(step - 1, 8) of them, so each spin has three
outcomes: a dozen hit (24/37), a covered number (k/37) and a loss ((13 - k)/37).

The chain is solved in two layers:
- A progression, from a restart at a balance b to the next restart or to the end of the run, is
  played out for every b at once (one column per b): the mass of each (step, deficit) node, where
  the deficit is how far the balance lies below b. It gives, per b, where the next restart lands,
  the chance that the run ends inside the progression, the spins it takes and the final balance.
- The restarts then form a walk on the balances; its absorption probabilities, expected spins and
  expected final balances come from one sparse LU factorisation (scipy).

Amounts are integer cents. Every amount the run computes is computed here with the run's own
arithmetic (the same `round(x, 2)`, the same operands, ints staying ints) and then read as cents;
the limit tests become cent thresholds found by the run's own comparisons. Between two amounts that
are already whole cents, the run's `round(a - b, 2)` and `round(a + b, 2)` are the cents' own sum:
the float error is far below half a cent as long as amounts stay below 10**12, which is checked.
The one comparison of unrounded amounts that can tip on a float error, `reference - round(10 x
base unit, 2) <= balance` with the balance exactly ten units below, is made per reference balance
with the run's own float operations.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

import numpy as np
from scipy import sparse
from scipy.sparse import csgraph
from scipy.sparse.linalg import splu

from desk.money import money as format_money
from desk.run_model import check_base_unit
from desk.twins import amount_per_dozen, bet_amount_per_step, profit_on_step

STATE_CAP = 20_000_000  # (progression node, restart balance) pairs; beyond this the solve takes too long
AMOUNT_CAP = 10**12  # beyond this a float no longer holds every cent of an amount with room to spare
LEFTOVER = 1e-17  # a progression is played out until less than this mass is left in it
TOLERANCE = 1e-12  # the largest residual of the linear solve (and leftover mass) that is accepted
COLUMNS = 2048  # restart balances played out at once
TABLES_ENDS_FLOOR = 1e-15  # the least chance of a final balance that the deep tables report
NEVER = 2**62  # the balance a step needs when the table's dozen limit bars it: none has it

P_DOZEN = 24 / 37


class OutOfReach(Exception):
    """The exact figure cannot be computed for these settings; the message says why."""


@dataclass(frozen=True)
class Odds:
    """What the chain gives for one setting."""

    probability: float  # chance that the run ends with the goal reached
    expected_spins: float
    expected_final_balance: float  # in money
    initial_balance: Any  # the run's rounded bankroll
    states: int | None  # states of the chain at which the run spins, reachable from the start (None: not counted)
    restart_balances: int  # unknowns of the linear system
    residual: float  # largest residual of the solve, leftover mass included
    final_balances: tuple[tuple[Any, float], ...] | None = None  # (final balance, chance), lowest first

    @property
    def failed_mean_loss(self) -> float | None:
        """What a run that misses the goal loses on average (positive: a loss), or None."""
        if not self.final_balances:
            return None
        missed = [(b, p) for b, p in self.final_balances if b < self.initial_balance + self.goal_amount]
        mass = sum(p for _, p in missed)
        if mass <= 0:
            return None
        return self.initial_balance - sum(b * p for b, p in missed) / mass

    @property
    def worst_final_balance(self) -> Any:
        """The lowest balance a run can end with."""
        return None if not self.final_balances else self.final_balances[0][0]

    goal_amount: Any = 0  # the run's rounded goal
    deepest_step: int = 0  # the deepest step of the progression at which a run can spin

    @property
    def percent(self) -> float:
        return 100 * self.probability

    @property
    def expected_profit(self) -> float:
        return self.expected_final_balance - self.initial_balance


class _Money:
    """Cents and the run's own values: ints when the run's balance is an int, else floats."""

    def __init__(self, integer: bool) -> None:
        self.integer = integer

    def value(self, cents: int) -> Any:
        return cents // 100 if self.integer else cents / 100

    def cents(self, amount: Any) -> int:
        if isinstance(amount, int):
            return 100 * int(amount)
        c = round(amount * 100)
        if c / 100 != amount:
            raise OutOfReach(f"the amount {amount!r} is not a whole number of cents")
        return c

    def threshold(self, limit: Any) -> int:
        """The fewest cents whose balance passes `balance >= limit`, by the run's own comparison."""
        c = math.ceil(Fraction(limit) * 100)
        while self.value(c - 1) >= limit:
            c -= 1
        while not self.value(c) >= limit:
            c += 1
        return c


@dataclass
class _Step:
    stake: int  # cents laid
    dozen_net: int  # deficit change on a dozen hit (stake - return), cents
    covered_net: int  # deficit change on a covered number, cents
    pay: int  # the fewest cents of balance that may stake this step
    covered: int  # covered numbers at this step

    @property
    def p_covered(self) -> float:
        return self.covered / 37

    @property
    def p_loss(self) -> float:
        return (13 - self.covered) / 37


@dataclass
class _Played:
    """A batch of progressions played out, one column per reference balance."""

    restarts: dict[int, np.ndarray]  # deficit at the restart -> mass per column
    stop_mass: np.ndarray  # the run ends inside the progression
    stop_final: np.ndarray  # mass times the final balance in cents
    spins: np.ndarray
    states: np.ndarray  # spinning nodes that receive mass, per column
    leftover: float
    nodes: set[tuple[int, int]]  # the first column's spinning (step, deficit) nodes
    deepest: np.ndarray  # per column, the deepest step at which a run spins


class _Chain:
    def __init__(self, base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any, dozen_limit: Any = None) -> None:
        for name, x in (
            ("base_unit", base_unit),
            ("initial_balance", initial_balance),
            ("goal", goal),
            ("max_loss", max_loss),
        ):
            if type(x) not in (int, float, bool):
                raise TypeError(f"{name} must be an int or a float, got {type(x).__name__}")
            if not math.isfinite(x):
                raise ValueError(f"{name} must be finite, got {x!r}")
        if dozen_limit is not None and (type(dozen_limit) not in (int, float) or dozen_limit != dozen_limit):
            raise TypeError(f"dozen_limit must be an int or a float, got {dozen_limit!r}")
        check_base_unit(base_unit)
        # The live run stakes each step's own rounded stake and stops before a step whose stake per
        # dozen passes the table's dozen limit; the simulated run knows no limit and doubles.
        self.dozen_limit = dozen_limit
        self.live = dozen_limit is not None
        # The run's own settings and amounts.
        self.bu = base_unit
        self.ib = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.ml = round(max_loss, 2)
        self.floor = self.ib - self.ml
        self.target = self.ib + self.goal
        for amount in (self.ib, self.goal, self.ml, self.floor, self.target, base_unit):
            if abs(amount) > AMOUNT_CAP:
                raise OutOfReach(f"amounts beyond {AMOUNT_CAP:.0e} are too large to follow cent by cent")
        self.money = _Money(isinstance(self.ib, int) and isinstance(base_unit, int))
        self.c_ib = self.money.cents(self.ib)
        self.c_goal = self.money.threshold(self.target)  # balance < target  <=>  cents < c_goal
        self.r10 = round(10 * base_unit, 2)
        self.c_r10 = self.money.cents(self.r10)
        self.steps: list[_Step] = []
        self._stake_values: list[Any] = []
        self._laid_values: list[Any] = []

    # -- the stake table in cents ------------------------------------------------------------------

    def step(self, k: int) -> _Step:
        while len(self.steps) < k:
            n = len(self.steps) + 1
            if n == 1:
                stake = round(20 * self.bu, 2)
            elif n <= 9:
                stake = round(bet_amount_per_step(n) * self.bu, 2)
            else:
                # The doubled stake; the live run doubles the stake it laid, the step's own.
                stake = round(2 * (self._laid_values[-1] if self.live else self._stake_values[-1]), 2)
            # The live run tests the loss limit against that stake, but lays the step's own.
            laid = round(bet_amount_per_step(n) * self.bu, 2) if self.live else stake
            if max(abs(stake), abs(laid)) > 4 * AMOUNT_CAP:
                raise OutOfReach("the stakes grow beyond the amounts that can be followed cent by cent")
            if stake != laid and self.floor + min(stake, laid) < self.target:
                # The live run tests a step's first spin against the doubled stake and its repeats
                # against the one it laid: two tests per step, which this chain does not follow.
                raise OutOfReach(
                    f"the live run tests step {n}'s stake against {stake!r} at its first spin and {laid!r} after "
                    "a win that keeps the step"
                )
            covered = n - 1 if n <= 9 else 8
            dozen = round(self.bu * profit_on_step(1, 1, 2, [], n), 2)
            straight = round(self.bu * profit_on_step(25, 1, 2, [25], n), 2)
            c_stake = self.money.cents(laid)
            self._stake_values.append(stake)
            self._laid_values.append(laid)
            self.steps.append(
                _Step(
                    stake=c_stake,
                    dozen_net=c_stake - self.money.cents(dozen),
                    covered_net=c_stake - self.money.cents(straight),
                    pay=self.money.threshold(self.floor + stake) if self.allowed(n) else NEVER,
                    covered=covered,
                )
            )
        return self.steps[k - 1]

    def allowed(self, n: int) -> bool:
        """Whether the table's dozen limit lets the run stake step n, by the live run's test."""
        return not self.live or round(amount_per_dozen(n) * self.bu, 2) <= self.dozen_limit

    def restart_on_ten_units(self, refs: np.ndarray) -> np.ndarray:
        """Per reference balance (cents): whether `ref - round(10 * base_unit, 2) <= balance` holds
        for a balance exactly ten units (round(10 * base_unit, 2)) below it, by the run's floats."""
        if self.money.integer or self.c_r10 == 0:
            return np.ones(refs.shape, dtype=bool)
        return (refs / 100.0 - float(self.r10)) <= ((refs - self.c_r10) / 100.0)

    # -- the progression's nodes -------------------------------------------------------------------

    def stays(self, deficit: int) -> bool:
        """Whether a win that leaves this deficit keeps the progression going (in some columns:
        exactly ten units below, the columns differ)."""
        return deficit > self.c_r10 or (deficit == self.c_r10 and deficit > 0)

    def nodes(self, k: int, entries: Iterable[int], top: int, limit: int | None = None) -> list[int]:
        """Deficits reachable at step k from `entries` by wins that do not restart, up to `top`
        (beyond it no column can stake the step: such a node only ends runs); the search stops
        once it has found more than `limit`."""
        s = self.step(k)
        seen = set(entries)
        todo = [d for d in seen if d <= top]
        while todo and (limit is None or len(seen) <= limit):
            d = todo.pop()
            for net, p in ((s.dozen_net, P_DOZEN), (s.covered_net, s.p_covered)):
                e = d + net
                if p > 0 and self.stays(e) and e not in seen:
                    seen.add(e)
                    if e <= top:
                        todo.append(e)
        return sorted(seen)

    def play(
        self,
        refs: np.ndarray,
        roots: dict[tuple[int, int], np.ndarray],
        weights: np.ndarray | None = None,
        ends: dict[int, float] | None = None,
    ) -> _Played:
        """Plays out the progressions whose reference balances are `refs` (cents), starting with
        mass `roots[(step, deficit)]` per column. With `weights` (one per column), `ends` receives
        the weighted mass of each final balance (cents) at which a run ends inside them."""
        n = refs.shape[0]
        eq = self.restart_on_ten_units(refs)
        restarts: dict[int, np.ndarray] = {}
        stop_mass = np.zeros(n)
        stop_final = np.zeros(n)
        spins = np.zeros(n)
        states = np.zeros(n, dtype=np.int64)
        deepest = np.zeros(n, dtype=np.int64)
        leftover = 0.0
        met: set[tuple[int, int]] = set()
        top_ref = int(refs.max())
        entry: dict[int, np.ndarray] = {}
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
            s = self.step(k)
            top = top_ref - s.pay  # deficits above it cannot stake step k in any column
            if all(d > top for d in entry):  # no column stakes step k: every run entering it ends
                for d, mass in entry.items():
                    stop_mass += mass
                    stop_final += mass * (refs - d)
                    if ends is not None and weights is not None:
                        _gather(ends, refs - d, mass * weights)
                entry = {}
                continue
            ds = self.nodes(k, entry, top)
            index = {d: i for i, d in enumerate(ds)}
            m = len(ds)
            deficits = np.array(ds, dtype=np.int64)
            alive = (refs[None, :] - deficits[:, None]) >= s.pay
            # Wins that stay in the progression, as a matrix on the nodes; wins that restart.
            rows, cols, vals = [], [], []
            restart_keys: dict[int, int] = {}
            r_rows, r_cols, r_vals = [], [], []
            for i, d in enumerate(ds):
                if d > top:
                    continue
                for net, p in ((s.dozen_net, P_DOZEN), (s.covered_net, s.p_covered)):
                    if p == 0:
                        continue
                    e = d + net
                    if self.stays(e):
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
            ten = index.get(self.c_r10) if self.c_r10 > 0 else None
            if ten is not None:
                ten_row = restart_keys.setdefault(self.c_r10, len(restart_keys))
                leave.resize((len(restart_keys), m))
            restarted = np.zeros((len(restart_keys), n))
            lost = np.zeros((m, n))  # spinning mass per node, summed over the passes
            seen = np.zeros((m, n), dtype=bool)
            ended_all = np.zeros((m, n)) if ends is not None and weights is not None else None
            stay_by_node = stay.tocsc()
            leave_by_node = leave.tocsc()
            stay_by_node.sum_duplicates()
            leave_by_node.sum_duplicates()
            if s.dozen_net < 0 and s.covered_net < 0:
                # Every win lowers the deficit: one sweep from the deepest node up plays the step
                # out, each node once, with all the mass that will ever reach it.
                entered_ten = entry.get(self.c_r10, 0.0) if ten is not None else 0.0
                got = np.zeros((m, n))  # all the mass that reaches each node
                for d, mass in entry.items():
                    got[index[d]] += mass
                staked = alive.astype(float)
                for i in range(m - 1, -1, -1):
                    if i == ten:  # only what a win brings there splits, not what entered there
                        split = np.where(eq, got[i] - entered_ten, 0.0)
                        restarted[ten_row] += split
                        got[i] -= split
                    if not got[i].any():
                        continue
                    spinning = lost[i]
                    np.multiply(got[i], staked[i], out=spinning)
                    a, b = stay_by_node.indptr[i], stay_by_node.indptr[i + 1]
                    if b > a:
                        got[stay_by_node.indices[a:b]] += stay_by_node.data[a:b, None] * spinning
                    a, b = leave_by_node.indptr[i], leave_by_node.indptr[i + 1]
                    if b > a:
                        restarted[leave_by_node.indices[a:b]] += leave_by_node.data[a:b, None] * spinning
                ended = got - lost
                stop_mass += ended.sum(axis=0)
                stop_final += (ended * (refs[None, :] - deficits[:, None])).sum(axis=0)
                if ended_all is not None:
                    ended_all += ended
                seen |= lost > 0
            else:
                # The pending mass on the nodes `on` only: a pass reaches a few of them.
                on = np.array(sorted(index[d] for d in entry), dtype=np.int64)
                pending = np.zeros((on.shape[0], n))
                for d, mass in entry.items():
                    pending[int(np.searchsorted(on, index[d]))] += mass
                while True:
                    spinning = np.where(alive[on], pending, 0.0)
                    ended = pending - spinning
                    stop_mass += ended.sum(axis=0)
                    stop_final += (ended * (refs[None, :] - deficits[on, None])).sum(axis=0)
                    if ended_all is not None:
                        ended_all[on] += ended
                    lost[on] += spinning
                    seen[on] |= spinning > 0
                    if leave.shape[0]:
                        restarted += leave_by_node[:, on] @ spinning
                    moves = stay_by_node[:, on].tocsr()
                    on = np.flatnonzero(np.diff(moves.indptr))
                    pending = moves[on] @ spinning
                    at = int(np.searchsorted(on, ten)) if ten is not None else on.shape[0]
                    if at < on.shape[0] and on[at] == ten:
                        split = np.where(eq, pending[at], 0.0)
                        restarted[ten_row] += split
                        pending[at] -= split
                    left = pending.sum(axis=0)
                    if not left.any():
                        break
                    if left.max() < LEFTOVER:
                        leftover = max(leftover, float(left.max()))
                        break
            for key, row in restart_keys.items():
                restarts[key] = restarts.get(key, 0) + restarted[row]
            spins += lost.sum(axis=0)
            if ended_all is not None and weights is not None and ends is not None:
                _gather(ends, refs[None, :] - deficits[:, None], ended_all * weights[None, :])
            deepest[seen.any(axis=0)] = k
            states += seen.sum(axis=0)
            met.update((k, d) for d, hit in zip(ds, seen[:, 0], strict=True) if hit)
            entry = {}
            if s.p_loss > 0:
                for i, d in enumerate(ds):
                    if d <= top and lost[i].any():
                        key = d + s.stake
                        entry[key] = entry.get(key, 0) + s.p_loss * lost[i]
        return _Played(restarts, stop_mass, stop_final, spins, states, leftover, met, deepest)


def walk_rows(
    chain: _Chain,
    j: np.ndarray,
    lo: int,
    grid: int,
    entries: tuple[list[np.ndarray], list[np.ndarray], list[np.ndarray]],
    rhs: np.ndarray,
) -> _Played:
    """Plays out the progressions of the restart balances with walk indices `j` and adds their rows
    to the walk: restarts on a restart balance to `entries` (rows, columns, masses), the rest (the
    goal reached, no stake left), the spins and what ends inside a progression to `rhs` (reach the
    goal, spins, final balance in cents)."""
    pay1 = chain.step(1).pay
    refs = lo + grid * j.astype(np.int64)
    played = chain.play(refs, {(1, 0): np.ones(refs.shape[0])})
    rhs[j, 1] = played.spins
    rhs[j, 2] = played.stop_final
    rows, cols, vals = entries
    for deficit, mass in played.restarts.items():
        to = refs - deficit
        inside = (to >= pay1) & (to < chain.c_goal) & (mass > 0)
        rows.append(j[inside])
        cols.append((to[inside] - lo) // grid)
        vals.append(mass[inside])
        out = ~inside
        rhs[j[out], 0] += np.where(to[out] >= chain.c_goal, mass[out], 0.0)
        rhs[j[out], 2] += mass[out] * to[out]
    return played


def exact_odds(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    *,
    state_cap: int = STATE_CAP,
    dozen_limit: Any = None,
    final_balances: bool = False,
    method: str = "auto",
    announce: Callable[[str], None] | None = None,
) -> Odds:
    """The exact chance that `Zorvex_Simulator(base_unit, initial_balance, goal, max_loss)` answers
    "yes" on a fair single-zero wheel, with the expected spins and final balance of the run.

    With `dozen_limit`, the chance of the live run instead: it stakes each step's own rounded stake
    and ends ("Table Limit") before a step whose stake per dozen passes the table's dozen limit.
    With `final_balances`, the chance of every final balance too (the walk solved once more, for
    the expected visits of each restart balance, and its progressions played out again).

    `method` "walk" plays every restart balance's progression out (up to `state_cap` states);
    "scaled" solves the walk through the deep tables of exact_scale.py, which reach settings far
    beyond it, count no states, and leave out of the final balances those whose chance is below
    TABLES_ENDS_FLOOR; "auto" takes the first when it is within `state_cap`, else the second.

    `announce`, when given, hears what is about to be solved when that takes seconds (the tables).

    Raises OutOfReach when the chain is out of reach of the method or its amounts too large, and
    ValueError for a base unit that the run refuses.

    The main job and the advisor ask for the same setting more than once (the rated chance, the
    live chance when the dozen limit cannot bite, the proposed base unit): the last few answers are
    kept, keyed by the arguments' types as well as their values, since an int and a float of one
    value are different runs."""
    if method not in ("auto", "walk", "scaled"):
        raise ValueError(f"method must be 'auto', 'walk' or 'scaled', got {method!r}")
    key = tuple(
        (type(x), repr(x)) for x in (base_unit, initial_balance, goal, max_loss, dozen_limit, state_cap, method)
    )
    for wanted in ((key, True), (key, False)) if not final_balances else ((key, True),):
        if wanted in _SOLVED:
            answer = _SOLVED[wanted]
            if isinstance(answer, OutOfReach):
                raise OutOfReach(*answer.args)
            return answer
    try:
        answer = _solve(
            base_unit, initial_balance, goal, max_loss, state_cap, dozen_limit, final_balances, method, announce
        )
    except OutOfReach as why:
        answer = why
    if len(_SOLVED) >= SOLVED_KEPT:
        del _SOLVED[next(iter(_SOLVED))]
    _SOLVED[(key, final_balances)] = answer
    if isinstance(answer, OutOfReach):
        raise OutOfReach(*answer.args)
    return answer


SOLVED_KEPT = 16
_SOLVED: dict[tuple[Any, bool], Any] = {}


def _solve(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    state_cap: int,
    dozen_limit: Any,
    final_balances: bool,
    method: str,
    announce: Callable[[str], None] | None = None,
) -> Odds:
    chain = _Chain(base_unit, initial_balance, goal, max_loss, dozen_limit)
    money, ib = chain.money, chain.ib
    # The simulated run's first stake is not rounded; the live run's is the step's own.
    first = round(20 * base_unit, 2) if chain.live else 20 * base_unit
    if not (ib >= chain.floor + first and ib < chain.target and chain.allowed(1)):
        won = ib >= chain.target
        ends = ((ib, 1.0),) if final_balances else None
        return Odds(float(won), 0.0, float(ib), ib, 0, 0, 0.0, ends, chain.goal, 0)
    # The first spin, with the run's own arithmetic: a dozen hit restarts, a loss goes to step 2.
    placed = round(ib - first, 2)
    hit = round(placed + round(base_unit * profit_on_step(1, 1, 2, [], 1), 2), 2)
    if not (hit >= ib or ib - chain.r10 <= hit <= ib):
        raise OutOfReach("a dozen hit on the first spin does not restart the progression")
    c_hit = money.cents(hit)
    d0 = chain.c_ib - money.cents(placed)

    # The walk on restart balances: every amount is a multiple of one grid step of cents. The
    # stake table goes as deep as the highest restart balance can stake.
    pay1 = chain.step(1).pay
    k = 1
    while chain.step(k).pay < chain.c_goal:
        k += 1
    amounts = [chain.c_ib - c_hit, d0]
    for s in chain.steps:
        amounts += [s.stake, s.dozen_net, s.covered_net]
    grid = math.gcd(*amounts) or 1
    lo = chain.c_ib + math.ceil((pay1 - chain.c_ib) / grid) * grid
    hi = chain.c_ib + math.floor((chain.c_goal - 1 - chain.c_ib) / grid) * grid
    size = max(0, (hi - lo) // grid + 1)
    hint = "a larger base unit or a smaller goal or loss limit brings it within reach"
    too_large = None
    if size > state_cap:
        too_large = f"the chain is too large: {size:,} restart balances, beyond the {state_cap:,} states solved here"
    else:
        nodes = _node_count(chain, max(hi, chain.c_ib), state_cap // max(size, 1) + 1)
        if max(size, 1) * nodes > state_cap:
            too_large = (
                f"the chain is too large: {size:,} restart balances times {nodes:,} or more states per "
                f"progression, beyond the {state_cap:,} states solved here"
            )
    use_tables = method == "scaled" or (method == "auto" and too_large is not None and size)
    if too_large is not None and not use_tables:
        raise OutOfReach(f"{too_large}; {hint}")
    if use_tables:  # the cheap refusals first, before any progression is played out
        _tables(chain, lo, grid, size, None, False, too_large, hint, check_only=True)
        if announce is not None:
            limit = "" if dozen_limit is None else f" with a dozen limit of {format_money(dozen_limit)}"
            announce(f"the exact odds of base unit {base_unit}{limit} over {size:,} restart balances")

    def transient(c: int) -> bool:
        return pay1 <= c < chain.c_goal

    # The first progression's reference is the bankroll, an int in a run whose balance is a float
    # when the base unit is one: `ib - r10` then converts ib exactly, as restart_on_ten_units does.
    p_loss = 13 / 37
    ends: dict[int, float] | None = {} if final_balances else None
    # Where the run's first spin stakes and wins what a restart at the bankroll's first spin does,
    # the run is a restart at the bankroll: the tables need not play its first progression out.
    as_restart = (
        use_tables
        and d0 == chain.step(1).stake
        and c_hit == chain.c_ib - chain.step(1).dozen_net
        and transient(chain.c_ib)  # lo is a whole number of grid steps from the bankroll
    )
    first_progression = None
    if not as_restart:
        first_progression = chain.play(
            np.array([chain.c_ib], dtype=np.int64), {(2, d0): np.ones(1)}, np.full(1, p_loss), ends
        )
    if use_tables:
        landed: dict[int, float] = {}  # the landings outside the walk
        if first_progression is None:
            source = np.zeros(size)
            source[(chain.c_ib - lo) // grid] = 1.0
        else:
            source = _first_landings(chain, landed, (c_hit, P_DOZEN), first_progression, lo, grid, size)
        scaled = _tables(chain, lo, grid, size, source, ends is not None, too_large, hint)
        if ends is not None:
            for c, p in landed.items():
                ends[c] = ends.get(c, 0.0) + p
        if ends is not None and scaled.ends is not None:
            for c, p in scaled.ends.items():
                ends[c] = ends.get(c, 0.0) + p
            # The FFT leaves masses of order 1e-20 where none can be: ends below this are left out.
            ends = {c: p for c, p in ends.items() if p >= TABLES_ENDS_FLOOR}
        return _scaled_odds(chain, scaled, first_progression, landed, ends)
    assert first_progression is not None  # the walk plays it out

    rows: list[np.ndarray] = []
    cols: list[np.ndarray] = []
    vals: list[np.ndarray] = []
    rhs = np.zeros((size, 3))  # reach the goal, spins, final balance (cents)
    states = np.zeros(size, dtype=np.int64)
    deepest = np.zeros(size, dtype=np.int64)
    leftover = first_progression.leftover
    for start in range(0, size, COLUMNS):
        j = np.arange(start, min(size, start + COLUMNS))
        played = walk_rows(chain, j, lo, grid, (rows, cols, vals), rhs)
        leftover = max(leftover, played.leftover)
        states[j] = played.states
        deepest[j] = played.deepest
    if size:
        walk = sparse.csr_matrix(
            (np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(size, size)
        )
        system = (sparse.identity(size, format="csc") - walk).tocsc()
        solution = splu(system).solve(rhs)
        residual = np.abs(system @ solution - rhs).max(axis=0) / np.maximum(1.0, np.abs(rhs).max(axis=0))
        residual_max = float(residual.max())
    else:
        walk = sparse.csr_matrix((0, 0))
        solution = np.zeros((0, 3))
        residual_max = 0.0
    spins_bound = float(solution[:, 1].max()) if size else 0.0
    residual_max = max(residual_max, leftover * (1 + spins_bound))  # dropped mass, once per progression
    if residual_max > TOLERANCE:
        raise OutOfReach(f"the solve did not reach its tolerance (residual {residual_max:.1e})")

    def at(c: int) -> tuple[float, float, float]:
        """Reach, spins and final cents after a restart at c cents."""
        if transient(c):
            return tuple(solution[(c - lo) // grid])  # type: ignore[return-value]
        return (float(c >= chain.c_goal), 0.0, float(c))

    reach_hit, spins_hit, final_hit = at(c_hit)
    reach = P_DOZEN * reach_hit
    spins = 1 + P_DOZEN * spins_hit + p_loss * float(first_progression.spins[0])
    final = P_DOZEN * final_hit + p_loss * float(first_progression.stop_final[0])
    sources = [c_hit] if transient(c_hit) else []
    for deficit, mass in first_progression.restarts.items():
        r, t, f = at(chain.c_ib - deficit)
        w = p_loss * float(mass[0])
        reach += w * r
        spins += w * t
        final += w * f
        if w > 0 and transient(chain.c_ib - deficit):
            sources.append(chain.c_ib - deficit)
    if ends is not None:
        _final_balances(chain, ends, (c_hit, P_DOZEN), first_progression, lo, grid, size, system if size else None)
    reached = _reachable(walk, [(c - lo) // grid for c in sources])
    met = int(states[reached].sum())
    deepest_step = max(int(first_progression.deepest[0]), int(deepest[reached].max()) if reached.size else 1)
    # The first progression and a restart at the bankroll itself share their later states.
    home = (chain.c_ib - lo) // grid if transient(chain.c_ib) and (chain.c_ib - lo) % grid == 0 else -1
    shared: set[tuple[int, int]] = set()
    if home >= 0 and home in set(reached.tolist()):
        shared = chain.play(np.array([chain.c_ib], dtype=np.int64), {(1, 0): np.ones(1)}).nodes
    same_start = first == round(20 * base_unit, 2)  # an int and a float of one value play alike
    met += (0 if same_start and (1, 0) in shared else 1) + len(first_progression.nodes - shared)
    return Odds(
        probability=min(1.0, max(0.0, reach)),
        expected_spins=spins,
        expected_final_balance=final / 100,
        initial_balance=ib,
        states=met,
        restart_balances=size,
        residual=residual_max,
        final_balances=None if ends is None else tuple((money.value(c), p) for c, p in sorted(ends.items()) if p > 0),
        goal_amount=chain.goal,
        deepest_step=deepest_step,
    )


def _tables(
    chain: _Chain,
    lo: int,
    grid: int,
    size: int,
    source: Any,
    final_balances: bool,
    too_large: str | None,
    hint: str,
    check_only: bool = False,
) -> Any:
    """exact_scale.scaled_walk, its refusals worded for the player."""
    from desk.exact_scale import DoesNotApply, scaled_walk

    try:
        return scaled_walk(chain, lo, grid, size, COLUMNS, OutOfReach, source, final_balances, check_only)
    except OutOfReach as why:
        raise OutOfReach(f"{why}; {hint}") from None
    except DoesNotApply as why:
        raise OutOfReach(f"{too_large or 'the deep tables do not apply'} ({why}); {hint}") from None


def _scaled_odds(
    chain: _Chain, scaled: Any, first_progression: _Played | None, landed: dict[int, float], ends: Any
) -> Odds:
    """The odds from the walk solved through the deep tables, the first spin and progression, and
    the first landings outside the walk (`landed`: the goal reached, or no stake left)."""
    residual = scaled.residual
    total = scaled.totals.copy()
    deepest = scaled.deepest
    if first_progression is not None:  # else the source is the bankroll itself
        residual = max(residual, first_progression.leftover * (1 + scaled.spins_bound))
        p_loss = 13 / 37
        total += np.array([0.0, 1 + p_loss * float(first_progression.spins[0]), 0.0])
        total[2] += p_loss * float(first_progression.stop_final[0])
        deepest = max(deepest, int(first_progression.deepest[0]))
    if residual > TOLERANCE:
        raise OutOfReach(f"the solve did not reach its tolerance (residual {residual:.1e})")
    for c, w in landed.items():
        total += w * np.array([float(c >= chain.c_goal), 0.0, float(c)])
    return Odds(
        probability=min(1.0, max(0.0, float(total[0]))),
        expected_spins=float(total[1]),
        expected_final_balance=float(total[2]) / 100,
        initial_balance=chain.ib,
        states=None,
        restart_balances=scaled.restart_balances,
        residual=residual,
        final_balances=None
        if ends is None
        else tuple((chain.money.value(c), p) for c, p in sorted(ends.items()) if p > 0),
        goal_amount=chain.goal,
        deepest_step=deepest,
    )


def _first_landings(
    chain: _Chain,
    ends: dict[int, float],
    dozen_hit: tuple[int, float],
    first_progression: _Played,
    lo: int,
    grid: int,
    size: int,
) -> np.ndarray:
    """The mass of the run's first landing on each restart balance; landings outside the walk (the
    goal reached, or no stake left) go straight into `ends`."""
    p_loss = 13 / 37
    landings = [dozen_hit] + [
        (chain.c_ib - deficit, p_loss * float(mass[0])) for deficit, mass in first_progression.restarts.items()
    ]
    pay1 = chain.step(1).pay
    source = np.zeros(size)
    for c, w in landings:
        if pay1 <= c < chain.c_goal:
            source[(c - lo) // grid] += w
        elif w > 0:
            ends[c] = ends.get(c, 0.0) + w
    return source


def _final_balances(
    chain: _Chain,
    ends: dict[int, float],
    dozen_hit: tuple[int, float],
    first_progression: _Played,
    lo: int,
    grid: int,
    size: int,
    system: Any,
) -> None:
    """Completes `ends` (which holds what the first progression ends itself) with the chance of
    every final balance: the expected visits of the restart balances solve the transposed walk,
    and each restart balance's progression ends runs in proportion to them."""
    pay1 = chain.step(1).pay
    source = _first_landings(chain, ends, dozen_hit, first_progression, lo, grid, size)
    if not size:
        return
    visits = splu(system).solve(source, trans="T")
    for start in range(0, size, COLUMNS):
        j = np.arange(start, min(size, start + COLUMNS))
        refs = lo + grid * j.astype(np.int64)
        played = chain.play(refs, {(1, 0): np.ones(refs.shape[0])}, visits[j], ends)
        for deficit, mass in played.restarts.items():
            to = refs - deficit
            out = ((to < pay1) | (to >= chain.c_goal)) & (mass > 0)
            _gather(ends, to[out], visits[j][out] * mass[out])


def _gather(ends: dict[int, float], balances: np.ndarray, mass: np.ndarray) -> None:
    """Adds each positive mass to its balance's entry."""
    hit = mass > 0
    if not hit.any():
        return
    keys, inverse = np.unique(np.broadcast_to(balances, mass.shape)[hit], return_inverse=True)
    sums = np.bincount(inverse, weights=mass[hit])
    for key, value in zip(keys.tolist(), sums.tolist(), strict=True):
        ends[key] = ends.get(key, 0.0) + value


def _node_count(chain: _Chain, top_ref: int, budget: int) -> int:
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


def _reachable(walk: sparse.csr_matrix, sources: list[int]) -> np.ndarray:
    """The restart balances (grid indices) that the run can reach from its first progression."""
    size = walk.shape[0]
    if not sources:
        return np.zeros(0, dtype=np.int64)
    coo = walk.tocoo()
    rows = np.concatenate([coo.row, np.full(len(sources), size)])
    cols = np.concatenate([coo.col, np.array(sources)])
    graph = sparse.csr_matrix((np.ones(rows.shape[0]), (rows, cols)), shape=(size + 1, size + 1))
    order = csgraph.breadth_first_order(graph, size, directed=True, return_predecessors=False)
    return order[order < size]


def exact_line(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    currency: str = "",
    announce: Callable[[str], None] | None = None,
) -> str:
    """One line for a player: the exact chance with its expected spins and profit, or why it is out
    of reach."""
    try:
        odds = exact_odds(base_unit, initial_balance, goal, max_loss, announce=announce)
    except OutOfReach as why:
        return f"Exact chance: out of reach ({why}); the estimate alone stands"
    unit = f" {currency}" if currency else ""
    size = (
        f"{odds.states:,} states"
        if odds.states is not None
        else f"solved over {odds.restart_balances:,} restart balances"
    )
    return (
        f"Exact chance: {odds.percent:.2f} % reach the goal (the simulated run's Markov chain, {size}); "
        f"a run takes {odds.expected_spins:.1f} spins and makes {odds.expected_profit:+.2f}{unit} on average"
    )

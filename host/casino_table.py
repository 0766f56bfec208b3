"""A simulated casino roulette table: the state the host's automation reads and clicks on.

Every table runs rounds on the casino's one clock (`table_clock.TableClock`): a betting window
opens, stays open `window_seconds`, then the wheel spins for `spin_seconds`; when the ball lands
the result goes on the table's history, the bets are paid into the table's bankroll, the table is
cleared and the next window opens. Chips are laid on a ledger kept in integer cents; a chip laid
while no window is open, beyond the table's limits or beyond the bankroll is refused (and noted
in `refused`), as a real table ignores it.
"""

from __future__ import annotations

import random
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass, field
from decimal import Decimal, InvalidOperation

from table_clock import TableClock

# A bet target on the layout: ("dozen", 1..3) or ("number", 0..36).
Target = tuple[str, int]


def dozen_of(result: int) -> int:
    return (result - 1) // 12 + 1 if 1 <= result <= 36 else 0


def to_cents(amount: object) -> int:
    """An amount of money as whole cents; ValueError if it is not a whole number of cents."""
    try:
        value = Decimal(str(amount))
    except InvalidOperation:
        raise ValueError(f"not an amount of money: {amount!r}") from None
    cents = value * 100
    if not cents.is_finite() or cents != cents.to_integral_value():
        raise ValueError(f"not a whole number of cents: {amount!r}")
    return int(cents)


def to_money(cents: int) -> float:
    return float(Decimal(cents) / 100)


def money_text(amount: object) -> str:
    """An amount in plain decimals, as many as it has: no exponent, no padding zeros (1.0 is "1",
    1332.8 stays "1332.8")."""
    if isinstance(amount, int) and not isinstance(amount, bool):
        return str(amount)
    try:
        value = Decimal(repr(float(amount))) if isinstance(amount, float) else Decimal(str(amount))
    except (InvalidOperation, ValueError, TypeError):
        return str(amount)
    if not value.is_finite():
        return str(amount)
    text = format(value, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


@dataclass(frozen=True)
class Limits:
    """The table's limits, in its currency."""

    min_chip: Decimal = Decimal("0.1")
    straight_up: Decimal = Decimal("500")
    split: Decimal = Decimal("1000")
    street: Decimal = Decimal("1500")
    column: Decimal = Decimal("5000")
    dozen: Decimal = Decimal("5000")

    def as_list(self) -> list[float]:
        """As the host reports them: item 5 is the per-dozen limit."""
        return [float(v) for v in (self.min_chip, self.straight_up, self.split, self.street, self.column, self.dozen)]


@dataclass(frozen=True)
class SpinRecord:
    """One settled round: what lay on the table when betting closed, and the money after paying."""

    round: int
    result: int
    bets: dict[Target, int]  # cents
    bankroll: int  # cents, after the payout


@dataclass
class Refusal:
    at: float
    action: str
    reason: str


# A wheel picks the next result; it sees the table (its bets) when the ball is thrown.
Wheel = Callable[["Table"], int]


@dataclass
class Table:
    casino: str
    name: str
    currency: str = "USD"
    # Results read off the table, newest first.
    history: list[int] = field(default_factory=list)
    rng: random.Random = field(default_factory=random.Random)
    clock: TableClock = field(default_factory=TableClock)
    bankroll: int = 1_000_000  # cents
    limits: Limits = field(default_factory=Limits)
    wheel: Wheel | None = None
    window_seconds: float = 15.0
    spin_seconds: float = 10.0
    # can_I_bet answers true only while at least this much of the window is left to lay a bet.
    bet_lead_seconds: float = 8.0
    # What one look at the table (is_light, can_I_bet, bet_time_closed) costs the host.
    poll_seconds: float = 0.1
    light_seconds: float = 0.0
    muted: bool = False
    # Hears every round as it is settled (the player's tools show the run's progress with it).
    on_settled: Callable[[SpinRecord], None] | None = None

    def __post_init__(self) -> None:
        self.opened_at = self.clock.time()
        self.round = 0  # the round whose window is open now (or whose wheel is spinning)
        self.bets: dict[Target, int] = {}
        self.last_bet: dict[Target, int] = {}  # the latest settled bet, for the repeat control
        self.chip: int | None = None  # selected chip, cents
        # The round in which the player last tried to lay chips, laid or refused: its betting time
        # is the one that closes, as on a real table.
        self.tried_round: int | None = None
        self.log: list[SpinRecord] = []
        self.refused: list[Refusal] = []

    # -- the wheel and the rounds ------------------------------------------------------------

    def spin(self) -> int:
        """Throws the ball: the next result goes on the history."""
        result = self.wheel(self) if self.wheel is not None else self.rng.randrange(37)
        if not (isinstance(result, int) and 0 <= result <= 36):
            raise ValueError(f"the wheel gave {result!r}, not a pocket 0-36")
        self.history.insert(0, result)
        return result

    def result(self, i: int) -> int:
        """The i-th latest result, 1 being the latest."""
        if i < 1:
            raise IndexError(f"result index must be 1 or more, got {i}")
        while len(self.history) < i:  # a table always shows its past spins
            self.history.append(self.rng.randrange(37))
        return self.history[i - 1]

    def _window_start(self, k: int) -> float:
        return self.opened_at + k * (self.window_seconds + self.spin_seconds)

    def _window_end(self, k: int) -> float:
        return self._window_start(k) + self.window_seconds

    def catch_up(self) -> None:
        """Plays every round whose ball has landed by now."""
        while self.clock.time() >= self._window_start(self.round + 1):
            self._settle()

    def _settle(self) -> None:
        result = self.spin()
        for (kind, value), cents in self.bets.items():
            if kind == "dozen" and dozen_of(result) == value:
                self.bankroll += 3 * cents
            elif kind == "number" and value == result:
                self.bankroll += 36 * cents
        settled = SpinRecord(self.round, result, dict(self.bets), self.bankroll)
        self.log.append(settled)
        if self.bets:
            self.last_bet = self.bets
        self.bets = {}
        self.chip = None
        self.round += 1
        if self.on_settled is not None:
            self.on_settled(settled)

    def window_open(self) -> bool:
        self.catch_up()
        return self.clock.time() < self._window_end(self.round)

    def _look(self) -> None:
        self.clock.sleep(self.poll_seconds)
        self.catch_up()

    # -- what the host reads off the table ---------------------------------------------------

    def is_light(self) -> bool:
        self._look()
        return self.clock.time() < self.opened_at + self.light_seconds

    def can_bet(self) -> bool:
        """Bets are open with enough of the window left to lay one."""
        self._look()
        return self._window_end(self.round) - self.clock.time() >= self.bet_lead_seconds

    def bet_time_closed(self) -> bool:
        """The window of the round in which chips were last tried has closed."""
        self._look()
        if self.tried_round is None:
            return True
        return self.round > self.tried_round or self.clock.time() >= self._window_end(self.round)

    # -- chips --------------------------------------------------------------------------------

    def _refuse(self, action: str, reason: str) -> bool:
        self.refused.append(Refusal(self.clock.time(), action, reason))
        return False

    def _try(self) -> None:
        self.catch_up()
        self.tried_round = self.round

    def _limit(self, target: Target) -> int:
        return to_cents(self.limits.dozen if target[0] == "dozen" else self.limits.straight_up)

    def _add(self, action: str, chips: dict[Target, int]) -> bool:
        """Lays all of `chips` or, if the table would refuse any of them, none."""
        if not self.window_open():
            return self._refuse(action, "no more bets")
        for target, cents in chips.items():
            if self.bets.get(target, 0) + cents > self._limit(target):
                return self._refuse(action, f"over the table's limit on {target[0]} {target[1]}")
        total = sum(chips.values())
        if total > self.bankroll:
            return self._refuse(action, "not enough money")
        if not chips:
            return True
        for target, cents in chips.items():
            self.bets[target] = self.bets.get(target, 0) + cents
        self.bankroll -= total
        return True

    def select_chip(self, cents: int) -> None:
        self.chip = cents

    def lay(self, target: Target) -> bool:
        self._try()
        if self.chip is None:
            return self._refuse(f"chip on {target}", "no chip selected")
        return self._add(f"chip on {target}", {target: self.chip})

    def repeat(self) -> bool:
        self._try()
        return self._add("repeat", dict(self.last_bet))

    def double(self) -> bool:
        self._try()
        return self._add("double", dict(self.bets))

    def carried(self) -> dict[Target, int]:
        self.catch_up()
        return dict(self.bets)


# -- wheels for a session ----------------------------------------------------------------------


def scripted(results: Iterable[int], then: Wheel | None = None) -> Wheel:
    """Gives `results` in order, then spins as `then` (or fairly)."""
    it: Iterator[int] = iter(results)

    def wheel(table: Table) -> int:
        for result in it:
            return result
        return then(table) if then is not None else table.rng.randrange(37)

    return wheel


def losing(times: int, then: Wheel | None = None) -> Wheel:
    """The first `times` balls land on a pocket that nothing on the table covers."""
    left = [times]

    def wheel(table: Table) -> int:
        if left[0] > 0 and table.bets:
            left[0] -= 1
            covered = {v for (kind, v) in table.bets if kind == "number"}
            dozens = {v for (kind, v) in table.bets if kind == "dozen"}
            free = [r for r in range(37) if r not in covered and dozen_of(r) not in dozens]
            if free:
                return table.rng.choice(free)
        return then(table) if then is not None else table.rng.randrange(37)

    return wheel


# Chip and base-unit sets by currency, as the casinos' tables offer them.
BASE_UNITS = {
    "USD": [Decimal("0.1"), Decimal("0.2"), Decimal("0.5"), Decimal("1"), Decimal("2"), Decimal("5")],
}

# The chips a table offers, by currency.
CHIPS = {
    currency: [Decimal(v) for v in ("0.1", "0.2", "0.5", "1", "2", "5", "10", "25", "100", "500", "1000")]
    for currency in ("USD", "EUR", "GBP", "CAD")
}


# The casinos and tables the stand-in host has open, by name (names are matched exactly, as the
# strategy matches them: it treats "Stake_us" alone in its own way).
KNOWN_TABLES = {
    "Orvane_Demo": ("Table 1", "Table 2", "Table 3"),
    "Stake_us": ("Table 1", "Table 2", "Table 3"),
}


def _loosely(name: str) -> str:
    """A name without the case, spaces and underscores a player may get wrong."""
    return "".join(name.replace("_", " ").split()).casefold()


def _did_you_mean(name: str, known: Iterable[str]) -> str:
    near = [k for k in known if _loosely(k) == _loosely(name)]
    return f" (did you mean {near[0]!r}? names are matched exactly)" if near else ""


def unknown_name(casino: str, table: str) -> str | None:
    """What of `casino` / `table` the host does not know, with the names it knows and the one meant
    when only case or spacing differs; None if both known."""
    if casino not in KNOWN_TABLES:
        hint = _did_you_mean(casino, KNOWN_TABLES)
        return f"no casino {casino!r}{hint}; the host knows {', '.join(KNOWN_TABLES)}"
    if table not in KNOWN_TABLES[casino]:
        hint = _did_you_mean(table, KNOWN_TABLES[casino])
        return f"{casino} has no table {table!r}{hint}; its tables: {', '.join(KNOWN_TABLES[casino])}"
    return None


class Casino:
    """All tables the host knows, by (casino, table), on one clock."""

    def __init__(self) -> None:
        self.tables: dict[tuple[str, str], Table] = {}
        self.clock = TableClock()
        self.spoken: list[str] = []  # what the host said aloud
        self.screen_clicks = 0

    def table(self, casino: str, name: str) -> Table:
        key = (casino, name)
        if key not in self.tables:
            self.tables[key] = Table(casino, name, clock=self.clock)
        return self.tables[key]

    def open(self, casino: str, name: str, *, seed: int | None = None, bankroll: object = None, **options) -> Table:
        """Opens (or reopens) a table with its own settings; `bankroll` is money."""
        if bankroll is not None:
            # The bankroll as the module counts it: the interpreter's round on the player's number.
            options["bankroll"] = to_cents(round(bankroll, 2))  # type: ignore[call-overload]
        table = Table(casino, name, rng=random.Random(seed), clock=self.clock, **options)
        self.tables[(casino, name)] = table
        return table

    def reset(self, clock: TableClock | None = None) -> None:
        self.tables.clear()
        self.clock = clock if clock is not None else TableClock()
        self.spoken.clear()
        self.screen_clicks = 0


casino = Casino()

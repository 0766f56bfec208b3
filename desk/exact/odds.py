"""What the exact odds answer: the figures of one setting (`Odds`) and the refusal (`OutOfReach`)."""

from __future__ import annotations

from dataclasses import dataclass

Amount = int | float  # a run's amount of money: an int when the run's balance is one, else a float


class OutOfReach(Exception):
    """The exact figure cannot be computed for these settings; the message says why."""


@dataclass(frozen=True)
class Odds:
    """What the chain gives for one setting.

    Attributes
    ----------
    probability
        The chance that the run ends with the goal reached.
    expected_spins
        The spins a run takes on average.
    expected_final_balance
        The balance a run ends with on average, in money.
    initial_balance
        The run's rounded bankroll.
    states
        The states of the chain at which the run spins, reachable from the start (None: not
        counted, as by the deep tables).
    restart_balances
        The unknowns of the walk's linear system.
    residual
        The largest residual of the solve, the mass left out included.
    final_balances
        (final balance, chance) pairs, lowest balance first, or None when not asked for.
    goal_amount
        The run's rounded goal.
    deepest_step
        The deepest step of the progression at which a run can spin.
    expected_staked
        The money a run lays on the table on average, summed over its spins (None where its
        solve is not within the tolerance).
    end_chances
        The chance of each way a run ends, (goal, loss limit, table limit), from the final
        balances, or None when they were not asked for.
    """

    probability: float
    expected_spins: float
    expected_final_balance: float
    initial_balance: Amount
    states: int | None
    restart_balances: int
    residual: float
    final_balances: tuple[tuple[Amount, float], ...] | None = None
    goal_amount: Amount = 0
    deepest_step: int = 0
    expected_staked: float | None = None
    end_chances: tuple[float, float, float] | None = None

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
    def worst_final_balance(self) -> Amount | None:
        """The lowest balance a run can end with."""
        return None if not self.final_balances else self.final_balances[0][0]

    @property
    def percent(self) -> float:
        return 100 * self.probability

    @property
    def expected_profit(self) -> float:
        return self.expected_final_balance - self.initial_balance

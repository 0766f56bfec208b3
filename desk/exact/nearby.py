"""The settings around a player's goal and loss limit: each scaled by tenths (the advisor takes 0.5,
0.6, ... 1.4), in cents, and the best of their answers by chance."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from desk.exact.odds import Amount, Odds

PLAYERS = 10  # the factor 1.0, in tenths: the player's own setting


@dataclass(frozen=True)
class Cell:
    """One nearby setting: its goal and loss limit, and their factors in tenths."""

    goal: Amount
    max_loss: Amount
    goal_tenths: int
    loss_tenths: int

    @property
    def players(self) -> bool:
        return self.goal_tenths == self.loss_tenths == PLAYERS


def scaled(amount: Amount, tenths: int) -> Amount:
    """`amount` times tenths/10 in cents; the factor 1 keeps the amount itself, int or float."""
    if tenths == PLAYERS:
        return amount
    if isinstance(amount, int) and amount * tenths % 10 == 0:
        return amount * tenths // 10
    return round(amount * tenths / 10, 2)


def cells(goal: Amount, max_loss: Amount, tenths: Sequence[int]) -> list[Cell]:
    """The grid, row by row: loss limits in rows, goals in columns, each ascending."""
    return [Cell(scaled(goal, g), scaled(max_loss, m), g, m) for m in tenths for g in tenths]


def best_by_chance(answers: Sequence[tuple[Cell, Odds | None]]) -> tuple[Cell, Odds] | None:
    """The cell of the highest chance (the first of equals in grid order), None when none has one."""
    solved = [(c, o) for c, o in answers if o is not None]
    if not solved:
        return None
    return max(solved, key=lambda pair: pair[1].probability)

"""Why a live run stopped, worked out by the main job after the run.

The module reports only its outcome word. The job plays the run again with the plain-Python model
of live play (run_model.py), on the rounds the table settled with the run's chips on it (the pair
and the result of each), and checks the replay against the balances that the module saved. When
they agree, the replay's last state says which of the loop's three tests ended the run, and with
what stake; when they do not (chips refused, so the table and the module count different runs),
the outcome word says as much as can be said.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from desk.money import amount
from desk.run_model import model_run
from desk.twins import amount_per_dozen


@dataclass(frozen=True)
class Stop:
    code: str  # "goal", "loss limit", "table limit" or "unknown"
    text: str  # for the report, the records and the picture


@dataclass(frozen=True)
class Replayed:
    balances: list[Any]  # the balance before each bet, then the final one, as the module saves them
    balance: Any
    step: int
    bet_amount: Any


class _RoundsPlayed(Exception):
    """The replay wants a round the table did not settle: it and the module played different runs."""


def replay(
    rounds: Sequence[tuple[int, tuple[int, int]]],
    *,
    base_unit: Any,
    bankroll: Any,
    goal: Any,
    max_loss: Any,
    max_dozen: Any,
) -> Replayed | None:
    """The live run on `rounds` ((result, pair bet on) of each bet, in order), to its own end;
    None when it would play past the last of them."""
    drawn = 0

    def this_round() -> tuple[int, tuple[int, int]]:
        if drawn >= len(rounds):
            raise _RoundsPlayed
        return rounds[drawn]

    def spin_wheel() -> int:
        nonlocal drawn
        result = this_round()[0]
        drawn += 1
        return result

    trace: list[tuple[Any, ...]] = []
    try:
        model_run(
            base_unit,
            bankroll,
            goal,
            max_loss,
            spin_wheel,
            trace,
            live=True,
            pair=lambda: this_round()[1],
            max_dozen=max_dozen,
        )
    except _RoundsPlayed:
        return None
    balance, bet_amount, step = trace[-1][:3]
    return Replayed([state[0] for state in trace], balance, step, bet_amount)


def bet_rounds(log: Sequence[Any]) -> list[tuple[int, tuple[int, int]]]:
    """(result, pair) of every settled round that carried two dozens of the run."""
    rounds = []
    for rec in log:
        dozens = sorted(value for kind, value in rec.bets if kind == "dozen")
        if len(dozens) == 2:
            rounds.append((rec.result, (dozens[0], dozens[1])))
    return rounds


def stop_reason(
    log: Sequence[Any],
    saved_balances: Sequence[Any],
    outcome: str,
    *,
    base_unit: Any,
    bankroll: Any,
    goal: Any,
    max_loss: Any,
    max_dozen: Any,
    currency: str,
) -> Stop:
    initial, goal, max_loss = round(bankroll, 2), round(goal, 2), round(max_loss, 2)
    run = replay(
        bet_rounds(log), base_unit=base_unit, bankroll=bankroll, goal=goal, max_loss=max_loss, max_dozen=max_dozen
    )
    if run is not None and list(saved_balances) == run.balances:
        balance, stake, step = run.balance, run.bet_amount, run.step
        floor = initial - max_loss
        if not balance >= floor + stake:
            return Stop(
                "loss limit",
                f"the next stake, {amount(stake, currency)} at step {step}, would pass the loss limit: "
                f"{amount(balance, currency)} less {amount(stake, currency)} is below "
                f"{amount(round(floor, 2), currency)} (start {amount(initial, currency)} less the limit "
                f"{amount(max_loss, currency)})",
            )
        if not balance < initial + goal:
            return Stop(
                "goal",
                f"the goal was reached: {amount(balance, currency)} is at least "
                f"{amount(round(initial + goal, 2), currency)} (start {amount(initial, currency)} plus the goal "
                f"{amount(goal, currency)})",
            )
        units = amount_per_dozen(step)
        per_dozen = round(units * base_unit, 2)
        if per_dozen > max_dozen:
            return Stop(
                "table limit",
                f"step {step} would stake {amount(per_dozen, currency)} per dozen ({units} base units), over the "
                f"table's dozen limit of {amount(max_dozen, currency)}",
            )
    # The table and the module counted different runs (chips refused): only the outcome is known.
    known = {
        "Won": ("goal", "the goal was reached"),
        "Lost": ("loss limit", "the next stake would pass the loss limit"),
        "Table Limit": ("table limit", "the step's stake per dozen is over the table's dozen limit"),
    }
    code, text = known.get(outcome, ("unknown", "the loss limit or the table's dozen limit ended it"))
    return Stop(code, f"{text} (the table refused chips, so the stake at the end is not known)")

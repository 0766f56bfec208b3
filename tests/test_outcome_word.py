"""The outcome word of runs that stop between the start and the goal, in the record row and the
mail: a run stopped by the dozen limit or the loss limit above its start reports what stopped it
("Table Limit", "Lost"), never "Tied"; a run that ends exactly at its start reports "Tied"."""

from __future__ import annotations

from typing import Any

import pytest

import Zorvex
from support.fake_host import FakeHost, static_settings
from support.live_model import model_strategy

DOZEN_LIMIT = [1000, 1000, 1000, 1000, 1000, 21]  # step 1 (10 per dozen) fits, step 2 (22) does not


@pytest.fixture(autouse=True)
def sender(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "reports@example.com")


# Base unit 1, bankroll 1000, goal 100: each 7 wins 10 (and restarts), a 30 loses 20 and moves to
# step 2, whose stake of 46 and dozen stake of 22 are what the limits below refuse.
@pytest.mark.parametrize(
    ("results", "max_loss", "max_bets", "word", "balance"),
    [
        ([7, 7, 7, 30], 10_000, DOZEN_LIMIT, "Table Limit", 1010),
        ([7, 7, 7, 7, 30], 10_000, DOZEN_LIMIT, "Table Limit", 1020),
        ([7, 7, 30], 10_000, DOZEN_LIMIT, "Tied", 1000),
        ([7, 7, 7, 30], 20, None, "Lost", 1010),  # 1010 cannot stake 46 within 20 of loss
        ([7, 7, 7, 7, 30], 25, None, "Lost", 1020),
        ([7, 7, 30], 20, None, "Tied", 1000),
        ([7, 30], 20, None, "Lost", 990),
    ],
)
def test_outcome_between_start_and_goal(
    results: list[int], max_loss: int, max_bets: Any, word: str, balance: int
) -> None:
    settings = static_settings(goal=100, max_loss=max_loss)
    reports = []
    for play in (Zorvex.Zorvex_Strategy, lambda **s: model_strategy(Zorvex, **s)):
        host = FakeHost(results=results, budget=10_000)
        if max_bets is not None:
            host.defaults["max_bets"] = lambda c, t: max_bets
        with host.install():
            play(**settings)
        (row,) = [args[0] for name, args in host.calls if name == "save_data"]
        (mail,) = [args for name, args in host.calls if name == "send_email"]
        assert host.names().count("result_check") == len(results)
        reports.append((row[6], row[7], mail[3], mail[7]))
    module, model = reports
    assert module == model == (balance, word, word, balance)

"""The live run's figures first, the chance of each way a run ends against a Monte Carlo of the
live model, and the charts' labels clear of each other."""

from __future__ import annotations

import json
import math
import random
from typing import Any

import pytest

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk import advise
from desk.exact import exact_odds
from desk.run_model import model_run

BIG = ["--balance", "100000", "--goal", "1000", "--max-loss", "50000"]
TABLE_LIMITS = {"dozen_limit": 5000.0, "straight_limit": 500.0}  # the stand-in table's own
RUNS = 20_000


def live_ends(settings: tuple[Any, ...], limits: dict[str, Any], runs: int, seed: int) -> list[int]:
    """Counts of (goal, loss limit, table limit) over runs of the plain-Python live model, each
    end told by the live run's own tests in their order: the loss limit first."""
    rng = random.Random(seed)
    _, balance, goal, max_loss = settings
    target, floor = round(balance, 2) + round(goal, 2), round(balance, 2) - round(max_loss, 2)
    counts = [0, 0, 0]
    for _ in range(runs):
        trace: list[tuple[Any, ...]] = []
        model_run(
            *settings,
            lambda: rng.randrange(37),
            trace,
            live=True,
            max_dozen=limits["dozen_limit"],
            max_number=limits.get("straight_limit"),
        )
        end_balance, stake = trace[-1][0], trace[-1][1]
        counts[0 if end_balance >= target else 1 if not end_balance >= floor + stake else 2] += 1
    return counts


@pytest.mark.parametrize(
    ("settings", "limits"),
    [
        ((1, 400, 60, 300), {"dozen_limit": 87.99}),  # the dozen limit bars step 4
        ((1, 400, 60, 300), {"dozen_limit": 1000, "straight_limit": 7.99}),  # the limit for one number does
    ],
    ids=["dozen-limit", "number-limit"],
)
def test_end_chances_sum_to_one_and_match_the_live_model(settings: tuple[Any, ...], limits: dict[str, Any]) -> None:
    odds = exact_odds(*settings, final_balances=True, **limits)
    assert odds.end_chances is not None
    goal, loss, table = odds.end_chances
    assert abs(goal + loss + table - 1) < 1e-9
    assert abs(goal - odds.probability) < 1e-9  # the final balances against the solve
    assert min(odds.end_chances) > 0.05  # each way is met, so each is tested
    counts = live_ends(settings, limits, RUNS, seed=40)
    for p, n in zip(odds.end_chances, counts, strict=True):
        se = math.sqrt(p * (1 - p) / RUNS)
        assert abs(n / RUNS - p) < 4 * se, (odds.end_chances, counts)


def test_staked_and_result_show_the_house_edge() -> None:
    """The chain counts what a run stakes on its own: its expected loss is 1/37 of it."""
    for limits in ({}, {"dozen_limit": 87.99}):
        odds = exact_odds(1, 400, 60, 300, **limits)
        assert odds.expected_staked is not None
        assert -odds.expected_profit / odds.expected_staked == pytest.approx(1 / 37, rel=1e-9)


def test_the_live_run_s_figures_where_it_differs(capsys: pytest.CaptureFixture[str], tmp_path: Any) -> None:
    argv = [*BIG, "--base-units", "5", "--no-estimate", "--no-spins"]
    assert advise.main([*argv, "--json", "--no-chart"]) == 0
    (row,) = json.loads(capsys.readouterr().out)
    live = exact_odds(5, 100000.0, 1000.0, 50000.0, final_balances=True, **TABLE_LIMITS)
    simulated = exact_odds(5, 100000.0, 1000.0, 50000.0, final_balances=True)
    assert row["figures_of"] == "live" and row["live_differs"]
    assert row["live_percent"] == live.percent and row["exact_percent"] == simulated.percent  # keys keep their meaning
    assert row["live_expected_profit"] == live.expected_profit and row["live_best"]
    assert sum(row["live_end_chances"].values()) == pytest.approx(1, abs=1e-9)

    assert advise.main([*argv, "--chart", str(tmp_path / "odds.png")]) == 0
    out = capsys.readouterr().out
    assert f"{live.percent:.2f} % live" in out and f"{live.expected_profit:+.2f} USD" in out
    assert f"{live.failed_mean_loss:.2f} USD" in out
    assert f"{simulated.failed_mean_loss:.2f}" not in out and f"{simulated.expected_profit:.2f}" not in out
    assert "Best: base unit 5 (88.38 %, the live run)" in out


def test_the_same_runs_said_once(capsys: pytest.CaptureFixture[str]) -> None:
    argv = ["--balance", "1000", "--goal", "100", "--max-loss", "500", "--no-estimate", "--no-spins", "--no-chart"]
    assert advise.main(argv) == 0
    out = capsys.readouterr().out
    assert out.count("The live run and the simulated run are the same here") == 1
    assert " % live" not in out and "Best: base unit 5 (72.35 %, exact)" in out


def test_chart_labels_never_touch(capsys: pytest.CaptureFixture[str]) -> None:
    """At base unit 5 the point's value, "best" and "search's pick" once overlapped."""
    from desk.advise_options import advice_settings
    from desk.odds_chart import _touch, draw_odds_image

    a = advice_settings([*BIG, "--base-units", "2", "5", "--no-estimate", "--no-spins", "--no-chart"])
    rows = advise.advise(a, lambda _: None)
    for r in rows:
        r.module_choice = r.live_best  # the search's pick on the best, as at these settings
    image, labels = draw_odds_image(a, rows, lambda _: None)
    boxes = labels.boxes
    assert all(not _touch(p, q) for i, p in enumerate(boxes) for q in boxes[i + 1 :])
    assert {"best", "search's pick", f"{rows[1].figures.percent:.2f}"} <= set(labels.texts)
    assert image.size == (1400, 640)


@pytest.mark.parametrize(
    ("settings", "limits", "first"),
    [
        ((5, 1000.0, 100.0, 500.0), (5000.0, 500.0), "rated"),  # no run comes to a barred step
        ((5, 1000.0, 100.0, 500.0), (100.0, 500.0), "Live chance: "),  # step 2 lays 110 a dozen
        ((5, 1000.0, 100.0, 500.0), (5000.0, 9.99), "Live chance: "),  # ... and 10 on a number
    ],
    ids=["same", "dozen-limit", "number-limit"],
)
def test_the_main_job_puts_the_live_run_first_where_it_differs(
    settings: tuple[Any, ...], limits: tuple[float, float], first: str
) -> None:
    from desk.live_lines import live_first_lines

    plain = exact_odds(*settings)
    lines = live_first_lines(*settings, limits, plain, "rated", "USD")
    assert lines[0].startswith(first)
    if first == "rated":
        assert lines[1].startswith("Live chance: as rated above; no run of these settings comes to a step")
    else:
        live = exact_odds(*settings, dozen_limit=limits[0], straight_limit=limits[1])
        assert f"{live.percent:.2f} %" in lines[0] and f"{live.expected_profit:+.2f} USD" in lines[1]
        assert lines[2] == "  The simulated run, which the module's estimate rates: rated"

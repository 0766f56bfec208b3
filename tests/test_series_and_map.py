"""Runs in a row and the plan map: the series against chained runs of the model, the map's cells
against single solves, the pool against one process, and both in the advisor's JSON, text and
pictures."""

from __future__ import annotations

import json
import math
import random
from pathlib import Path

import pytest
from PIL import Image

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk import advise
from desk.advice_figures import live_differs
from desk.exact import exact_odds
from desk.exact.outcomes import same_from_every_start
from desk.exact.series import series_of
from desk.plan_map import plan_map
from desk.run_model import model_run
from desk.settings import AdviceSettings, SeriesAndMap

# Short runs: a bankroll of 300 and a loss limit of 200 let one failed run of 100 or more stop a series.
SHORT = (5, 300, 50, 200)
CHAINED = 20_000  # series of the Monte Carlo
SERIES_SEED = 41


def chained_runs(runs: int) -> tuple[list[float], int]:
    """Final balances of CHAINED series of model runs, each run from where the last ended, and how
    many series stopped early (a balance below the loss limit starts no run)."""
    rng = random.Random(SERIES_SEED)
    base_unit, balance, goal, max_loss = SHORT
    finals, stopped = [], 0
    for _ in range(CHAINED):
        b = balance
        for _ in range(runs):
            if b < max_loss:
                stopped += 1
                break
            trace: list[tuple[object, ...]] = []
            model_run(base_unit, b, goal, max_loss, lambda: rng.randrange(37), trace)
            b = trace[-1][0]
        finals.append(b)
    return finals, stopped


def test_ten_runs_in_a_row_agree_with_chained_model_runs() -> None:
    odds = exact_odds(*SHORT, final_balances=True)
    assert same_from_every_start(*SHORT)
    one, ten = series_of(odds, SHORT[3], (1, 10))
    assert one.ahead == pytest.approx(odds.probability, abs=1e-12) and one.stopped == 0
    assert one.expected_result == pytest.approx(odds.expected_profit, abs=1e-9)
    assert ten.mass.sum() + ten.let_go == pytest.approx(1, abs=1e-12) and ten.let_go < 1e-15
    assert ten.stopped > 0.3  # the rule bites
    finals, stopped = chained_runs(10)
    n = len(finals)
    for exact, share in ((ten.ahead, sum(b > SHORT[1] for b in finals) / n), (ten.stopped, stopped / n)):
        assert abs(share - exact) <= 4 * math.sqrt(exact * (1 - exact) / n), (share, exact)
    mean = sum(finals) / n - SHORT[1]
    sd = math.sqrt(sum((b - SHORT[1] - mean) ** 2 for b in finals) / (n - 1))
    assert abs(mean - ten.expected_result) <= 4 * sd / math.sqrt(n), (mean, ten.expected_result)


# A run that wins or loses 1 cent evenly, from a bankroll of 2 cents: (needed cents, balance -> chance after 2 runs).
COIN = {
    "the loss limit at the bankroll plays": (2, {1: 0.5, 2: 0.25, 4: 0.25}, 0.5),
    "a bankroll below it plays nothing": (3, {2: 1.0}, 1.0),
}


@pytest.mark.parametrize(("needed", "after", "stopped"), COIN.values(), ids=COIN.keys())
def test_a_balance_below_the_loss_limit_starts_no_run(needed: int, after: dict[int, float], stopped: float) -> None:
    import numpy as np

    from desk.exact.outcomes import Outcome
    from desk.exact.series import runs_in_a_row

    coin = Outcome(grid=1, lowest=-1, mass=np.array([0.5, 0.0, 0.5]))
    (two,) = runs_in_a_row(coin, 2, needed, (2,))
    got = {round(100 * b): p for b, p in zip(two.balances.tolist(), two.mass.tolist(), strict=True) if p}
    assert got == after and two.stopped == stopped
    assert two.ahead == sum(p for b, p in after.items() if b > 2)


@pytest.mark.parametrize(
    ("setting", "same"),
    [((1, 1000, 100, 500), True), ((1.0, 1000.0, 100.0, 500.0), True), ((0.1, 1000.0, 100.0, 500.0), False)],
    ids=["ints", "whole floats", "cents"],
)
def test_a_run_plays_alike_from_every_start_only_where_its_floats_are_exact(
    setting: tuple[float, ...], same: bool
) -> None:
    assert same_from_every_start(*setting) is same


def settings(**more: object) -> AdviceSettings:
    """A bankroll of 600 leaves the loss limit of 500 times 1.4 unplayable; the dozen limit of 100
    stops the live run of base unit 2 at step 4, within reach of the larger loss limits."""
    return AdviceSettings(
        casino="Orvane_Demo",
        table="Table 1",
        currency="USD",
        balance=600.0,
        goal=100.0,
        max_loss=500.0,
        candidates=(2.0,),
        source="test",
        dozen_limit=100.0,
        smallest_chip=0.1,
        straight_limit=500.0,
        estimates=False,
        seed=1,
        spin_runs=False,
        json=True,
        chart=None,
        risk_chart=None,
        series_and_map=SeriesAndMap(map_tenths=(5, 10, 14), **more),  # type: ignore[arg-type]
    )


def test_the_maps_cells_are_single_solves_of_the_run_the_advisor_reports() -> None:
    a = settings()
    m = plan_map(a, 2.0, workers=1)
    assert [(c.goal, c.max_loss) for c, _ in m.cells] == [
        (g, loss) for loss in (250.0, 500.0, 700.0) for g in (50.0, 100.0, 140.0)
    ]
    seen = set()
    for c, x in m.cells:
        if c.max_loss > a.balance:
            assert x.odds is None and x.why_not is not None and "more than the bankroll" in x.why_not
            continue
        plain = exact_odds(2.0, 600.0, c.goal, c.max_loss)
        differs = live_differs(2.0, c.goal, c.max_loss, 100.0, plain.deepest_step)
        single = exact_odds(2.0, 600.0, c.goal, c.max_loss, dozen_limit=100.0) if differs else plain
        assert x.odds is not None and x.odds.probability == single.probability
        assert x.odds.expected_profit == single.expected_profit
        seen.add(x.figures_of)
    assert seen == {"live", "simulated"}
    best = max((x.odds.probability, i) for i, (_, x) in enumerate(m.cells) if x.odds is not None)
    assert m.best is not None and m.best[0] is m.cells[best[1]][0]
    assert m.players()[0].goal == 100.0 and m.players()[0].max_loss == 500.0


def test_the_pool_gives_what_one_process_gives() -> None:
    a = settings()
    pooled, alone = plan_map(a, 2.0, workers=2), plan_map(a, 2.0, workers=1)
    assert pooled.workers == 2 and alone.workers == 1
    assert [(c, x.odds, x.figures_of, x.why_not) for c, x in pooled.cells] == [
        (c, x.odds, x.figures_of, x.why_not) for c, x in alone.cells
    ]


def run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    code = advise.main(["--no-estimate", "--no-spins", "--cores", "1", *argv])
    out, err = capsys.readouterr()
    return code, out, err


def test_the_advisor_gives_both_in_its_json_text_and_pictures(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    argv = ["--base-units", "2", "5", "--runs-in-a-row", "1", "4", "--map", "5"]
    code, out, err = run(capsys, "--json", "--no-chart", *argv)
    assert code == 0, err
    two, five = json.loads(out)
    series = five["runs_in_a_row"]
    assert series["figures_of"] == "simulated" and series["same_from_every_start"]
    assert [s["runs"] for s in series["series"]] == [1, 4]
    assert series["series"][0]["ahead_percent"] == pytest.approx(five["exact_percent"], abs=1e-10)
    assert two["plan_map"] is None and len(five["plan_map"]["cells"]) == 100
    players = next(c for c in five["plan_map"]["cells"] if c["players_setting"])
    assert players["percent"] == five["exact_percent"]
    best = five["plan_map"]["best_by_chance"]
    assert best["percent"] == max(c["percent"] for c in five["plan_map"]["cells"] if c["percent"] is not None)

    chart = tmp_path / "odds.png"
    code, out, err = run(capsys, "--chart", str(chart), *argv)
    assert code == 0, err
    start = out.index("Runs in a row")
    assert "A balance below 500 USD, the loss limit, starts no run." in out
    assert "   4 runs: ahead" in out and "Best by chance: goal" in out
    assert max(len(line) for line in out[start:].splitlines() if ".png" not in line) <= 60
    for name in ("runs_in_a_row.png", "plan_map.png"):
        assert str(tmp_path / name) in out
        with Image.open(tmp_path / name) as png:
            assert png.format == "PNG"


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["--map", "3"], "--map 3: not one of the candidates (2, 5); give one of them"),
        (["--runs-in-a-row", "0"], "0 runs: give from 1 to 1,000"),
        (["--cores", "0"], "0 processes: give 1 or more"),
    ],
    ids=["map unit", "runs", "cores"],
)
def test_refusals(capsys: pytest.CaptureFixture[str], argv: list[str], message: str) -> None:
    code, out, err = run(capsys, "--json", "--no-chart", "--base-units", "2", "5", *argv)
    assert code == 2 and out == "" and message in err and err.count("\n") == 1

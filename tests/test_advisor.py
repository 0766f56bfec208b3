"""The advisor command: its JSON and its lines, the module's choice from the advisor's own estimates,
the main job's refusals, candidates out of reach, and the chart."""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest
from PIL import Image

import Orvane
import Percentages
import Zorvex

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk import advise, advise_options
from desk.exact import exact_odds

KEYS = [
    "base_unit",
    "fits",
    "exact_percent",
    "estimate_percent",
    "margin_percent",
    "expected_spins",
    "expected_profit",
    "best_exact",
    "module_choice",
    "pays_first_stake",
    "seed",
]


def run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    code = advise.main([*argv, "--no-chart"] if "--chart" not in argv else list(argv))
    out, err = capsys.readouterr()
    return code, out, err


def test_json_is_the_whole_answer_and_matches_the_module(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, err = run(capsys, "--json", "--seed", "5", "--base-units", "1", "2", "25")
    assert code == 0, err
    rows = json.loads(out)  # nothing else on standard output
    assert [list(r)[: len(KEYS)] for r in rows] == [KEYS] * 3  # the keys of old keep their place
    assert [r["base_unit"] for r in rows] == [1, 2, 25]
    assert [r["fits"] for r in rows] == [True, True, True]
    for r in rows:
        odds = exact_odds(r["base_unit"], 1000.0, 100.0, 500.0)
        assert r["exact_percent"] == odds.percent
        assert r["expected_spins"] == odds.expected_spins and r["expected_profit"] == odds.expected_profit
    # The estimates are the module's own, drawn in candidate order from the seeded wheel ...
    Percentages.seed(5)
    assert [r["estimate_percent"] for r in rows] == [
        Zorvex.Zorvex_Percentage(u, 1000.0, 100.0, 500.0, "t", True) for u in (1, 2, 25)
    ]
    assert all(0 < r["margin_percent"] < 1 for r in rows)
    # ... so the module's own search, on the same wheel and candidates, proposes what the advisor says.
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(Orvane, "get_base_units", lambda casino, table, currency: [1, 2, 25])
        Percentages.seed(5)
        chosen, _ = Zorvex.Zorvex_Optimal_Base_Unit("Orvane_Demo", "Table 1", "USD", 1000.0, 100.0, 500.0, "t")
    assert [r["module_choice"] for r in rows] == [r["base_unit"] == chosen for r in rows]
    assert [r["best_exact"] for r in rows] == [False, True, False]  # 66.15 % beats 65.51 %; 25: one spin, 64.86 %


def test_lines_say_when_the_module_would_choose_otherwise(capsys: pytest.CaptureFixture[str]) -> None:
    # With this seed the estimate of 1 (65.90 %) beats that of 2 (65.49 %), whose exact chance is higher.
    code, out, _ = run(capsys, "--seed", "5", "--base-units", "1", "2")
    assert code == 0
    line_1 = next(line for line in out.splitlines() if line.split()[:1] == ["1"])
    line_2 = next(line for line in out.splitlines() if line.split()[:1] == ["2"])
    assert "65.51 %" in line_1 and "65.90 % (64.96 - 66.82)" in line_1 and "module's choice" in line_1
    assert "66.15 %" in line_2 and line_2.endswith("  best")
    assert "Zorvex_Optimal_Base_Unit would propose: base unit 1" in out
    assert "That differs from the best: the search compares estimates whose 95 % intervals overlap" in out
    assert "dozens 1 and 2" in out  # what the figures rate


def test_no_estimate_leaves_the_estimates_and_the_search_out(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    def never(*args: object) -> None:
        raise AssertionError("no estimate is drawn")

    monkeypatch.setattr(Zorvex, "Zorvex_Percentage", never)
    monkeypatch.setattr(Zorvex, "Zorvex_Optimal_Base_Unit", never)
    code, out, _ = run(capsys, "--json", "--no-estimate", "--no-spins")
    assert code == 0
    rows = json.loads(out)
    assert [r["base_unit"] for r in rows] == Orvane.get_base_units("Orvane_Demo", "Table 1", "USD")
    assert all(r["estimate_percent"] is r["margin_percent"] is r["module_choice"] is None for r in rows)
    assert sum(r["best_exact"] for r in rows) == 1


def test_module_namespace_is_given_back(capsys: pytest.CaptureFixture[str]) -> None:
    estimate, host = Zorvex.Zorvex_Percentage, Zorvex.Orvane
    assert run(capsys, "--seed", "1", "--base-units", "2", "5")[0] == 0
    assert Zorvex.Zorvex_Percentage is estimate and Zorvex.Orvane is host


def test_candidate_out_of_reach_keeps_its_estimate_line(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, _ = run(
        capsys,
        "--no-estimate",
        "--no-spins",
        "--balance",
        "1e5",
        "--goal",
        "1e4",
        "--max-loss",
        "9e4",
        "--base-units",
        "0.1",
        "5",
    )
    assert code == 0
    line = next(line for line in out.splitlines() if line.startswith("Base unit 0.1: the exact figure"))
    assert "out of reach: the chain is too large" in line
    # Without the estimate nothing stands for it; the line says so (its row is all dashes).
    assert line.endswith("; no figure stands for it (--no-estimate leaves the estimate out).")
    assert "Best: base unit 5 (" in out


WHAT_STANDS = [
    (True, True, 81.5, "the estimate alone stands"),
    (False, True, None, "no figure stands for it (--no-estimate leaves the estimate out)"),
    (True, False, None, "no figure stands for it (the search does not rate it, so it has no estimate)"),
]


@pytest.mark.parametrize(("estimates", "fits", "estimate", "line"), WHAT_STANDS)
def test_a_candidate_without_its_exact_figure_says_what_stands(
    estimates: bool, fits: bool, estimate: float | None, line: str
) -> None:
    from types import SimpleNamespace

    row = advise.Candidate(0.1, fits, why_not_exact="out of reach: the chain is too large", estimate=estimate)
    assert advise._what_stands(SimpleNamespace(estimates=estimates), row) == line  # type: ignore[arg-type]


def test_the_best_plan_names_its_chip_and_its_first_bet_in_money(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, err = run(capsys, "--no-estimate", "--no-spins", "--base-units", "5")
    assert code == 0, err
    lines = out.splitlines()
    at = next(i for i, line in enumerate(lines) if line.startswith("The best plan"))
    assert lines[at].startswith("The best plan of one bet per spin, in chips of 0.1 USD, reaches ")
    assert lines[at].endswith(" % (exact; no plan of its class does better).")
    assert lines[at + 1].startswith("  Its class: one bet per spin on a single dozen or a single number, in whole 0.1")
    assert lines[at + 2] == "  Its first bet: 2.8 USD on a number."  # 28 chips of 0.1, in cents
    assert "Not in a smaller chip" not in out  # the table's smallest chip is within the budget


def test_a_best_plan_beyond_the_budget_is_out_of_reach_at_once(capsys: pytest.CaptureFixture[str]) -> None:
    # No chip keeps its search within the budget: the line says why (it once searched 600,000
    # balances for minutes and showed 0.00 %).
    money = ["--balance", "1e9", "--goal", "1e8", "--max-loss", "5e8"]
    code, out, err = run(capsys, *money, "--base-units", "100", "--no-estimate", "--no-spins")
    assert code == 0, err
    line = next(line for line in out.splitlines() if line.startswith("The best plan"))
    assert line.startswith("The best plan of one bet per spin is out of reach: in the table's smallest chip, 0.1 USD")
    assert "in its largest, 1000 USD, 600,000 balances, beyond the 30,000 it takes." in line
    code, out, err = run(capsys, "--json", *money, "--base-units", "100", "--no-estimate", "--no-spins")
    (row,) = json.loads(out)
    assert row["best_plan_percent"] is row["best_plan_chip"] is row["best_plan"] is None
    assert row["best_plan_note"] in line


REFUSALS = [
    (["--max-loss", "2000"], "--max-loss 2000 USD is more than the bankroll --balance 1000"),
    (["--goal", "0"], "--goal 0: the profit to aim for must be more than 0 USD"),
    (["--balance", "nan"], "'nan' is not a finite number"),
    (["--base-units", "30"], "--max-loss 500 USD is less than the first stake of 600 USD"),
    (["--base-units", "0.01"], "--base-units 0.01: step 2 lays 0.01 USD"),
    (["--base-units", "abc"], "'abc' is not a number"),
    (["--balance", "0.5"], "--balance 0.5 USD cannot pay the first stake of 2 USD"),
    (["--base-units", "0.001"], "--base-units 0.001 rounds to 0.00 USD, as the run counts in cents; give 0.01 or more"),
    (["--base-units", "1", "0.004"], "--base-units 0.004 rounds to 0.00 USD"),
    (["--base-units", "1e13"], "argument --base-units: 1e13 is beyond 1000000000000 (10^12)"),
    (["--balance", "1e20"], "argument --balance: 1e20 is beyond 1000000000000 (10^12)"),
    (["--dozen-limit", "0.001"], "--dozen-limit 0.001 rounds to 0.00 USD, as the table counts in cents"),
    (["--dozen-limit", "1e308"], "argument --dozen-limit: 1e308 is beyond 1000000000000 (10^12)"),
    (["--table", "table 1"], "(did you mean 'Table 1'? names are matched exactly)"),
    (["--chart", "x" * 237 + ".png"], "the name xxxxxxxxxxxxxxxxxxxx… is longer than one name may be here (240 "),
    (["--chart", "r" * 256 + "/odds.png"], "the name rrrrrrrrrrrrrrrrrrrr… is longer than one name may be here (255 "),
    # Windows refuses a long path itself, when the chart is written.
    *([(["--chart", "/".join(["p" * 200] * 21)], "--chart: the path is ")] if sys.platform != "win32" else []),
]


@pytest.mark.parametrize(("argv", "message"), REFUSALS, ids=[" ".join(a) for a, _ in REFUSALS])
def test_the_main_jobs_refusals(capsys: pytest.CaptureFixture[str], argv: list[str], message: str) -> None:
    code, out, err = run(capsys, "--json", *argv)
    assert code == 2 and out == ""
    assert err.startswith("error: ") and message in err and err.count("\n") == 1


def test_a_chart_name_leaves_room_for_the_copy_it_is_written_in(tmp_path: Path) -> None:
    # The chart is written to ".NAME.XXXXXXXX.part" beside it first, which must be a name too.
    name = "c" * 236 + ".png"
    assert advise_options.chart_path(str(tmp_path / name)) == tmp_path / name


def test_a_base_unit_given_twice_is_rated_once_with_a_note(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, err = run(capsys, "--json", "--no-estimate", "--no-spins", "--base-units", "1", "2", "1", "1.0", "2")
    assert code == 0, err
    assert [r["base_unit"] for r in json.loads(out)] == [1, 2]
    assert err.splitlines()[0] == "note: --base-units 1 and 2: given more than once, rated once"


def test_chart_is_drawn(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    chart = tmp_path / "odds.png"
    risk_chart = tmp_path / "risk.png"
    code, out, err = run(
        capsys,
        "--json",
        "--seed",
        "2",
        "--base-units",
        "1",
        "2",
        "--chart",
        str(chart),
        "--risk-chart",
        str(risk_chart),
    )
    assert code == 0 and json.loads(out)
    assert f"Chart: {chart}" in err
    with Image.open(chart) as png:
        assert png.format == "PNG" and png.size == (1400, 640)
    assert f"Final-balance chart: {risk_chart}" in err
    with Image.open(risk_chart) as png:
        assert png.format == "PNG" and png.size == (1400, 700)


def test_json_carries_what_a_run_risks_and_the_yardsticks(capsys: pytest.CaptureFixture[str]) -> None:
    code, out, err = run(
        capsys, "--json", "--no-estimate", "--no-spins", "--dozen-limit", "100", "--base-units", "1", "5"
    )
    assert code == 0, err
    one, five = json.loads(out)
    for r in (one, five):
        odds = exact_odds(r["base_unit"], 1000.0, 100.0, 500.0, final_balances=True)
        assert r["final_balances"] == [list(p) for p in odds.final_balances]
        assert sum(p for _, p in r["final_balances"]) == pytest.approx(1, abs=1e-12)
        assert r["failed_mean_loss"] == odds.failed_mean_loss > 0
        assert r["worst_final_balance"] == odds.final_balances[0][0] >= 500
        assert r["dozen_limit"] == 100 and r["spin_quantiles"] is None
        assert 0 < r["flat_percent"] < 100
        assert r["best_plan_percent"] > max(one["exact_percent"], five["exact_percent"])
        assert "one bet per spin on a single dozen or a single number" in r["best_plan_class"]
        # The table's smallest chip, 0.1, is within the search's budget: the plan is in it.
        assert r["best_plan_chip"] == 0.1 and r["best_plan_note"] is None
        assert (
            r["best_plan"]
            == f"the best plan of one bet per spin, in chips of 0.1 USD, reaches {r['best_plan_percent']:.2f} %"
        )
        steps = r["stake_table"]
        assert [s["step"] for s in steps] == list(range(1, odds.deepest_step + 1))
    # Base unit 5 stakes 110 per dozen at step 2, over the limit of 100: the live run stops there.
    assert five["live_differs"] and five["live_percent"] < five["exact_percent"]
    assert five["live_percent"] == exact_odds(5, 1000.0, 100.0, 500.0, dozen_limit=100).percent
    assert not one["live_differs"] and one["live_percent"] == one["exact_percent"]


@pytest.mark.parametrize(
    ("base_unit", "dozen_limit", "differs"),
    [
        (1, 10**9, False),  # steps past 10, each stake the same in both runs
        (0.37, 10**9, False),
        (0.0004, 10**9, True),  # a first stake of 0.008, which the live run lays as 0.01
        (1, 100, True),  # step 5 would stake 176 per dozen
    ],
)
def test_the_live_run_differs_by_its_first_stake_or_the_dozen_limit(
    base_unit: float, dozen_limit: int, differs: bool
) -> None:
    from desk.advice_figures import live_differs

    assert live_differs(base_unit, 10**5, 10**5, dozen_limit) is differs


def test_a_candidate_solved_through_the_deep_tables_says_so() -> None:
    from types import SimpleNamespace

    from desk.advice_figures import report_lines

    odds = exact_odds(0.5, 20000, 500, 10000, final_balances=True)  # beyond the walk
    extra = SimpleNamespace(live=odds, live_differs=False, flat=None, spins=None, why_not_live=None)
    row = SimpleNamespace(base_unit=0.5, exact=odds, figures=odds, extra=extra)
    a = SimpleNamespace(currency="USD", balance=20000, goal=500, max_loss=10000, dozen_limit=5000)
    lines = report_lines(a, [row], None)
    loss = f"{odds.failed_mean_loss:.2f}"
    assert any(line.split()[:4] == ["0.5", "-", loss, "USD"] for line in lines)
    assert (
        "  Base unit 0.5: the chain is solved through its deep steps' tables; final balances with a chance below "
        "1e-15 are left out of the worst end and the final-balance curve." in lines
    )

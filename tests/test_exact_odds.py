"""The exact odds of a simulated run: cases worked out by hand, the chain found by playing the model
run state by state, settings out of reach, and the module's estimate against the exact value."""

from __future__ import annotations

import math
import statistics
from fractions import Fraction

import numpy as np
import pytest
from scipy import sparse

import Percentages
import Zorvex
from support.chain_oracle import explore

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk.exact import OutOfReach, clear_answers, exact_odds
from desk.exact import scaled as exact_scaled
from desk.exact.banded import Banded
from desk.exact.kernels import Convolutions, Variant
from desk.exact.lattice import Entered, Table
from desk.job_advice import exact_line, simulated

F = Fraction


def two_spin_case() -> tuple[Fraction, Fraction]:
    """Base unit 1, bankroll 1000, goal 10, loss limit 66: the first loss (980, stake 46) leaves
    exactly one more spin before the limit. A dozen hit then brings 1000 back (a restart where the
    run began), the covered number 1006 (a restart from which one hit wins and a loss leaves one
    more spin: 1012 through the cover, 1006 again through a dozen, else the end). Solved by hand:
    Q from 1006, P from the start."""
    d, c, lose = F(24, 37), F(1, 37), F(12, 37)
    q = (d + F(13, 37) * c) / (1 - F(13, 37) * d)
    p = (d + F(13, 37) * c * q) / (1 - F(13, 37) * d)
    assert lose  # the rest of the second spin ends the run without the goal
    return p, q


HAND_CASES = {
    "loss limit below the first stake: no spin": ((1, 1000, 10, 19.99), 0, 0, 1000),
    "goal that rounds to zero: no spin": ((1, 1000, 0.004, 500), 1, 0, 1000),
    "negative goal: no spin": ((1, 1000, -5, 500), 1, 0, 1000),
    # One spin: 24/37 a dozen hit (1010, the goal), else 980 cannot stake 46 within the limit.
    "one spin decides": ((1, 1000, 10, 40), F(24, 37), 1, 1000 + F(24 * 10 - 13 * 20, 37)),
    "one spin decides, half units in floats": ((0.5, 1000.0, 5, 20), F(24, 37), 1, 1000 + F(24 * 5 - 13 * 10, 37)),
    "two spins, then a restart": ((1, 1000, 10, 66), two_spin_case()[0], None, None),
}


@pytest.mark.parametrize(("settings", "probability", "spins", "final"), HAND_CASES.values(), ids=HAND_CASES.keys())
def test_cases_worked_by_hand(
    settings: tuple, probability: Fraction, spins: int | None, final: Fraction | None
) -> None:
    odds = exact_odds(*settings)
    assert odds.probability == pytest.approx(float(probability), abs=1e-14)
    if spins is not None:
        assert odds.expected_spins == pytest.approx(spins, abs=1e-12)
        assert odds.expected_final_balance == pytest.approx(float(final), abs=1e-9)


def test_first_spin_alone_wins_with_24_in_37() -> None:
    # Goal 10 at base unit 1: a dozen hit on the first spin reaches it, whatever follows a loss.
    odds = exact_odds(1, 1000, 10, 500)
    assert odds.probability > 24 / 37
    assert exact_odds(1, 1000, 10, 40).probability == pytest.approx(24 / 37, abs=1e-15)


def test_a_setting_asked_again_is_answered_from_the_last_solve() -> None:
    first = exact_odds(1, 1000, 30, 200, final_balances=True)
    assert exact_odds(1, 1000, 30, 200) is first
    assert exact_odds(1, 1000, 30, 200, final_balances=True) is first
    # An int and a float of one value are different runs: the balance keeps its type.
    as_float = exact_odds(1, 1000.0, 30, 200)
    assert as_float is not first and type(as_float.initial_balance) is float
    assert exact_odds(1, 1000, 30, 200, dozen_limit=10**6) is not first
    for _ in range(2):
        with pytest.raises(OutOfReach, match="states"):
            exact_odds(0.1, 1000, 100, 500, state_cap=10_000)


# Small settings whose whole chain the model run itself can be walked through: ints, floats, mixes,
# amounts that round on half cents, a base unit near the smallest the run plays, deep progressions.
ORACLE_CASES = [
    (1, 1000, 30, 200),
    (1, 1000.0, 30, 300),
    (0.5, 100, 10, 40),
    (1, 100, 20, 100.5),
    (0.37, 50, 7.3, 33.3),
    (0.125, 20, 3, 10),
    (0.0004, 1, 0.05, 0.05),
    (2, 100, 50, 90),
    (0.3, 1000, 15, 60),
    (True, 300, 12, 250.25),
]


@pytest.mark.parametrize("settings", ORACLE_CASES, ids=[repr(s) for s in ORACLE_CASES])
def test_exact_odds_are_the_chain_of_the_model_run(settings: tuple) -> None:
    odds = exact_odds(*settings, final_balances=True)
    chain = explore(settings)
    assert odds.probability == pytest.approx(chain.probability, abs=1e-12)
    assert odds.expected_spins == pytest.approx(chain.expected_spins, rel=1e-10, abs=1e-10)
    assert odds.expected_final_balance == pytest.approx(chain.expected_final_balance, rel=1e-12, abs=1e-9)
    assert odds.states == chain.states
    assert_same_final_balances(odds.final_balances, chain.final_balances)


def assert_same_final_balances(exact: tuple, oracle: dict) -> None:
    found = {float(b): p for b, p in exact}
    assert set(found) == set(oracle)
    for balance, p in oracle.items():
        assert found[balance] == pytest.approx(p, abs=1e-9), balance
    assert sum(found.values()) == pytest.approx(1, abs=1e-12)


# The live run: each step's own rounded stake, and the end before a step whose stake per dozen
# passes the table's dozen limit (a limit at, just below and far above a step's stake per dozen).
LIVE_CASES = [
    ((1, 400, 6, 380), 88),  # step 4 stakes 88 per dozen: allowed, step 5 is beyond the loss limit
    ((1, 400, 6, 380), 87.99),
    ((1, 400, 6, 380), 44),
    ((0.37, 50, 7.3, 33.3), 8.14),  # round(22 * 0.37, 2) is the limit itself
    ((0.3, 1000, 15, 120), 20),
    ((0.5, 100, 4, 95), 1e9),
]


@pytest.mark.parametrize(("settings", "limit"), LIVE_CASES, ids=[f"{s!r} limit {m}" for s, m in LIVE_CASES])
def test_live_odds_are_the_chain_of_the_live_model_run(settings: tuple, limit: float) -> None:
    odds = exact_odds(*settings, dozen_limit=limit, final_balances=True)
    chain = explore(settings, dozen_limit=limit)
    assert odds.probability == pytest.approx(chain.probability, abs=1e-12)
    assert odds.expected_spins == pytest.approx(chain.expected_spins, rel=1e-10, abs=1e-10)
    assert odds.expected_final_balance == pytest.approx(chain.expected_final_balance, rel=1e-12, abs=1e-9)
    assert_same_final_balances(odds.final_balances, chain.final_balances)


def test_the_main_jobs_live_line_says_when_the_dozen_limit_changes_the_chance() -> None:
    from desk.live_lines import live_line

    def rule(limit: str) -> str:
        return (
            'the live run stops ("Table Limit") before a step whose stake per dozen is over the table\'s '
            f"dozen limit of {limit}"
        )

    live = exact_odds(1, 400, 6, 380, dozen_limit=87.99).percent
    plain = exact_odds(1, 400, 6, 380)
    assert live_line(1, 400, 6, 380, 87.99, plain, "USD").startswith(
        f"Live chance: {live:.2f} % reach the goal (exact), not"
    )
    assert live_line(1, 400, 6, 380, 88, plain, "USD").startswith("Live chance: as rated above; ")
    assert "dozen limit of 50 USD" in live_line(1, 1000, 100, 500, 50, exact_odds(1, 1000, 100, 500), "USD")


def test_a_dozen_limit_below_a_reachable_step_lowers_the_chance() -> None:
    free = exact_odds(1, 400, 6, 380)
    assert exact_odds(1, 400, 6, 380, dozen_limit=88).probability == pytest.approx(free.probability, abs=1e-12)
    assert exact_odds(1, 400, 6, 380, dozen_limit=87.99).probability < free.probability - 0.01


@pytest.mark.slow
@pytest.mark.parametrize("settings", [(0.01, 10, 1, 3), (0.005, 2.5, 0.7, 2.4)])
def test_exact_odds_of_a_larger_chain_of_the_model_run(settings: tuple) -> None:
    # Hundreds of states, many restart balances, steps up to 7 within the loss limit.
    odds, chain = exact_odds(*settings), explore(settings)
    assert odds.probability == pytest.approx(chain.probability, abs=1e-12)
    assert odds.expected_spins == pytest.approx(chain.expected_spins, rel=1e-10)
    assert odds.states == chain.states > 500


# Settings whose restart balances reach past every shallow node, so that the deep tables carry
# part of the walk: ints and floats (whose ten-unit test goes both ways), the first deep step
# unreached, reached, and two deep steps reached.
# Each takes seconds to tens of seconds, in plain numpy that runs alike everywhere: normal pass only.
SCALED_CASES = [
    pytest.param((1, 20000, 1000, 12000), id="ints, deep step out of reach"),
    pytest.param((0.5, 10000, 400, 7000.0), id="floats, one deep step"),
    pytest.param((0.5, 20000, 500, 10000), id="floats, two deep steps"),
    pytest.param((0.1, 2000, 50, 1800), id="the smallest base unit"),
    # The live run: a dozen limit that bars the deep steps, and one that bars step 8 too.
    pytest.param((2, 100000, 1000, 50000, 5000), id="dozen limit below step 9"),
    pytest.param((2, 100000, 1000, 50000, 2000), id="dozen limit below step 8"),
]


@pytest.mark.slow
@pytest.mark.parametrize("settings", SCALED_CASES)
def test_the_deep_tables_solve_the_walk_the_progressions_do(settings: tuple) -> None:
    limit = {"dozen_limit": settings[4]} if len(settings) > 4 else {}
    settings = settings[:4]
    walk = exact_odds(*settings, method="walk", state_cap=10**10, final_balances=True, **limit)
    scaled = exact_odds(*settings, method="scaled", final_balances=True, **limit)
    assert scaled.probability == pytest.approx(walk.probability, abs=1e-12)
    assert scaled.expected_spins == pytest.approx(walk.expected_spins, rel=1e-11)
    assert scaled.expected_final_balance == pytest.approx(walk.expected_final_balance, rel=1e-12)
    assert scaled.deepest_step == walk.deepest_step
    assert scaled.residual <= 1e-12
    assert (scaled.states, scaled.restart_balances) == (None, walk.restart_balances)
    # The same final balances, but for those whose chance is below the tables' floor.
    ends, tabled = dict(walk.final_balances), dict(scaled.final_balances)
    assert set(tabled) == {b for b, p in ends.items() if p >= 1e-15}
    assert max(abs(ends[b] - p) for b, p in tabled.items()) < 1e-12
    assert sum(tabled.values()) == pytest.approx(1, abs=1e-12)
    assert scaled.failed_mean_loss == pytest.approx(walk.failed_mean_loss, rel=1e-9)
    assert scaled.expected_staked == pytest.approx(walk.expected_staked, rel=1e-11)  # counted on its own
    assert scaled.end_chances == pytest.approx(walk.end_chances, abs=1e-12)


@pytest.mark.slow  # plain numpy, as the cases above: the normal pass only
def test_the_refinement_of_the_tables_solve_ends_on_the_walk(monkeypatch: pytest.MonkeyPatch) -> None:
    # The first GMRES pass seldom leaves a residual above what ends the refinement: here its answer
    # is made off by a part in 1e10, which two more passes take back to the walk's own answer.
    settings = (1, 20000, 1000, 12000)
    walk = exact_odds(*settings, method="walk", state_cap=10**10)
    solved_to = []

    def first_pass_off(*args: object, **options: object) -> tuple[np.ndarray, int]:
        solved_to.append(options["rtol"])
        step, info = real_gmres(*args, **options)
        return (step * (1 + 1e-10) if len(solved_to) == 1 else step), info

    real_gmres = exact_scaled.gmres
    monkeypatch.setattr(exact_scaled, "gmres", first_pass_off)
    clear_answers()  # no answer kept from another test
    scaled = exact_odds(*settings, method="scaled")
    clear_answers()  # nor this one for the next
    assert solved_to[:3] == [3e-14, 0.1, 0.1], "the first pass, then both refinements"
    assert scaled.probability == pytest.approx(walk.probability, abs=1e-12)
    assert scaled.expected_spins == pytest.approx(walk.expected_spins, rel=1e-11)
    assert scaled.expected_final_balance == pytest.approx(walk.expected_final_balance, rel=1e-12)
    assert scaled.residual <= 1e-12


@pytest.mark.parametrize("wide", [False, True], ids=["banded", "sparse"])
def test_the_shallow_factorisation_solves_the_walk_and_its_transpose(wide: bool) -> None:
    # Low rows of their own, high rows of two kernels by variant; a far restart in a low row
    # widens the band until the sparse LU is the cheaper one.
    size, low = 400, 12
    rng = np.random.default_rng(5)
    low_rows = np.eye(low, size) - 0.05 * rng.random((low, size)) * (
        np.abs(np.subtract.outer(range(low), range(size))) < 4
    )
    if wide:
        low_rows[0, size - 1] = -0.01
    variant = rng.random(size - low) < 0.5
    high = np.arange(low, size)
    rows_of = {Variant.RESTARTS: high[variant], Variant.STAYS: high[~variant]}
    kernels = {Variant.RESTARTS: {-1: 0.2, 2: 0.3, 5: 0.1}, Variant.STAYS: {-2: 0.1, 1: 0.4}}
    dense = np.zeros((size, size))
    dense[:low] = low_rows
    for v, rows in rows_of.items():
        for i in rows:
            dense[i, i] += 1
            for o, p in kernels[v].items():
                if 0 <= i + o < size:
                    dense[i, i + o] -= p
    lu = Banded(size, sparse.csr_matrix(low_rows), rows_of, kernels)
    assert (lu.sparse is not None) == wide
    b = rng.random(size)
    assert np.allclose(lu.solve(b), np.linalg.solve(dense, b), rtol=1e-13, atol=0)
    assert np.allclose(lu.solve(b, trans=True), np.linalg.solve(dense.T, b), rtol=1e-13, atol=0)


@pytest.mark.parametrize(
    ("kernel", "size", "n_lines"),
    [({-3: 0.2, 0: 0.1, 40: 0.3, 441: 0.05}, 3000, 3000), ({5: 0.5, 9: 0.25}, 100, 140), ({-7: 0.3, 2: 0.1}, 500, 450)],
)
def test_the_block_product_of_a_kernel_is_its_sum_term_by_term(kernel: dict, size: int, n_lines: int) -> None:
    y = np.random.default_rng(3).random(size) - 0.5
    expected = np.zeros(n_lines)
    for o, m in kernel.items():
        for i in range(size):
            if 0 <= i + o < n_lines:
                expected[i + o] += m * y[i]
    convolutions = Convolutions({"k": kernel}, size, n_lines)
    assert np.allclose(convolutions.direct("k", y), expected, rtol=1e-14, atol=1e-16)


@pytest.mark.parametrize("slot_lines", [1, 3, 8])
def test_the_entry_levels_apply_by_class_and_spread_back_as_their_transpose(slot_lines: int) -> None:
    # Lines in stretches of one class (and a gap, as kind "0" lines have), a few slots each a few
    # lines apart, some classes short of the farther slots: the batched products against a
    # row-by-row sum, and spread as apply transposed.
    rng = np.random.default_rng(8)
    width, extra, levels, classes = 4, 6, 3, 5
    rows = np.concatenate([np.arange(0, 23), np.arange(30, 41)])
    of_row = np.repeat(rng.integers(0, classes, 7), [5, 1, 6, 3, 8, 4, 7])
    values = rng.random((classes, levels + 2, width + extra))
    values[1, :, 2:width] = values[3, :, 1:width] = 0.0  # classes whose lines reach the nearer slots only
    table = Table(1, values, of_row, rng.random(classes))
    lines = 100 * np.arange(50)
    line_of = np.arange(50) - 2  # the first two lines lie below the walk
    entered = Entered(table, slice(1, 1 + levels), rows, lines, line_of, width, slot_lines)
    size = 60
    x = rng.random(size + width * slot_lines)
    expected = np.zeros((levels, rows.shape[0]))
    for r, line in enumerate(rows):
        for m in range(width):
            at = line_of[line] + m * slot_lines
            if at >= 0:
                expected[:, r] += values[of_row[r], 1 : 1 + levels, m] * x[at]
    assert np.allclose(entered.apply(x), expected, rtol=1e-14)
    z = rng.random((rows.shape[0], levels))
    spread = entered.spread(z, size)
    assert spread.shape == (size,)
    assert float(spread @ x[:size]) == pytest.approx(
        float(np.sum(z * entered.apply(np.concatenate([x[:size], np.zeros(width * slot_lines)])).T)), rel=1e-13
    )


@pytest.mark.slow
def test_a_setting_beyond_the_walk_is_solved_by_the_tables_and_says_so() -> None:
    settings = (0.5, 20000, 500, 10000)
    heard: list[str] = []
    clear_answers()  # a solve kept from another test would be told of no more
    line = exact_line(simulated(*settings, announce=heard.append), "USD")
    assert heard == ["the exact odds of base unit 0.5 over 10,490 restart balances"]
    assert line.startswith("Exact chance: 86.61 % reach the goal (the simulated run's Markov chain, solved over 10,490")
    # Against the module's estimates of the same run: their mean within 4 standard deviations.
    exact = exact_odds(*settings).probability
    runs = 4
    estimates = []
    for seed in range(runs):
        Percentages.seed(7100 + seed)
        estimates.append(Zorvex.Zorvex_Percentage(*settings, "test", True) / 100)
    sd = math.sqrt(exact * (1 - exact) / (10000 * runs))
    assert abs(statistics.mean(estimates) - exact) < 4 * sd


OUT_OF_REACH = {
    "tiny base unit, large bankroll": (
        (0.01, 10**6, 10**5, 5 * 10**5),
        {},
        "too large: 29,999,990 restart balances, beyond",
    ),
    "cap set low": ((0.1, 1000, 100, 500), {"state_cap": 10_000}, "states"),
    "amounts beyond cents in a float": ((1, 1e13, 100, 500), {}, "too large"),
}


@pytest.mark.parametrize(("settings", "options", "why"), OUT_OF_REACH.values(), ids=OUT_OF_REACH.keys())
def test_settings_out_of_reach_say_why(settings: tuple, options: dict, why: str) -> None:
    with pytest.raises(OutOfReach, match=why):
        exact_odds(*settings, **options)


def test_the_line_a_player_reads() -> None:
    heard: list[str] = []
    assert exact_line(simulated(1, 1000, 100, 500, announce=heard.append), "USD") == (
        "Exact chance: 65.51 % reach the goal (the simulated run's Markov chain, 1,840 states); "
        "a run takes 18.6 spins and makes -23.47 USD on average"
    )
    line = exact_line(simulated(0.01, 10**6, 10**5, 5 * 10**5, announce=heard.append), "USD")
    assert line.startswith("Exact chance: out of reach (the chain is too large: ")
    assert line.endswith("; the estimate alone stands")
    assert heard == []  # the walk takes a moment, a refusal less


@pytest.mark.parametrize(
    ("settings", "error"),
    [
        ((0, 1000, 100, 500), ValueError),
        ((-1, 1000, 100, 500), ValueError),
        ((0.0002, 1000, 100, 500), ValueError),  # a stake of 20 units rounds to 0.00
        ((1, math.nan, 100, 500), ValueError),
        ((1, 1000, math.inf, 500), ValueError),
        ((F(1, 2), 1000, 100, 500), TypeError),
        ((1, "1000", 100, 500), TypeError),
    ],
)
def test_settings_the_run_refuses(settings: tuple, error: type[Exception]) -> None:
    with pytest.raises(error):
        exact_odds(*settings)


def binomial_sd_percent(p: float, n: int = 10000) -> float:
    return 100 * math.sqrt(p * (1 - p) / n)


# Integer and fractional base units, small and large bankrolls, chances near 0 % and near 100 %.
CONSISTENCY = [
    ((1, 1000, 100, 500), 1),
    ((0.5, 1000, 200, 800), 2),
    ((2, 5000, 300, 3000), 3),
    ((0.37, 1000, 100, 500), 4),
    ((0.25, 100, 5, 90), 5),
    ((5, 1000, 1000, 500), 6),
    ((2, 1000, 5000, 1000), 7),  # about 1.5 %
    ((0.5, 1000, 1, 1000), 8),  # about 98.7 %
    ((10, 10000, 50, 9000), 9),
    ((0.05, 200, 20, 100), 10),
]


@pytest.mark.slow
@pytest.mark.parametrize(("settings", "seed"), CONSISTENCY, ids=[repr(s) for s, _ in CONSISTENCY])
def test_estimate_within_four_binomial_deviations_of_the_exact_value(settings: tuple, seed: int) -> None:
    exact = exact_odds(*settings).probability
    Percentages.seed(seed)
    estimate = Zorvex.Zorvex_Percentage(*settings, "test", True)
    # The estimate is rounded to two decimals, half a hundredth of a point at most.
    assert abs(estimate - 100 * exact) <= 4 * binomial_sd_percent(exact) + 0.005, (estimate, 100 * exact)


@pytest.mark.slow
def test_mean_of_repeated_estimates_within_four_standard_errors() -> None:
    settings = (1, 1000, 100, 500)
    exact = exact_odds(*settings).probability
    estimates = []
    for seed in range(100, 130):
        Percentages.seed(seed)
        estimates.append(Zorvex.Zorvex_Percentage(*settings, "test", True))
    standard_error = binomial_sd_percent(exact) / math.sqrt(len(estimates))
    assert abs(statistics.fmean(estimates) - 100 * exact) <= 4 * standard_error + 0.005


def test_the_exact_odds_package_has_no_import_circle() -> None:
    import ast
    import graphlib
    from pathlib import Path

    package = Path(__file__).resolve().parent.parent / "desk" / "exact"
    imports = {}
    for path in package.glob("*.py"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        found = {n.module for n in ast.walk(tree) if isinstance(n, ast.ImportFrom) and n.module}
        ours = {m for m in found if m == "desk.exact" or m.startswith("desk.exact.")}
        imports[path.stem] = {"__init__" if m == "desk.exact" else m.removeprefix("desk.exact.") for m in ours}
    assert len(imports) >= 10
    graphlib.TopologicalSorter(imports).prepare()  # raises CycleError on a circle

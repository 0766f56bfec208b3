"""The advisor's figures beyond the chance itself, per candidate base unit: the live run's own
chance under the table's dozen limit, what a run risks (final balances, the loss of a failed run,
its worst case, spin quantiles, the stake table) and flat betting of the first stake; and, once
for the settings, the best plan of a stated class (yardsticks.py).

Amounts are money and balances are balances: "loss limit 20" is an amount, "balance 980" the
balance at which the loss limit stops a run of bankroll 1000, the same in report and charts.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from desk.money import money, percent_text
from desk.run_risk import FEW_RUNS, RUNS_MAX, SPIN_BUDGET, SpinQuantiles, StakeRow, spin_quantiles, stake_table
from desk.settings import AdviceSettings
from desk.table_fit import Column, fit_table
from desk.twins import FIRST_STAKE_UNITS, amount_per_dozen

if TYPE_CHECKING:
    from desk.advise import Candidate
    from desk.exact import Odds
    from desk.yardsticks import Best, Flat


@dataclass
class Extra:
    """What the advisor adds to a candidate's chance."""

    live: Odds | None = None  # of the live run; None when out of reach
    live_differs: bool = False  # the dozen limit (or the live run's own stakes) can change a run
    why_not_live: str | None = None
    flat: Flat | None = None
    spins: SpinQuantiles | None = None  # of the simulated run
    live_spins: SpinQuantiles | None = None  # of the live model, where it differs
    stakes: list[StakeRow] | None = None
    live_stakes: list[StakeRow] | None = None  # down to the live run's deepest step, where it differs


def live_differs(
    base_unit: Any,
    goal: Any,
    max_loss: Any,
    dozen_limit: Any,
    deepest: int | None = None,
    straight_limit: Any = None,
) -> bool:
    """Whether a run can meet a step (down to `deepest`, the deepest the exact chain reaches, else
    as far as the loss limit and goal let it) that the live run plays otherwise than the simulated
    run: its stake per dozen over the dozen limit, its stake on a number over the table's limit for
    one number (`straight_limit`, when given), or a stake the live run rounds differently (its
    first stake rounded)."""
    rows = stake_table(base_unit, goal, max_loss, deepest)
    # From step 9 every stake is a power of two times the first: once the first is in whole cents,
    # the simulated run's doubling in cents and the live run's own rounded stake are one amount.
    if rows and FIRST_STAKE_UNITS * base_unit != round(FIRST_STAKE_UNITS * base_unit, 2):
        return True
    if straight_limit is not None and any(not row.per_number <= straight_limit for row in rows):
        return True
    return any(not round(amount_per_dozen(row.step) * base_unit, 2) <= dozen_limit for row in rows)


def live_odds(
    base_unit: Any,
    balance: Any,
    goal: Any,
    max_loss: Any,
    dozen_limit: Any,
    plain: Odds | None,
    straight_limit: Any = None,
) -> tuple[Odds | None, bool]:
    """The live run's exact odds and whether they differ from the simulated run's (`plain`, reused
    when they cannot differ); with `straight_limit`, the run the table plays with its limit for
    one number too."""
    from desk.exact import exact_odds

    deepest = None if plain is None else plain.deepest_step
    if not live_differs(base_unit, goal, max_loss, dozen_limit, deepest, straight_limit):
        return plain, False
    live = exact_odds(
        base_unit, balance, goal, max_loss, dozen_limit=dozen_limit, straight_limit=straight_limit, final_balances=True
    )
    return live, bool(plain is None or abs(live.probability - plain.probability) > 1e-12)


def fill(row: Candidate, a: AdviceSettings, say: Callable[[str], None]) -> None:
    """Computes a candidate's extra figures into `row.extra`."""
    from desk.exact import OutOfReach
    from desk.yardsticks import flat_odds

    extra = row.extra
    u = row.base_unit
    extra.stakes = stake_table(u, a.goal, a.max_loss, None if row.exact is None else row.exact.deepest_step)
    extra.flat = flat_odds(u, a.balance, a.goal, a.max_loss)
    deepest = None if row.exact is None else row.exact.deepest_step
    try:
        if live_differs(u, a.goal, a.max_loss, a.dozen_limit, deepest, a.straight_limit):
            say(f"live chance for base unit {money(u)} (dozen limit {money(a.dozen_limit)}) ...")
            extra.live, extra.live_differs = live_odds(
                u, a.balance, a.goal, a.max_loss, a.dozen_limit, row.exact, a.straight_limit
            )
        else:
            extra.live = row.exact
    except OutOfReach as why:
        extra.why_not_live = f"out of reach: {why}"
    if extra.live_differs and extra.live is not None:  # the steps the live run can come to
        extra.live_stakes = stake_table(u, a.goal, a.max_loss, extra.live.deepest_step)
    if a.spin_runs:
        say(f"spin quantiles for base unit {money(u)} (simulated runs) ...")
        extra.spins = spin_quantiles(u, a.balance, a.goal, a.max_loss, a.seed)
        if extra.live_differs:
            limits = (a.dozen_limit, a.straight_limit)
            extra.live_spins = spin_quantiles(u, a.balance, a.goal, a.max_loss, a.seed, limits)


def best_plan(a: AdviceSettings, chips: list[float], say: Callable[[str], None] | None = None) -> Best:
    """The best plan in the smallest of the table's chips that its search takes; raises
    PlanOutOfReach, with the reason, when it takes none."""
    import dataclasses

    from desk.yardsticks import PlanOutOfReach, best_odds, plan_chip

    chip, why_not = plan_chip(chips, a.smallest_chip, a.goal, a.max_loss, a.dozen_limit, a.straight_limit, a.currency)
    if chip is None:
        raise PlanOutOfReach(why_not)
    if say is not None:
        say(f"the best plan of one bet per spin, in chips of {money(chip)} {a.currency} (exact) ...")
    best = best_odds(a.balance, a.goal, a.max_loss, chip, a.dozen_limit, a.straight_limit)
    return dataclasses.replace(best, why_not_smallest=why_not)


def best_plan_summary(best: Best, currency: str) -> str:
    """The yardstick in one sentence: its class, its chip and its chance."""
    return (
        f"the best plan of one bet per spin, in chips of {money(best.chip)} {currency}, "
        f"reaches {percent_text(best.percent)}"
    )


def as_json(
    row: Candidate, best: Best | None, dozen_limit: float, currency: str = "", no_plan: str | None = None
) -> dict[str, Any]:
    """The new keys of a candidate's JSON object (None where a figure is missing; `no_plan` says why
    the best plan is out of reach)."""
    e, x = row.exact, row.extra
    live = x.live
    return {
        "exact_states": None if e is None else e.states,
        "final_balances": None if e is None or e.final_balances is None else [list(p) for p in e.final_balances],
        "failed_mean_loss": None if e is None else e.failed_mean_loss,
        "worst_final_balance": None if e is None else e.worst_final_balance,
        "dozen_limit": dozen_limit,
        "live_percent": None if live is None else live.percent,
        "live_differs": bool(x.live_differs),
        "live_failed_mean_loss": None if live is None else live.failed_mean_loss,
        **live_json(row),
        "spin_quantiles": None if x.spins is None else {f"{int(q * 100)}": n for q, n in x.spins.quantiles.items()},
        "spin_quantiles_source": None if x.spins is None else x.spins.label(),
        "stake_table": None if x.stakes is None else [s.as_json() for s in x.stakes],
        "flat_percent": None if x.flat is None else x.flat.percent,
        "flat_expected_profit": None if x.flat is None else x.flat.expected_profit,
        "best_plan_percent": None if best is None else best.percent,
        "best_plan_class": None if best is None else best.plan_class(),
        "best_plan_chip": None if best is None else best.chip,
        "best_plan": None if best is None else best_plan_summary(best, currency),
        "best_plan_note": no_plan if best is None else best.why_not_smallest,
    }


def _quantiles_json(spins: SpinQuantiles | None) -> dict[str, int] | None:
    return None if spins is None else {f"{int(q * 100)}": n for q, n in spins.quantiles.items()}


def _ends_json(odds: Odds | None) -> dict[str, float] | None:
    if odds is None or odds.end_chances is None:
        return None
    goal, loss, table = odds.end_chances
    return {"goal": goal, "loss_limit": loss, "table_limit": table}


def live_json(row: Candidate) -> dict[str, Any]:
    """The live run's own figures (the simulated run's where the two are the same) and whose
    figures the report shows; the simulated run's cost beside them."""
    from desk.run_cost import failed_loss_quantiles

    e, live = row.exact, row.extra.live
    losses = None if live is None else failed_loss_quantiles(live)
    return {
        "figures_of": row.figures_of,
        "live_best": row.live_best,
        "live_expected_spins": None if live is None else live.expected_spins,
        "live_expected_profit": None if live is None else live.expected_profit,
        "live_expected_staked": None if live is None else live.expected_staked,
        "live_end_chances": _ends_json(live),
        "live_worst_final_balance": None if live is None else live.worst_final_balance,
        "live_final_balances": None
        if live is None or live.final_balances is None
        else [list(p) for p in live.final_balances],
        "live_stake_table": None if row.extra.live_stakes is None else [s.as_json() for s in row.extra.live_stakes],
        "live_spin_quantiles": _quantiles_json(row.extra.live_spins),
        "live_spin_quantiles_source": None if row.extra.live_spins is None else row.extra.live_spins.label(),
        "live_failed_loss_at_least": None if losses is None else {f"{int(q * 100)}": v for q, v in losses.items()},
        "expected_staked": None if e is None else e.expected_staked,
        "end_chances": _ends_json(e),
    }


def report_lines(a: AdviceSettings, rows: list[Candidate], best: Best | None, no_plan: str | None = None) -> list[str]:
    """The advisor's lines on what each candidate risks and the yardsticks (`no_plan`: why the best
    plan is out of reach)."""
    from desk.exact import TABLES_ENDS_FLOOR

    cur = a.currency
    floor = round(a.balance - a.max_loss, 2)
    target = round(a.balance + a.goal, 2)
    lines = [
        "",
        f"What a run risks (balances: the run starts at {money(a.balance)} {cur}, reaches the goal at "
        f"{money(target)}, the loss limit stops it before the balance would fall below {money(floor)}):",
    ]
    columns = [
        Column("base unit", width=10),
        Column("flat bets", width=9),
        Column("failed run loses", width=16),
        Column("worst end", width=10),
        Column("spins: half / 90 % / 99 % of runs end within", "<", wrap=True),
    ]
    cells = []
    for r in rows:
        f, x = r.figures, r.extra
        flat = "-" if x.flat is None else percent_text(x.flat.percent)
        loss = "-" if f is None or f.failed_mean_loss is None else f"{f.failed_mean_loss:.2f} {cur}"
        worst = "-" if f is None or f.worst_final_balance is None else f"{money(f.worst_final_balance)}"
        spins = "-"
        shown = x.live_spins if x.live_differs else x.spins
        if shown is not None:
            q = shown.quantiles
            few = ", few" if shown.few else ""
            spins = f"{q[0.5]:,} / {q[0.9]:,} / {q[0.99]:,} ({shown.runs:,} runs{few})"
        cells.append([f"{r.base_unit:g}", flat, loss, worst, spins])
    lines += fit_table(columns, cells)
    lines.append(
        f"  flat bets: the exact chance of staking the first stake ({FIRST_STAKE_UNITS} base units) on the same two "
        "dozens at every spin."
    )
    lines.append(
        "  failed run loses: the mean loss of a run that misses the goal (exact); worst end: its lowest balance;"
    )
    lines.append("  both of the run shown above (the live run's where it differs).")
    tabled = [money(r.base_unit) for r in rows if r.exact is not None and r.exact.states is None]
    if tabled:
        lines.append(
            f"  Base unit {', '.join(tabled)}: the chain is solved through its deep steps' tables; final balances "
            f"with a chance below {TABLES_ENDS_FLOOR:.0e} are left out of the worst end and the final-balance curve."
        )
    spun = next((r.extra.spins for r in rows if r.extra.spins is not None), None)
    if spun is not None:
        lines.append(
            f"  spins: from simulated runs of the model run, the live model's where the runs differ (seed "
            f"{spun.seed}; as many as fit {SPIN_BUDGET:,} spins, at most {RUNS_MAX:,}), not exact."
        )
        if any(
            (sq := r.extra.live_spins if r.extra.live_differs else r.extra.spins) is not None and sq.few for r in rows
        ):
            lines.append(f"  few: fewer than {FEW_RUNS:,} runs; the 99 % figure rests on a handful of them.")
    for r in rows:
        if r.extra.why_not_live:
            lines.append(f"  Base unit {money(r.base_unit)}: the live chance is {r.extra.why_not_live}.")
    return lines + plan_lines(best, cur, no_plan)


def plan_lines(best: Best | None, cur: str, no_plan: str | None) -> list[str]:
    """The best plan: its sentence, its class, its first bet, and why not in a smaller chip."""
    if best is None:
        return [] if no_plan is None else ["", f"The best plan of one bet per spin is out of reach: {no_plan}."]
    summary = best_plan_summary(best, cur)
    lines = [
        "",
        f"{summary[0].upper()}{summary[1:]} (exact; no plan of its class does better).",
        f"  Its class: {best.plan_class(cur)}.",
    ]
    kind, chips = best.first_bet
    if kind != "none":
        lines.append(f"  Its first bet: {money(round(chips * best.chip, 2))} {cur} on a {kind}.")  # 28 x 0.1 is 2.8
    if best.why_not_smallest is not None:
        lines.append(f"  Not in a smaller chip: {best.why_not_smallest}.")
    return lines


def stake_lines(a: AdviceSettings, row: Candidate) -> list[str]:
    """The stake table of one candidate."""
    cur = a.currency
    rows = (row.extra.live_stakes if row.extra.live_differs else row.extra.stakes) or []
    lines = [
        "",
        f"Stake table, base unit {money(row.base_unit)} {cur} (each step after a loss; a win returns the stake "
        "on the dozen or number that won):",
    ]
    columns = [
        Column("step", width=4),
        Column("per dozen", width=10),
        Column("per number", width=10),
        Column("numbers", width=7),
        Column("stake", width=10),
        Column("staked so far", width=13),
        Column("dozen win returns", width=17),
        Column("number win returns", width=18),
    ]
    cells = [
        [
            f"{s.step}",
            f"{s.per_dozen:.2f}",
            f"{s.per_number:.2f}",
            f"{s.numbers}",
            f"{s.stake:.2f}",
            f"{s.staked_so_far:.2f}",
            f"{s.dozen_return:.2f}",
            f"{s.number_return:.2f}",
        ]
        for s in rows
    ]
    lines += fit_table(columns, cells)
    if rows:
        reach = "can reach" if row.exact is not None else "could at most reach"
        lines.append(f"  The largest stake a run {reach}: {rows[-1].stake:.2f} {cur} (step {rows[-1].step}).")
    return lines

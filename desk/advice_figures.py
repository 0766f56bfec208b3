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

from desk.money import money
from desk.run_risk import RUNS_MAX, SPIN_BUDGET, SpinQuantiles, StakeRow, spin_quantiles, stake_table
from desk.settings import AdviceSettings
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
    spins: SpinQuantiles | None = None
    stakes: list[StakeRow] | None = None


def live_differs(base_unit: Any, goal: Any, max_loss: Any, dozen_limit: Any, deepest: int | None = None) -> bool:
    """Whether a run can meet a step (down to `deepest`, the deepest the exact chain reaches, else
    as far as the loss limit and goal let it) that the live run plays otherwise than the simulated
    run: its stake per dozen over the dozen limit, or a stake the live run rounds differently (its
    first stake rounded)."""
    rows = stake_table(base_unit, goal, max_loss, deepest)
    # From step 9 every stake is a power of two times the first: once the first is in whole cents,
    # the simulated run's doubling in cents and the live run's own rounded stake are one amount.
    if rows and FIRST_STAKE_UNITS * base_unit != round(FIRST_STAKE_UNITS * base_unit, 2):
        return True
    return any(not round(amount_per_dozen(row.step) * base_unit, 2) <= dozen_limit for row in rows)


def live_odds(
    base_unit: Any, balance: Any, goal: Any, max_loss: Any, dozen_limit: Any, plain: Odds | None
) -> tuple[Odds | None, bool]:
    """The live run's exact odds and whether they differ from the simulated run's (`plain`, reused
    when they cannot differ)."""
    from desk.exact import exact_odds

    deepest = None if plain is None else plain.deepest_step
    if not live_differs(base_unit, goal, max_loss, dozen_limit, deepest):
        return plain, False
    live = exact_odds(base_unit, balance, goal, max_loss, dozen_limit=dozen_limit, final_balances=True)
    return live, bool(plain is None or abs(live.probability - plain.probability) > 1e-12)


def fill(row: Candidate, a: AdviceSettings, say: Callable[[str], None]) -> None:
    """Computes a candidate's extra figures into `row.extra`."""
    from desk.exact import OutOfReach
    from desk.yardsticks import flat_odds

    extra = row.extra
    u = row.base_unit
    extra.stakes = stake_table(u, a.goal, a.max_loss, None if row.exact is None else row.exact.deepest_step)
    extra.flat = flat_odds(u, a.balance, a.goal, a.max_loss)
    try:
        if live_differs(u, a.goal, a.max_loss, a.dozen_limit, None if row.exact is None else row.exact.deepest_step):
            say(f"live chance for base unit {money(u)} (dozen limit {money(a.dozen_limit)}) ...")
            extra.live, extra.live_differs = live_odds(u, a.balance, a.goal, a.max_loss, a.dozen_limit, row.exact)
        else:
            extra.live = row.exact
    except OutOfReach as why:
        extra.why_not_live = f"out of reach: {why}"
    if a.spin_runs:
        say(f"spin quantiles for base unit {money(u)} (simulated runs) ...")
        extra.spins = spin_quantiles(u, a.balance, a.goal, a.max_loss, a.seed)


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
        f"reaches {_percent(best.percent)}"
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


def _percent(p: float) -> str:
    if 0 < p < 0.005:
        return "< 0.01 %"
    if 99.995 < p < 100:
        return "> 99.99 %"
    return f"{p:.2f} %"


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
    header = (
        f"{'base unit':>10}  {'live chance':>11}  {'flat bets':>9}  {'failed run loses':>16}  "
        f"{'worst end':>10}  spins: half / 90 % / 99 % of runs end within"
    )
    lines += [header, "-" * len(header)]
    for r in rows:
        e, x = r.exact, r.extra
        live = "-" if x.live is None else _percent(x.live.percent) + (" *" if x.live_differs else "")
        flat = "-" if x.flat is None else _percent(x.flat.percent)
        loss = "-" if e is None or e.failed_mean_loss is None else f"{e.failed_mean_loss:.2f} {cur}"
        worst = "-" if e is None or e.worst_final_balance is None else f"{money(e.worst_final_balance)}"
        spins = "-"
        if x.spins is not None:
            q = x.spins.quantiles
            spins = f"{q[0.5]:,} / {q[0.9]:,} / {q[0.99]:,} ({x.spins.runs:,} runs)"
        lines.append(f"{r.base_unit:>10g}  {live:>11}  {flat:>9}  {loss:>16}  {worst:>10}  {spins}")
    lines.append(
        f"  live chance: the live run's own, exact: its own rounded stake at every step, and it stops "
        '("Table Limit") before a step whose stake per dozen is over the table\'s dozen limit of '
        f"{money(a.dozen_limit)} {cur}; * where that makes it differ from the chance above."
    )
    lines.append(
        f"  flat bets: the exact chance of staking the first stake ({FIRST_STAKE_UNITS} base units) on the same two "
        "dozens at every spin."
    )
    lines.append(
        "  failed run loses: the mean loss of a run that misses the goal (exact); worst end: its lowest balance."
    )
    tabled = [money(r.base_unit) for r in rows if r.exact is not None and r.exact.states is None]
    if tabled:
        lines.append(
            f"  Base unit {', '.join(tabled)}: the chain is solved through its deep steps' tables; final balances "
            f"with a chance below {TABLES_ENDS_FLOOR:.0e} are left out of the worst end and the final-balance curve."
        )
    spun = next((r.extra.spins for r in rows if r.extra.spins is not None), None)
    if spun is not None:
        lines.append(
            f"  spins: from simulated runs of the model run (seed {spun.seed}; as many as fit "
            f"{SPIN_BUDGET:,} spins, at most {RUNS_MAX:,}), not exact."
        )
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
    rows = row.extra.stakes or []
    lines = [
        "",
        f"Stake table, base unit {money(row.base_unit)} {cur} (each step after a loss; a win returns the stake "
        "on the dozen or number that won):",
    ]
    header = (
        f"{'step':>4}  {'per dozen':>10}  {'per number':>10}  {'numbers':>7}  {'stake':>10}  "
        f"{'staked so far':>13}  {'dozen win returns':>17}  {'number win returns':>18}"
    )
    lines += [header, "-" * len(header)]
    for s in rows:
        lines.append(
            f"{s.step:>4}  {s.per_dozen:>10.2f}  {s.per_number:>10.2f}  {s.numbers:>7}  {s.stake:>10.2f}  "
            f"{s.staked_so_far:>13.2f}  {s.dozen_return:>17.2f}  {s.number_return:>18.2f}"
        )
    if rows:
        reach = "can reach" if row.exact is not None else "could at most reach"
        lines.append(f"  The largest stake a run {reach}: {rows[-1].stake:.2f} {cur} (step {rows[-1].step}).")
    return lines

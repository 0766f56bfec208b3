"""What a run costs and a plain verdict per candidate base unit, from the figures the report shows
(the live run's where it differs from the simulated run): the expected result, the money staked,
the chance of each way a run ends, the loss of a failed run by its percentiles, the time at the
table, and how the strategy compares with flat bets and the best plan.

Every bet the run lays returns 36/37 of its stake on average (a dozen hit pays 3 times the dozen's
stake with chance 12/37, a covered number 36 times with chance 1/37), so the expected loss of a
run is 1/37 of the money it stakes, whatever the progression: the edge line shows the ratio from
the chain's own two figures.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from desk.money import money, percent_text
from desk.settings import AdviceSettings
from desk.table_fit import Column, fit_table
from desk.twins import FIRST_STAKE_UNITS, POCKETS

if TYPE_CHECKING:
    from desk.advise import Candidate
    from desk.exact import Odds
    from desk.yardsticks import Best

LOSS_SHARES = (0.5, 0.9, 0.99)  # a failed run loses at least the amount of this quantile ...
HOUSE_EDGE = 1 / POCKETS  # the expected loss per unit staked of every bet on the wheel


def failed_loss_quantiles(odds: Odds) -> dict[float, float] | None:
    """The loss that a failed run reaches with each share of LOSS_SHARES: with chance 1 - q a
    failed run loses at least quantile q. From the exact final balances; None without a failed run."""
    if not odds.final_balances:
        return None
    target = odds.initial_balance + odds.goal_amount
    failed = [(odds.initial_balance - b, p) for b, p in odds.final_balances if b < target]
    mass = sum(p for _, p in failed)
    if mass <= 0:
        return None
    failed.sort()  # smallest loss first
    quantiles: dict[float, float] = {}
    for q in LOSS_SHARES:
        # The largest loss L with P(loss >= L | failed) >= 1 - q.
        above = mass
        for loss, p in failed:
            if above / mass < 1 - q - 1e-12:
                break
            quantiles[q] = loss
            above -= p
    return quantiles


def cost_lines(a: AdviceSettings, rows: list[Candidate]) -> list[str]:
    """What a run costs, per candidate with figures."""
    cur = a.currency
    shown = [(r, f) for r in rows if (f := r.figures) is not None]
    if not shown:
        return []
    lines = ["", "What a run costs (figures of the run shown above):"]
    if all(f.expected_profit < 0 for _, f in shown):
        worst = max(shown, key=lambda pair: -pair[1].expected_profit)
        best = max(shown, key=lambda pair: pair[1].expected_profit)
        lines.append(f"  expected result {worst[1].expected_profit:.2f} to {best[1].expected_profit:.2f} {cur} per run")
        lines.append("  (every base unit loses on average)")
    cells = []
    for r, f in shown:
        staked, edge = "-", "-"
        if f.expected_staked:
            staked = f"{f.expected_staked:.2f} {cur}"
            edge = f"{-100 * f.expected_profit / f.expected_staked:.2f} %"
        cells.append([money(r.base_unit), f"{f.expected_profit:.2f} {cur}", staked, edge])
    lines += fit_table(
        [Column("unit", width=6), Column("result", width=14), Column("staked", width=14), Column("edge", width=6)],
        cells,
    )
    lines.append("  result: the expected final balance less the bankroll;")
    lines.append("  staked: the money a run lays on average (exact);")
    lines.append(f"  edge: result / staked, {100 * HOUSE_EDGE:.2f} % = 1/{POCKETS} for every bet")
    if any(not f.expected_staked for _, f in shown):
        lines.append("  -: the deep tables that solve these do not count stakes")
    lines += ["", "How a run ends (exact, each summed on its own):"]
    cells = []
    for r, f in shown:
        if f.end_chances is None:
            continue
        goal, loss, table = f.end_chances
        total = f"{100 * (goal + loss + table):.2f} %"
        cells.append([money(r.base_unit), *(_fraction_percent(x) for x in (goal, loss, table)), total])
    columns = [Column("unit", width=6), Column("goal", width=8), Column("loss limit"), Column("table limit")]
    lines += fit_table([*columns, Column("sum", width=8)], cells)
    lines += ["", "A failed run loses at least (exact):"]
    cells = []
    for r, f in shown:
        q = failed_loss_quantiles(f)
        losses = ["no run fails", "", ""] if q is None else [f"{q[s]:.2f} {cur}" for s in LOSS_SHARES]
        cells.append([money(r.base_unit), *losses])
    columns = [Column("unit", width=6), *(Column(title, width=14) for title in ("half of them", "1 in 10", "1 in 100"))]
    lines += fit_table(columns, cells)
    if a.spins_per_hour:
        pace = a.spins_per_hour
        lines += ["", f"Time at the table, at {pace:g} spins an hour:"]
        for r, f in shown:
            hours = f.expected_spins / pace
            lines.append(f"  {money(r.base_unit):>6}: {f.expected_spins:.1f} spins, {_duration(hours)} on average")
    return lines


def _duration(hours: float) -> str:
    whole = int(hours)
    minutes = round((hours - whole) * 60)
    if minutes == 60:
        whole, minutes = whole + 1, 0
    return f"{whole} h {minutes:02d} min"


def verdict_line(a: AdviceSettings, row: Candidate, best: Best | None) -> str | None:
    """One plain line: the strategy at this base unit against flat bets of its first stake and
    against the best plan."""
    f = row.figures
    flat = row.extra.flat
    if f is None or flat is None:
        return None
    stake = f"{round(FIRST_STAKE_UNITS * row.base_unit, 2):.2f} {a.currency}"
    odds = f"({_fraction_percent(flat.probability)} against {_fraction_percent(f.probability)})"
    if flat.probability > f.probability:
        than = f"flat bets of {stake} reach the goal more often {odds}"
    elif flat.probability < f.probability:
        than = f"flat bets of {stake} reach the goal less often {odds}"
    else:
        than = f"flat bets of {stake} reach the goal as often {odds}"
    plan = "" if best is None else f"; the best plan {_fraction_percent(best.probability)}"
    return f"  {money(row.base_unit)}: {than}{plan}"


def verdict_lines(a: AdviceSettings, rows: list[Candidate], best: Best | None) -> list[str]:
    """The verdict per base unit, what flat bets beat, and the house's edge."""
    lines = [line for r in rows if (line := verdict_line(a, r, best)) is not None]
    if not lines:
        return []
    beaten = [
        money(r.base_unit)
        for r in rows
        if (f := r.figures) is not None and r.extra.flat is not None and r.extra.flat.probability > f.probability
    ]
    out = ["", "Verdict, per base unit:", *lines]
    if beaten:
        out += [
            "  Flat bets of the first stake reach the goal more often",
            f"  than this strategy at base unit {_and(beaten)}.",
        ]
    if best is not None and all((f := r.figures) is None or f.probability < best.probability for r in rows):
        out += ["  The best plan reaches the goal more often than this", "  strategy at every base unit."]
    out += [
        "  The progression does not change the house's edge: every",
        f"  base unit loses 1/{POCKETS} = {100 * HOUSE_EDGE:.2f} % of what it stakes (edge, above).",
    ]
    return out


def _and(items: list[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def _fraction_percent(p: float) -> str:
    """A chance given as a fraction, in percent."""
    return percent_text(100 * p)

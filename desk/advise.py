"""The advisor: for a bankroll, goal and loss limit, the exact chance that a simulated run reaches
the goal with each base unit the table offers (or those given), beside the module's own estimate,
the expected spins and the expected profit, and the base unit the module's search would propose.
Nothing is played.

Started by scripts/advise.sh, which builds the modules and provides a display first.

Exit status: 0 done; 1 the chart could not be written, or standard output was closed before the
answer was printed in full; 2 refused (the same settings the main job refuses); 130 interrupted.
"""

from __future__ import annotations

import contextlib
import json
import os
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING, Any

from desk.advice_figures import Extra
from desk.advise_options import advice_settings
from desk.checks import Refused, check_display
from desk.console import Console, give_back, take_stdout
from desk.estimate_lines import wilson  # the main job's interval
from desk.exit_code import ExitCode
from desk.money import money, percent_text
from desk.namespace import replaced
from desk.run_model import run_can_end
from desk.settings import AdviceSettings
from desk.signals import handled_like_ctrl_c, with_signal_status
from desk.table_fit import Column, fit_table
from desk.twins import FIRST_STAKE_UNITS
from desk.whole_file import written_whole

if TYPE_CHECKING:
    from desk.exact import Odds
    from desk.yardsticks import Best

WHAT_IS_RATED = (
    "the simulated run bets dozens 1 and 2 at every spin on a fair single-zero wheel; the dozen mode "
    "and the casino do not enter"
)


@dataclass
class Candidate:
    base_unit: float
    fits: bool
    exact: Odds | None = None
    why_not_exact: str | None = None
    estimate: float | None = None
    best_exact: bool = False  # the best by the simulated run's exact chance
    live_best: bool = False  # the best by the figures shown: the live run's where it differs
    module_choice: bool | None = None
    pays_first_stake: bool = True  # its first stake is within the loss limit: a run with it bets
    extra: Extra = field(default_factory=Extra)

    @property
    def figures(self) -> Odds | None:
        """The run the report shows: the live run's where it differs from the simulated run."""
        return self.extra.live if self.extra.live_differs else self.exact

    @property
    def figures_of(self) -> str:
        return "live" if self.extra.live_differs else "simulated"

    def as_json(
        self, best_plan: Best | None, dozen_limit: float, seed: int, currency: str = "", no_plan: str | None = None
    ) -> dict[str, Any]:
        from desk.advice_figures import as_json as extra_json

        e = self.exact
        return {
            "base_unit": self.base_unit,
            "fits": self.fits,
            "exact_percent": None if e is None else e.percent,
            "estimate_percent": self.estimate,
            "margin_percent": None if self.estimate is None else round(margin(self.estimate), 4),
            "expected_spins": None if e is None else e.expected_spins,
            "expected_profit": None if e is None else e.expected_profit,
            "best_exact": self.best_exact,
            "module_choice": self.module_choice,
            "pays_first_stake": self.pays_first_stake,
            "seed": seed,
            **extra_json(self, best_plan, dozen_limit, currency, no_plan),
        }


def margin(percent: float) -> float:
    """The largest distance, in points, from an estimate to an end of its 95 % interval: the
    interval lies within estimate ± margin (a Wilson interval is not symmetric about it)."""
    low, high = wilson(percent)
    return max(percent - low, high - percent)


def fits(base_unit: float, balance: float, goal: float, max_loss: float) -> bool:
    """The search's rule: the candidate fits all three settings (equality allowed) and a run with
    it can end (a first stake that is not 0.00)."""
    return base_unit <= goal and base_unit <= balance and base_unit <= max_loss and run_can_end(base_unit)


def pays_first_stake(base_unit: float, max_loss: float) -> bool:
    """A run with this base unit lays its first bet: the first stake is within the loss limit (and
    so within the bankroll). The search's rule does not ask this; the advisor marks it apart."""
    return round(FIRST_STAKE_UNITS * base_unit, 2) <= round(max_loss, 2)


class _Host:
    """The host's Orvane with the candidates of this advice: the search then rates exactly these,
    and proposes one of these very objects."""

    def __init__(self, orvane: ModuleType, candidates: tuple[float, ...]) -> None:
        self._orvane = orvane
        self._candidates = candidates

    def get_base_units(self, casino: Any, table: Any, currency: Any) -> list[float]:
        return list(self._candidates)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._orvane, name)


def module_choice(zorvex: ModuleType, a: AdviceSettings, rows: list[Candidate]) -> int:
    """Which candidate Zorvex_Optimal_Base_Unit proposes when every estimate it asks for is the
    advisor's own (no second set is drawn)."""
    candidates = tuple(r.base_unit for r in rows)
    fitting = iter([r for r in rows if r.fits])

    def own_estimate(
        base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any, username: Any, checked: Any
    ) -> float | None:  # the module's own arguments, as it passes them
        row = next(fitting)
        assert row.base_unit is base_unit, (row.base_unit, base_unit)
        return row.estimate

    host = _Host(zorvex.Orvane, candidates)
    with replaced(zorvex, "Zorvex_Percentage", own_estimate), replaced(zorvex, "Orvane", host):
        with contextlib.redirect_stdout(sys.stderr):  # its progress line is not part of the answer
            chosen, _ = zorvex.Zorvex_Optimal_Base_Unit(
                a.casino, a.table, a.currency, a.balance, a.goal, a.max_loss, "advisor"
            )
    return next(i for i, u in enumerate(candidates) if u is chosen)


def advise(a: AdviceSettings, say: Callable[[str], None]) -> list[Candidate]:
    from desk.advice_figures import fill
    from desk.exact import OutOfReach, exact_odds

    rows = [
        Candidate(u, fits(u, a.balance, a.goal, a.max_loss), pays_first_stake=pays_first_stake(u, a.max_loss))
        for u in a.candidates
    ]
    for row in rows:
        say(f"exact odds for base unit {money(row.base_unit)} ...")
        try:
            row.exact = exact_odds(row.base_unit, a.balance, a.goal, a.max_loss, final_balances=True)
        except OutOfReach as why:
            row.why_not_exact = f"out of reach: {why}"
        except ValueError as why:
            row.why_not_exact = f"no run can end: {why}"
    for row in rows:
        if row.why_not_exact is None or row.why_not_exact.startswith("out of reach"):
            fill(row, a, say)
    with_exact = [(r, r.exact) for r in rows if r.exact is not None]
    if with_exact:
        best, _ = max(with_exact, key=lambda pair: pair[1].probability)  # the first of equals
        best.best_exact = True
    shown = [(r, f) for r in rows if (f := r.figures) is not None]
    if shown:
        best, _ = max(shown, key=lambda pair: pair[1].probability)
        best.live_best = True
    if not a.estimates:
        return rows
    import Percentages
    import Zorvex
    from desk.progress import Progress, counted_runs

    # Seeded once and drawn in candidate order, as the search itself would draw them.
    Percentages.seed(a.seed)
    progress = Progress(sum(r.fits for r in rows), "estimate for base unit")
    try:
        for row in rows:
            if row.fits:
                progress.item(f"{money(row.base_unit)} (10,000 simulated runs)")
                with counted_runs(Zorvex, f"estimate for base unit {money(row.base_unit)}"):
                    row.estimate = Zorvex.Zorvex_Percentage(
                        row.base_unit, a.balance, a.goal, a.max_loss, "advisor", True
                    )
    finally:
        progress.end()
    chosen = module_choice(Zorvex, a, rows)
    for i, row in enumerate(rows):
        row.module_choice = i == chosen
    return rows


def figures_lines(a: AdviceSettings, rows: list[Candidate]) -> list[str]:
    """Whose figures the report shows: the live run's where it differs from the simulated run."""
    cur = a.currency
    differ = [money(r.base_unit) for r in rows if r.extra.live_differs]
    same = [money(r.base_unit) for r in rows if r.exact is not None and not r.extra.live_differs]
    limits = f"{a.dozen_limit:.2f} {cur} a dozen, {a.straight_limit:.2f} {cur} a number"
    if not differ:
        return [
            "  The live run and the simulated run are the same here:",
            f"  no run comes to a step over the table's limits ({limits}).",
        ]
    lines = [
        f"  Figures of the live run at base unit {', '.join(differ)}:",
        f"  it stops at the table's limits ({limits}).",
        "  'rated': the simulated run, which the estimate rates.",
    ]
    if same:
        lines.append(f"  At base unit {', '.join(same)} the two runs are the same.")
    return lines


def report(a: AdviceSettings, rows: list[Candidate]) -> list[str]:
    cur = a.currency
    lines = [
        f"Odds of a run: bankroll {money(a.balance)} {cur}, goal {money(a.goal)}, loss limit {money(a.max_loss)}",
        f"  {WHAT_IS_RATED}.",
        f"  Candidates: {a.source}.",
        *figures_lines(a, rows),
    ]
    if a.estimates:
        lines.append(f"  Estimates: Zorvex_Percentage, 10,000 simulated runs each, wheel seed {a.seed}.")
    lines.append("")
    columns = [
        Column("base unit", width=10),
        Column("fits", "<"),
        Column("chance", width=11),
        Column("rated", width=9),
        Column("estimate (95 % interval)", "<", 28),
        Column("spins", width=8),
        Column("expected", width=13),
        Column("", "<", wrap=True),
    ]
    cells = []
    for r in rows:
        e, f = r.exact, r.figures
        if r.estimate is None:
            estimate = "-" if not a.estimates or not r.fits else "?"
        else:
            low, high = wilson(r.estimate)
            estimate = f"{r.estimate:.2f} % ({low:.2f} - {high:.2f})"
        marks = ["best"] if r.live_best else []
        marks += ["module's choice"] if r.module_choice else []
        marks += [] if r.pays_first_stake else ["first stake over the loss limit"]
        chance = percent_text(None if f is None else f.percent) + (" live" if r.extra.live_differs else "")
        cells.append(
            [
                f"{r.base_unit:g}",
                "yes" if r.fits else "no",
                chance,
                percent_text(None if e is None else e.percent),
                estimate,
                "-" if f is None else f"{f.expected_spins:.1f}",
                "-" if f is None else f"{f.expected_profit:+.2f} {cur}",
                ", ".join(marks),
            ]
        )
    lines += fit_table(columns, cells)
    lines.append("  chance, spins, expected result: exact, of the run shown;")
    lines.append("  rated: the simulated run's exact chance.")
    lines.append("")
    for r in rows:
        if not r.pays_first_stake:
            first = round(FIRST_STAKE_UNITS * r.base_unit, 2)
            lines.append(
                f"Base unit {money(r.base_unit)}: its first stake of {money(first)} {cur} is over the loss limit of "
                f"{money(round(a.max_loss, 2))}, so a run with it lays no bet; the search's rule still counts it."
            )
    for r in rows:
        if r.why_not_exact:
            lines.append(
                f"Base unit {money(r.base_unit)}: the exact figure is {r.why_not_exact}; {_what_stands(a, r)}."
            )
    best = next((r for r in rows if r.live_best), None)
    if best is not None and best.figures is not None:
        note = "" if best.fits else " (it does not fit the search's rule: above the goal, bankroll or loss limit)"
        run = "the live run" if best.extra.live_differs else "exact"
        lines.append(f"Best: base unit {money(best.base_unit)} ({percent_text(best.figures.percent)}, {run}){note}")
    rated_best = next((r for r in rows if r.best_exact), None)
    if rated_best is not None and rated_best is not best and rated_best.exact is not None:
        lines.append(
            f"  By the simulated run that the estimate rates: base unit {money(rated_best.base_unit)} "
            f"({percent_text(rated_best.exact.percent)})"
        )
    chosen = next((r for r in rows if r.module_choice), None)
    if chosen is not None:
        rated = "its estimate " + percent_text(chosen.estimate) if chosen.estimate is not None else "no candidate fits"
        exact = "" if chosen.exact is None else f", rated exactly {percent_text(chosen.exact.percent)}"
        live = ""
        if chosen.extra.live_differs and chosen.extra.live is not None:
            live = f", the live run {percent_text(chosen.extra.live.percent)}"
        lines.append(
            f"Zorvex_Optimal_Base_Unit would propose: base unit {money(chosen.base_unit)} ({rated}{exact}{live})"
        )
        if best is not None and chosen is not best:
            why = (
                "the search rates the simulated run, not the live run"
                if chosen is rated_best
                else "the search compares estimates whose 95 % intervals overlap, so close candidates can swap"
            )
            lines.append(f"  That differs from the best: {why}.")
    return lines


def _what_stands(a: AdviceSettings, r: Candidate) -> str:
    """What is left of a candidate whose exact figure is missing."""
    if r.estimate is not None:
        return "the estimate alone stands"
    if not a.estimates:
        return "no figure stands for it (--no-estimate leaves the estimate out)"
    if not r.fits:
        return "no figure stands for it (the search does not rate it, so it has no estimate)"
    return "no figure stands for it (its estimate is missing)"


def main(argv: list[str] | None = None) -> int:
    console = take_stdout()
    try:
        with handled_like_ctrl_c():
            code = _main(argv, console)
    finally:
        give_back(console)
    return with_signal_status(code)


def _main(argv: list[str] | None, console: Console) -> ExitCode:
    try:
        a = advice_settings(argv)
        if os.environ.get("ZORVEX_CHECK_ONLY") == "1":  # advise.sh checks before it builds
            return ExitCode.DONE
        for note in a.notes:
            print(f"note: {note}", file=sys.stderr, flush=True)
        if a.estimates:
            check_display("bash scripts/advise.sh")  # the module's imports open it
    except Refused as refused:
        print(f"error: {refused}", file=sys.stderr, flush=True)
        return ExitCode.REFUSED
    except KeyboardInterrupt:
        print(INTERRUPTED, file=sys.stderr, flush=True)
        return ExitCode.INTERRUPTED

    def say(text: str) -> None:
        print(text, file=sys.stderr, flush=True)

    try:
        from desk import series_advice  # runs in a row, the plan map

        rows = advise(a, say)
        best_plan, no_plan = table_plan(a, say)
        more = series_advice.series_and_map(a, rows, say)  # runs in a row, the plan map
        if a.json:
            answer = [r.as_json(best_plan, a.dozen_limit, a.seed, a.currency, no_plan) for r in rows]
            answer = [obj | series_advice.json_keys(more, i) for i, obj in enumerate(answer)]  # runs in a row, map
            print(json.dumps(answer, indent=2, allow_nan=False))
        else:
            from desk.advice_figures import report_lines, stake_lines
            from desk.run_cost import cost_lines, verdict_lines

            lines = report(a, rows) + report_lines(a, rows, best_plan, no_plan) + cost_lines(a, rows)
            lines += verdict_lines(a, rows, best_plan)
            shown = next((r for r in rows if r.live_best), rows[0] if rows else None)
            if shown is not None:
                lines += stake_lines(a, shown)
            lines += series_advice.lines(a, rows, more)  # runs in a row, the plan map
            print("\n".join(lines), flush=True)
        if a.chart is not None and a.risk_chart is not None:

            def tell(text: str) -> None:  # the answer alone on standard output with --json or a closed pipe
                (say if a.json or console.closed_pipe else print)(text)

            failed = _draw_charts(a, a.chart, a.risk_chart, rows, best_plan, say, tell)
            failed = failed or series_advice.draw(a, rows, more, write_charts, tell)  # runs in a row, the plan map
            if failed is not None:
                print(f"error: {failed}", file=sys.stderr, flush=True)
                return ExitCode.FAILED
    except KeyboardInterrupt:
        print(INTERRUPTED, file=sys.stderr, flush=True)
        return ExitCode.INTERRUPTED
    console.flush()  # what is still buffered meets a closed pipe here, not at exit
    if console.closed_pipe:
        chart = "" if a.chart is None else f"; the chart is saved in {a.chart}, the final balances in {a.risk_chart}"
        print(f"error: standard output was closed before the answer was printed in full{chart}", file=sys.stderr)
        return ExitCode.FAILED
    return ExitCode.DONE


def _draw_charts(
    a: AdviceSettings,
    chart: Path,
    risk_chart: Path,
    rows: list[Candidate],
    best_plan: Best | None,
    say: Callable[[str], None],
    tell: Callable[[str], None],
) -> str | None:
    """Both charts, each named once written; the line that says why not when one cannot be."""
    from desk.odds_chart import draw_odds_chart
    from desk.risk_chart import draw_risk_chart

    charts: tuple[tuple[str, Path, Callable[[Path], object]], ...] = (
        ("Chart", chart, lambda path: draw_odds_chart(path, a, rows, say, best_plan)),
        ("Final-balance chart", risk_chart, lambda path: draw_risk_chart(path, a, rows)),
    )
    return write_charts(charts, tell)


def table_best_plan(a: AdviceSettings) -> Best | None:
    """The best plan of one bet per spin in the table's chips, within its limits; None when the
    table names no chips or the plan is out of reach (table_plan says why)."""
    return table_plan(a)[0]


def table_plan(a: AdviceSettings, say: Callable[[str], None] | None = None) -> tuple[Best | None, str | None]:
    """The best plan of one bet per spin in the table's chips, within its limits, or why it is out
    of reach: (None, None) when the table names no chips."""
    from desk.advice_figures import best_plan
    from desk.yardsticks import PlanOutOfReach

    try:
        from casino_table import CHIPS  # the stand-in table's chips by currency
    except ImportError:
        return None, None
    chips = [float(c) for c in CHIPS.get(a.currency, [])]
    if not chips:
        return None, None
    try:
        return best_plan(a, chips, say), None
    except PlanOutOfReach as why:
        return None, str(why)


INTERRUPTED = "interrupted: the advice was not finished; nothing was played, and no chart was written"


def write_chart(path: Path, draw: Callable[[Path], object]) -> str | None:
    """Draws a chart beside its place and moves it there whole; None when written, else why not.
    A write that fails (a full disk, a folder made read-only meanwhile) leaves no partial file."""
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        with written_whole(path) as partial:
            draw(partial)
    except OSError as error:
        return f"the chart {path} could not be written ({error.strerror or error}); the answer above stands"
    return None


Charts = Sequence[tuple[str, Path, Callable[[Path], object]]]  # each chart's label, path and drawing


def write_charts(charts: Charts, tell: Callable[[str], None]) -> str | None:
    """The charts in turn, each named once written; at the first that cannot be, the line that
    says why not (the rest are not drawn)."""
    for label, path, draw in charts:
        failed = write_chart(path, draw)
        if failed is not None:
            return failed
        tell(f"{label}: {path}")
    return None


if __name__ == "__main__":
    sys.exit(main())

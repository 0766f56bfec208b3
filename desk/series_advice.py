"""What the advisor adds on runs in a row and nearby settings: per candidate, the balance after N
runs played one after another (desk/exact/series.py); for one base unit, the plan map
(plan_map.py); their lines, JSON keys and pictures. The advisor calls these four functions."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

from desk.exact.series import AfterRuns, series_of
from desk.money import money, percent_text
from desk.plan_map import FiguresOf, PlanMap, map_json, map_lines, plan_map
from desk.settings import AdviceSettings

if TYPE_CHECKING:
    from desk.advise import Candidate, Charts
    from desk.exact import Odds


@dataclass(frozen=True)
class Series:
    """A candidate's runs in a row."""

    figures_of: FiguresOf
    same_from_every_start: bool
    after: list[AfterRuns]


@dataclass
class SeriesAndMapAnswer:
    series: dict[int, Series] = field(default_factory=dict)  # by candidate index
    shown: int | None = None  # the candidate of the text and the picture
    plan_map: PlanMap | None = None
    map_row: int | None = None


def reported(row: Candidate) -> tuple[Odds | None, FiguresOf]:
    """The run whose figures the advisor reports for a candidate: the live run's where they differ."""
    x = row.extra
    if x.live_differs and x.live is not None:
        return x.live, "live"
    return row.exact, "simulated"


def shown_row(rows: list[Candidate]) -> int | None:
    """The candidate the advisor shows in full: the best by the figures it reports, else the first."""
    return next((i for i, r in enumerate(rows) if r.live_best), 0 if rows else None)


def series_and_map(a: AdviceSettings, rows: list[Candidate], say: Callable[[str], None]) -> SeriesAndMapAnswer:
    from desk.exact.outcomes import same_from_every_start

    more = a.series_and_map
    answer = SeriesAndMapAnswer(shown=shown_row(rows))
    for i, row in enumerate(rows):
        odds, of = reported(row)
        if odds is None or odds.final_balances is None or not more.runs:
            continue
        say(f"runs in a row for base unit {money(row.base_unit)} ...")
        same = same_from_every_start(row.base_unit, a.balance, a.goal, a.max_loss)
        answer.series[i] = Series(of, same, series_of(odds, a.max_loss, more.runs))
    if more.map_asked:
        unit = more.map_unit
        answer.map_row = answer.shown if unit is None else next(i for i, r in enumerate(rows) if r.base_unit == unit)
        if answer.map_row is not None:
            answer.plan_map = plan_map(a, rows[answer.map_row].base_unit, more.cores)
    return answer


def json_keys(answer: SeriesAndMapAnswer, i: int) -> dict[str, Any]:
    """The keys this adds to candidate i's JSON object."""
    s = answer.series.get(i)
    return {
        "runs_in_a_row": None
        if s is None
        else {
            "figures_of": s.figures_of,
            "same_from_every_start": s.same_from_every_start,
            "series": [
                {
                    "runs": r.runs,
                    "ahead_percent": 100 * r.ahead,
                    "stopped_percent": 100 * r.stopped,
                    "expected_result": r.expected_result,
                }
                for r in s.after
            ],
        },
        "plan_map": map_json(answer.plan_map) if answer.plan_map is not None and i == answer.map_row else None,
    }


def lines(a: AdviceSettings, rows: list[Candidate], answer: SeriesAndMapAnswer) -> list[str]:
    out: list[str] = []
    if answer.shown is not None and answer.shown in answer.series:
        out += series_lines(a, rows[answer.shown].base_unit, answer.series[answer.shown])
    elif answer.shown is not None and a.series_and_map.runs:
        unit = f"{money(rows[answer.shown].base_unit)} {a.currency}"
        out += ["", f"Runs in a row, base unit {unit}: no exact final", "balances to play them from."]
    if answer.plan_map is not None:
        out += map_lines(a, answer.plan_map)
    return out


def series_lines(a: AdviceSettings, base_unit: float, s: Series) -> list[str]:
    cur = a.currency
    whose = "the live run's" if s.figures_of == "live" else "the simulated run's"
    lines = [
        "",
        f"Runs in a row, base unit {money(base_unit)} {cur}, each from",
        f"where the last ended (exact; {whose} figures):",
        f"  A balance below {money(round(a.max_loss, 2))} {cur}, the loss limit, starts no run.",
    ]
    for r in s.after:
        runs = f"{r.runs} run" + ("s" if r.runs != 1 else "")
        lines.append(
            f"{runs:>10}: ahead {_fraction_percent(r.ahead):>8}, stopped {_fraction_percent(r.stopped):>8}, "
            f"{r.expected_result:+.2f} {cur}"
        )
    lines.append("  ahead: above the bankroll after them; stopped: early;")
    lines.append("  then the mean result.")
    if not s.same_from_every_start:
        lines.append("  In cents the run's floats can tip at some bankrolls:")
        lines.append("  a later run's chances may move slightly from the first's.")
    return lines


def draw(
    a: AdviceSettings,
    rows: list[Candidate],
    answer: SeriesAndMapAnswer,
    write_charts: Callable[[Charts, Callable[[str], None]], str | None],
    tell: Callable[[str], None],
) -> str | None:
    """The pictures, each named once written; the line that says why not when one cannot be."""
    from desk.map_chart import draw_map_chart
    from desk.series_chart import draw_series_chart

    more = a.series_and_map
    charts: list[tuple[str, Path, Callable[[Path], object]]] = []
    if more.runs_chart is not None and answer.shown is not None and answer.shown in answer.series:
        row, s = rows[answer.shown], answer.series[answer.shown]
        charts.append(("Runs-in-a-row chart", more.runs_chart, lambda p: draw_series_chart(p, a, row.base_unit, s)))
    if more.map_chart is not None and answer.plan_map is not None:
        m = answer.plan_map
        charts.append(("Plan-map chart", more.map_chart, lambda p: draw_map_chart(p, a, m)))
    return write_charts(charts, tell)


def _fraction_percent(p: float) -> str:
    """A chance given as a fraction, in percent."""
    return percent_text(100 * p)

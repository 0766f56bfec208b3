"""The main job's report phase: the report's lines, the replay's verdict and the balance graph."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

from desk.money import amount, counted
from desk.settings import RunSettings
from desk.whole_file import written_whole

if TYPE_CHECKING:
    from casino_table import Table

REPORTED_TABLES = "tables 'runs', 'saved_lists' and 'job_runs'"


@dataclass(frozen=True)
class Played:
    """What a played run left to report: its row of the host's records, the table it was played on,
    the graph's lists, and the real time it took."""

    row: dict[str, Any]  # SQLite's values
    table: Table
    spins: list[Any]
    balances: list[Any]
    real_seconds: float
    form_data: Path | None
    by_table: str | None = None  # the outcome by the table's bankroll, when it refused chips


def report_lines(s: RunSettings, played: Played, stopped: str, records: Path, run_id: int, mail: str) -> list[str]:
    import casino_table

    row, table = played.row, played.table
    cur = s.currency
    results_read = played.spins[-1] - 1
    bets = sum(1 for rec in table.log if rec.bets)
    window = ", window included" if s.window else ""
    lines = [
        "",
        "Report",
        f"  Outcome:        {row['outcome']}",
        f"  Final balance:  {amount(row['final_balance'], cur)} (started with "
        f"{amount(row['initial_balance'], cur)}, goal {amount(row['goal'], cur)})",
        f"  Spins:          {counted(results_read, 'result')} read, {counted(bets, 'bet')} laid, "
        f"{counted(len(table.log), 'round')} of the table",
        f"  Run time:       {row['total_time']} on the table's clock ({played.real_seconds:.1f} s real{window})",
        f"  Stopped:        {stopped}",
    ]
    held = casino_table.to_money(table.bankroll)
    line = f"  Table bankroll: {amount(held, cur)}"
    if table.refused:
        counted_balance = row["final_balance"]
        gap = round(float(counted_balance) - held, 2)
        side = "more" if gap > 0 else "less"
        line += (
            f", {counted(len(table.refused), 'chip')} refused: the module counts {amount(counted_balance, cur)}, "
            f"{amount(abs(gap), cur)} {side} than the table holds"
        )
    lines.append(line)
    if played.by_table is not None:
        lines.append(
            f"  Table outcome:  {played.by_table}; the module's own mail and record count the run by its balance "
            f"({row['outcome']}, {amount(row['final_balance'], s.currency)})"
        )
    lines += [f"  Records:        {records} (run {run_id}, {REPORTED_TABLES})", f"  Report mail:    {mail}"]
    if played.form_data is not None:
        emptied = "emptied" if played.form_data.stat().st_size == 0 else "NOT emptied"
        lines.append(f"  Form data:      {played.form_data} ({emptied})")
    return lines


def replay_verdict(
    old: int,
    was: dict[str, Any] | None,
    old_results: list[int] | None,
    now: dict[str, Any],
    results: list[int],
    currency: str = "",
) -> tuple[bool, str]:
    """Whether a replay played as the run it replays did, and the report's line that says so."""
    if was is None or old_results is None:
        return False, f"  Replay:         run {old} has no complete record to compare with"
    differences = []
    if was["outcome"] != now["outcome"]:
        differences.append(f"outcome {was['outcome']}, now {now['outcome']}")
    if was["final_balance"] != now["final_balance"]:
        differences.append(
            f"final balance {amount(was['final_balance'], currency)}, now {amount(now['final_balance'], currency)}"
        )
    if old_results != results:
        at = next((i for i, (a, b) in enumerate(zip(old_results, results, strict=False)) if a != b), None)
        at = min(len(old_results), len(results)) if at is None else at
        differences.append(f"spins differ from spin {at + 1} on ({len(old_results)} then, {len(results)} now)")
    if differences:
        return False, f"  Replay:         NOT identical to run {old}: " + "; ".join(differences)
    return True, (
        f"  Replay:         identical to run {old}: outcome {now['outcome']}, "
        f"final balance {amount(now['final_balance'], currency)}, the same {counted(len(results), 'spin')}"
    )


def write_balance_graph(png: Path, s: RunSettings, played: Played, stopped: str) -> None:
    """Draws the balance graph beside its place and moves it there whole, so that a write that fails
    (a full disk) leaves neither a half-written picture nor an empty file; raises OSError then."""
    from desk.balance_png import draw_balance_png

    row = played.row
    start = float(row["initial_balance"])
    outcome = row["outcome"] if played.by_table is None else f"{row['outcome']} by the module's count, not the table's"
    with written_whole(png) as partial:
        draw_balance_png(
            partial,
            played.spins,
            played.balances,
            start,
            title=f"Raise the Zorvex - {s.casino} / {s.table} - {outcome}",
            currency=s.currency,
            goal=start + float(row["goal"]),
            loss_limit=start - s.max_loss,
            stopped=stopped,
            table_says=played.by_table,
        )

"""The main job: one live run of the strategy on the stand-in host's simulated casino table.

It checks the settings, plays the run through the host (the table, its clock, the records, the
report mail and the live statistics window), prints the report, draws the run's balance graph into
a PNG, then asks the module for the success estimate and the optimal base unit with the same
settings.

Started by scripts/run.sh, which builds the modules and provides a display first. With
ZORVEX_CHECK_ONLY=1 it only checks the command line and the settings (run.sh does so before it
builds anything).

Exit status: 0 done; 1 the run failed, its mail, record or picture could not be written, or
standard output was closed before the report was printed in full (the run is saved all the same);
2 refused before anything was played (a damaged records file included); 130 interrupted.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import random
import sqlite3
import sys
import time
from collections.abc import Callable
from decimal import Decimal
from pathlib import Path

from desk.console import Console, give_back, take_stdout
from desk.money import money
from desk.options import (
    DEFAULT_SENDER,
    Refused,
    check_display,
    check_mail_server,
    check_settings,
    parse_args,
)
from desk.out_lock import Busy, OutLock

FTW = "Zorvex FTW + Fathest Dozen"
STATIC = "Zorvex Static Dozen"
__all__ = ["DEFAULT_SENDER", "main", "parse_args"]


def refuse(message: object) -> int:
    print(f"error: {message}", file=sys.stderr, flush=True)
    return 2


def exact_line(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    currency: str = "",
    announce: Callable[[str], None] | None = None,
) -> str:
    """One line for a player: the exact chance with its expected spins and profit, or why it is out
    of reach."""
    from desk.exact import OutOfReach, exact_odds

    try:
        odds = exact_odds(base_unit, initial_balance, goal, max_loss, announce=announce)
    except OutOfReach as why:
        return f"Exact chance: out of reach ({why}); the estimate alone stands"
    unit = f" {currency}" if currency else ""
    size = (
        f"{odds.states:,} states"
        if odds.states is not None
        else f"solved over {odds.restart_balances:,} restart balances"
    )
    return (
        f"Exact chance: {odds.percent:.2f} % reach the goal (the simulated run's Markov chain, {size}); "
        f"a run takes {odds.expected_spins:.1f} spins and makes {odds.expected_profit:+.2f}{unit} on average"
    )


def write_form_data(appdata: Path, mode: str, dozens: list[int]) -> Path:
    """Writes the dozen settings as the host's web interface stores them."""
    path = appdata / "Nimbora_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    values = {
        "Zorvex_dozen_bet": FTW if mode == "ftw" else STATIC,
        "Zorvex_first_dozen_bet": "" if mode == "ftw" else str(dozens[0]),
        "Zorvex_second_dozen_bet": "" if mode == "ftw" else str(dozens[1]),
    }
    path.write_text(json.dumps(values))
    return path


def stakes_of_steps(zorvex, base_unit: float, last: int = 40) -> dict[float, int]:
    """The money stake of each step, as the run computes it: the stake table up to step 9, then
    the stake doubled at every further step."""
    stakes: dict[float, int] = {}
    stake = 0.0
    for step in range(1, last + 1):
        stake = round(zorvex.bet_amount_per_step(step) * base_unit, 2) if step <= 9 else round(2 * stake, 2)
        stakes.setdefault(stake, step)
    return stakes


def main(argv: list[str] | None = None) -> int:
    console = take_stdout()
    try:
        code = _main(argv, console)
    finally:
        give_back(console)
    return code


def _main(argv: list[str] | None, console: Console) -> int:
    try:
        args = parse_args(argv)
        check_settings(args)
        if os.environ.get("ZORVEX_CHECK_ONLY") == "1":
            return 0
        check_display()
        check_mail_server(args.smtp)
    except Refused as refused:
        return refuse(refused)
    except KeyboardInterrupt:
        print(NOTHING_PLAYED, file=sys.stderr)
        return 130
    lock = OutLock(args.out)
    try:
        args.out.mkdir(parents=True, exist_ok=True)
        lock.acquire()
    except Busy as busy:
        return refuse(f"--out {args.out}: {busy}; wait for it to end, or give another --out")
    except OSError as error:
        return refuse(f"--out {args.out} cannot be written ({error.strerror or error}); give a folder you can write to")
    except KeyboardInterrupt:
        print(NOTHING_PLAYED, file=sys.stderr)
        return 130
    try:
        damaged = _damaged_records(args)
        if damaged is not None:
            return refuse(damaged)
        return Job(args, console).run()
    except KeyboardInterrupt:  # before the run's row was written
        print(NOTHING_PLAYED, file=sys.stderr)
        return 130
    finally:
        lock.release()


NOTHING_PLAYED = "interrupted before the run: nothing was played or saved"


def _damaged_records(args: argparse.Namespace) -> str | None:
    """A records file SQLite cannot read is moved aside (never written to) and named, and nothing is
    played: the player decides what becomes of the runs it held."""
    from desk.job_records import damage, set_aside

    path = args.out / "records.sqlite3"
    what = damage(path)
    if what is None:
        return None
    try:
        aside = set_aside(path)
    except OSError as error:
        kept = f"it could not be set aside ({error.strerror or error}), so it is left as it is; move it away"
    else:
        kept = f"it is set aside, untouched, as {aside.name}; run again to start a new records file"
    replay = f"--replay {args.replay}: run {args.replay} cannot be read, " if args.replay is not None else ""
    return f"{replay}the records file {path} is damaged ({what}); {kept}; nothing was played"


class Job:
    """One run of the main job in its locked output folder."""

    def __init__(self, args: argparse.Namespace, console: Console) -> None:
        self.args = args
        self.console = console
        self.record_fault: Exception | None = None  # a write to the records that failed
        self.out: Path = args.out
        self.png = self.out / "balance.png"
        self.png_drawn = False
        self.row: dict[str, object] | None = None

    def run(self) -> int:
        args = self.args
        # The stand-in host's modules: on the import path of the launcher (run.sh, pytest).
        import casino_table
        import Live_Graph
        import Orvane
        import Percentages
        import Zorvex
        from desk.job_records import JobRecords, JobSettings
        from records import Records
        from table_clock import TableClock

        self.Orvane, self.Live_Graph, self.Zorvex = Orvane, Live_Graph, Zorvex
        seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10**6)
        self.seed = seed
        self.records = Records(self.out / "records.sqlite3")
        self.job = JobRecords(self.records.path)
        # A run that fails must never leave the previous run's picture looking like its own.
        self.png.unlink(missing_ok=True)
        new_file = not self.records.path.exists()
        try:
            self.job.mend_abandoned(
                "its job ended before it could say how (its terminal or machine was closed, or the disk was full)"
            )
            self.run_id = self._begin(JobSettings, seed)
        except (sqlite3.Error, OSError) as error:
            if new_file:  # no empty or half-made records file is left behind
                for suffix in ("", "-journal", "-wal", "-shm"):
                    with contextlib.suppress(OSError):
                        Path(f"{self.records.path}{suffix}").unlink(missing_ok=True)
            why = getattr(error, "strerror", None) or error
            print(
                f"error: the records {self.records.path} cannot be written ({why}); nothing was played", file=sys.stderr
            )
            return 1
        Orvane.configure(records=self.records.path, outbox=self.out / "outbox", smtp=args.smtp, run_id=self.run_id)
        os.environ["ZORVEX_FROM_ADDR"] = args.from_addr
        Live_Graph.UNATTENDED_CLOSE_AFTER = args.window_seconds
        Live_Graph.configure(
            goal=round(args.goal, 2),
            max_loss=round(args.max_loss, 2),
            currency=args.currency,
            steps=stakes_of_steps(Zorvex, args.base_unit),
        )
        self.phase = "while setting up the table"
        self.table = None
        try:
            # One clock for the table and the module's pauses.
            clock = TableClock(speed=args.speed or None)
            casino_table.casino.reset(clock)
            limits = casino_table.Limits(dozen=Decimal(repr(args.dozen_limit)))
            self.table = casino_table.casino.open(
                args.casino, args.table, currency=args.currency, seed=seed, bankroll=args.balance, limits=limits
            )
            Zorvex.time = clock
            Percentages.seed(seed)
            return self._play_and_report()
        except KeyboardInterrupt:
            return self._interrupted()
        except Exception as error:  # a fault of the job or the host: its traceback follows
            self._finish("failed", note=f"{type(error).__name__}: {error}")
            raise
        finally:
            Live_Graph.close_all()

    def _begin(self, JobSettings, seed: int) -> int:
        args = self.args
        return self.job.begin(
            JobSettings(
                seed=seed,
                mode=args.mode,
                dozen_1=args.dozens[0],
                dozen_2=args.dozens[1],
                settings_from=args.settings_from,
                casino=args.casino,
                table_name=args.table,
                currency=args.currency,
                base_unit=args.base_unit,
                bankroll=args.balance,
                goal=args.goal,
                max_loss=args.max_loss,
                speed=args.speed,
                dozen_limit=args.dozen_limit,
            )
        )

    def _play_and_report(self) -> int:
        args, Orvane, Zorvex = self.args, self.Orvane, self.Zorvex
        if args.settings_from == "form":
            os.environ["APPDATA"] = str(self.out / "appdata")
            self.form_data: Path | None = write_form_data(self.out / "appdata", args.mode, args.dozens)
            number: object = 0
        else:
            self.form_data = None
            number = [FTW, "", ""] if args.mode == "ftw" else [STATIC, *args.dozens]

        mode = "follow the winner" if args.mode == "ftw" else f"static dozens {args.dozens[0]} and {args.dozens[1]}"
        replaying = "" if args.replay is None else f" (replay of run {args.replay})"
        print(
            f"Live run {self.run_id}{replaying}: {args.casino} / {args.table}, simulated table (seed {self.seed}), "
            f"{mode}"
        )
        print(
            f"  base unit {money(args.base_unit)} {args.currency}, bankroll {money(args.balance)}, "
            f"goal {money(args.goal)}, "
            f"loss limit {money(args.max_loss)}, table's dozen limit {money(args.dozen_limit)}"
        )
        if self.form_data is not None:
            print(f"  dozen settings from the form data file {self.form_data}")
        print("  playing ..." + ("" if args.no_window else " (live statistics window open)"), flush=True)
        self.phase = "while playing"
        started = time.monotonic()
        failure: Exception | None = None
        try:
            Zorvex.Zorvex_Strategy(
                args.casino,
                args.table,
                args.currency,
                args.base_unit,
                args.balance,
                args.goal,
                args.max_loss,
                number,
                args.to_addr,
                1,
                not args.no_window,
            )
        except (ValueError, RuntimeError, OSError, sqlite3.Error) as error:
            failure = error
        self.real_seconds = time.monotonic() - started
        self.row = self._saved_row()
        if self.row is None:
            why = "it returned without a record" if failure is None else f"{type(failure).__name__}: {failure}"
            line = f"the run failed while playing ({why}); it has no record, mail or balance graph"
            if isinstance(failure, sqlite3.Error):
                line = f"the run was played, but its record could not be saved ({why}); it has no mail or balance graph"
            return self._failed(line)
        self.stop = self._stop_reason()
        self.results = [rec.result for rec in self.table.log]
        self._finish("reported", stop=(self.stop.code, self.stop.text), results=self.results)
        self._print_report()
        same = self._compare_with_replayed() if args.replay is not None else True
        print(flush=True)
        self.phase = "while drawing the balance graph"
        drawn = self._draw_png()
        if failure is not None:
            unsent = Orvane.unsent_mail
            if unsent is not None:
                line = (
                    f"the report mail could not be sent ({type(failure).__name__}: {failure}); it is kept in {unsent}"
                )
            else:
                line = f"the run failed after its record was saved ({type(failure).__name__}: {failure})"
            return self._failed(line)
        if drawn is not None:
            return self._failed(drawn)
        if self.record_fault is not None:
            return self._failed(
                f"the run was played and reported, but the records could not be completed ({self.record_fault})"
            )
        self.console.flush()
        if not self.console.closed_pipe:
            self._print_advice()
            self.console.flush()
        if self.console.closed_pipe:
            line = (
                "standard output was closed before the report was printed in full; the run was played and saved: "
                f"its record (run {self.run_id}), its report mail, the balance graph {self.png.name}"
            )
            if self._finish("done", note=line) != "whole":
                line += f"; run {self.run_id} could not be marked done in the records ({self.record_fault})"
            print(f"error: {line}", file=sys.stderr, flush=True)
            return 1
        if self._finish("done") != "whole":
            line = (
                f"the run was played and reported, but run {self.run_id} could not be marked done in the records "
                f"({self.record_fault}); its record, report mail and balance graph are kept"
            )
            print(f"error: {line}", file=sys.stderr, flush=True)
            return 1
        return 0 if same else 1

    def _failed(self, line: str) -> int:
        written = self._finish("failed", note=line)
        if written == "status only":
            line += f"; run {self.run_id} is marked failed in the records without this reason ({self.record_fault})"
        elif written == "not written":
            line += f"; run {self.run_id} could not be marked failed in the records ({self.record_fault})"
        print(f"error: {line}", file=sys.stderr, flush=True)
        return 1

    def _finish(self, status: str, **details: object) -> str:
        """Writes what became of the run into its row. A write that fails (a full disk) is kept to be
        reported, and the status alone is tried once more: it needs no new room in the file."""
        try:
            self.job.finish(self.run_id, status, **details)  # type: ignore[arg-type]
            return "whole"
        except sqlite3.Error as error:
            self.record_fault = error
        try:
            self.job.finish(self.run_id, status)
            return "status only"
        except sqlite3.Error:
            return "not written"

    def _stop_reason(self):
        from desk.stop_reason import stop_reason

        args = self.args
        _, balances = self._graph()
        return stop_reason(
            self.table.log,
            balances,
            str(self.row["outcome"]),
            base_unit=args.base_unit,
            bankroll=args.balance,
            goal=args.goal,
            max_loss=args.max_loss,
            max_dozen=self.Orvane.max_bets(args.casino, args.table)[5],
            currency=args.currency,
        )

    def _compare_with_replayed(self) -> bool:
        """Whether this replay played as the run it replays did; one line in the report."""
        old = self.args.replay
        before = self.records.runs(old)
        old_results = self.job.results(old)
        if not before or old_results is None:
            print(f"  Replay:         run {old} has no complete record to compare with", flush=True)
            return False
        was, now = before[-1], self.row
        differences = []
        if was["outcome"] != now["outcome"]:
            differences.append(f"outcome {was['outcome']}, now {now['outcome']}")
        if was["final_balance"] != now["final_balance"]:
            differences.append(f"final balance {money(was['final_balance'])}, now {money(now['final_balance'])}")
        if old_results != self.results:
            at = next((i for i, (a, b) in enumerate(zip(old_results, self.results, strict=False)) if a != b), None)
            at = min(len(old_results), len(self.results)) if at is None else at
            differences.append(f"spins differ from spin {at + 1} on ({len(old_results)} then, {len(self.results)} now)")
        if differences:
            print(f"  Replay:         NOT identical to run {old}: " + "; ".join(differences), flush=True)
            return False
        print(
            f"  Replay:         identical to run {old}: outcome {now['outcome']}, "
            f"final balance {money(now['final_balance'])}, the same {len(self.results)} spins",
            flush=True,
        )
        return True

    def _saved_row(self) -> dict[str, object] | None:
        try:
            rows = self.records.runs(self.run_id)
        except sqlite3.Error:  # records that cannot be read (or made) hold no row of this run
            return None
        return rows[-1] if rows else None

    def _graph(self) -> tuple[list, list]:
        spins, balances = self.records.lists(self.run_id)[-2:]
        return spins, balances

    def _print_report(self) -> None:
        args, row, table = self.args, self.row, self.table
        assert row is not None and table is not None
        spins, _ = self._graph()
        played = spins[-1] - 1  # results read
        bets = sum(1 for rec in table.log if rec.bets)
        import casino_table

        window = "" if args.no_window else ", window included"
        print()
        print("Report")
        print(f"  Outcome:        {row['outcome']}")
        print(
            f"  Final balance:  {money(row['final_balance'])} {args.currency} (started with "
            f"{money(row['initial_balance'])}, goal {money(row['goal'])})"
        )
        print(f"  Spins:          {played} results read, {bets} bets laid, {len(table.log)} rounds of the table")
        print(f"  Run time:       {row['total_time']} on the table's clock ({self.real_seconds:.1f} s real{window})")
        print(f"  Stopped:        {self.stop.text}")
        held = casino_table.to_money(table.bankroll)
        line = f"  Table bankroll: {money(held)} {args.currency}"
        if table.refused:
            counted = row["final_balance"]
            gap = round(float(counted) - held, 2)  # type: ignore[arg-type]
            side = "more" if gap > 0 else "less"
            line += (
                f", {len(table.refused)} chips refused: the module counts {money(counted)}, "
                f"{money(abs(gap))} {args.currency} "
                f"{side} than the table holds"
            )
        print(line)
        tables = "tables 'runs', 'saved_lists' and 'job_runs'"
        print(f"  Records:        {self.records.path} (run {self.run_id}, {tables})")
        mail = self.Orvane.last_mail or f"not sent, kept in {self.Orvane.unsent_mail}"
        print(f"  Report mail:    {mail}")
        if self.form_data is not None:
            emptied = "emptied" if self.form_data.stat().st_size == 0 else "NOT emptied"
            print(f"  Form data:      {self.form_data} ({emptied})")

    def _draw_png(self) -> str | None:
        """Draws the balance graph; None when it is drawn, else the line that says why not. The
        picture is written beside its place and moved there whole, so a write that fails (a full
        disk) leaves neither a half-written picture nor an empty file."""
        from desk.balance_png import draw_balance_png

        args, row = self.args, self.row
        assert row is not None
        spins, balances = self._graph()
        title = f"Raise the Zorvex - {args.casino} / {args.table} - {row['outcome']}"
        partial = self.png.with_name(self.png.name + ".part")
        try:
            draw_balance_png(
                partial,
                spins,
                balances,
                float(row["initial_balance"]),
                title=title,
                currency=args.currency,
                goal=float(row["initial_balance"]) + float(row["goal"]),
                loss_limit=float(row["initial_balance"]) - args.max_loss,
                stopped=self.stop.text,
            )
            os.replace(partial, self.png)
        except OSError as error:
            partial.unlink(missing_ok=True)
            mail = "its report mail" if self.Orvane.last_mail else "its report kept in the outbox"
            return (
                f"the balance graph {self.png} could not be written ({error.strerror or error}); the run was played "
                f"and saved: its record (run {self.run_id}), {mail}"
            )
        except BaseException:
            partial.unlink(missing_ok=True)
            raise
        self.png_drawn = True
        print(f"Balance graph:     {self.png}", flush=True)
        return None

    def _print_advice(self) -> None:
        """The advice for the same settings, as the host asks for it."""
        from desk.estimate_lines import estimate_lines, optimal_lines

        args, Zorvex = self.args, self.Zorvex
        self.phase = "during the success estimate"
        percentage = Zorvex.Zorvex_Percentage(args.base_unit, args.balance, args.goal, args.max_loss, "main job", False)
        money = (args.currency, args.balance, args.goal, args.max_loss)
        print("\n".join(estimate_lines(percentage, args.base_unit, *money)), flush=True)
        self.phase = "during the exact odds"

        def announce(what: str) -> None:  # a solve that takes seconds: say what it is
            print(f"  solving {what} ...", file=sys.stderr, flush=True)

        money_args = (args.base_unit, args.balance, args.goal, args.max_loss)
        print(exact_line(*money_args, args.currency, announce=announce), flush=True)
        from desk.live_lines import live_line, optimal_exact_line

        print(live_line(*money_args, args.dozen_limit, args.currency, announce=announce), flush=True)
        self.phase = "during the optimal base-unit search"
        offered = self.Orvane.get_base_units(args.casino, args.table, args.currency)
        best, best_percentage = self._search(offered)
        lines = optimal_lines(
            best, best_percentage, offered, base_unit=args.base_unit, percentage=percentage, currency=args.currency
        )
        lines.append(optimal_exact_line(best, args.balance, args.goal, args.max_loss, announce=announce))
        print("\n".join(lines), flush=True)

    def _search(self, offered: list[float]) -> tuple[float, float]:
        """The module's optimal base-unit search, with each candidate shown as it is rated: the
        module looks its estimate up in its namespace, where the job puts one that says so."""
        from desk.advise import fits
        from desk.progress import Progress

        args, Zorvex = self.args, self.Zorvex
        rated = [u for u in offered if fits(u, args.balance, args.goal, args.max_loss)]
        progress = Progress(len(rated), "rating base unit")
        estimate = Zorvex.Zorvex_Percentage

        def shown(base_unit, *rest, **named):
            progress.item(f"{money(base_unit)} {args.currency} (10,000 simulated runs)")
            return estimate(base_unit, *rest, **named)

        Zorvex.Zorvex_Percentage = shown
        try:
            return Zorvex.Zorvex_Optimal_Base_Unit(
                args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss, "main job"
            )
        finally:
            Zorvex.Zorvex_Percentage = estimate
            progress.end()

    def _interrupted(self) -> int:
        """Ctrl-C: one line on where the run was and what of it is kept."""
        self.Live_Graph.close_all()
        row = self._saved_row()
        if row is not None:
            if not self.png_drawn:
                try:
                    self._draw_png()
                except KeyboardInterrupt:
                    pass
            saved, missing = [f"its record (run {self.run_id})"], []
            (saved if self.Orvane.last_mail else missing).append("its report mail")
            (saved if self.png_drawn else missing).append(f"the balance graph {self.png.name}")
            line = f"interrupted {self.phase}: the run was played; saved: " + ", ".join(saved)
            if missing:
                line += "; not saved: " + ", ".join(missing)
            status = "done" if self.phase.startswith("during") else "interrupted"
        else:
            rounds = 0 if self.table is None else len(self.table.log)
            where = self.phase
            if self.phase == "while playing":
                saving = self.records.lists(self.run_id) != []
                played = f"while playing, after {rounds} round{'' if rounds == 1 else 's'} of the table"
                where = "while saving the report" if saving else played
            line = (
                f"interrupted {where}: the run was not finished, so it has no record, mail or balance graph "
                f"(run {self.run_id} is marked interrupted; earlier runs' records are untouched)"
            )
            status = "interrupted"
        self._finish(status, note=line)
        print(f"\n{line}", file=sys.stderr, flush=True)
        return 130


if __name__ == "__main__":
    sys.exit(main())

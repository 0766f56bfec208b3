"""The main job: one live run of the strategy on the stand-in host's simulated casino table.

It checks the settings, plays the run through the host (the table, its clock, the records, the
report mail and the live statistics window), prints the report, draws the run's balance graph into
a PNG, then asks the module for the success estimate and the optimal base unit with the same
settings. Each phase is a module of its own: options.py and checks.py (check), job_play.py (play),
run_record.py (record), job_report.py (report), job_advice.py (advise); the Job here runs them in
turn and says what was kept when one of them fails or is interrupted.

Started by scripts/run.sh, which builds the modules and provides a display first. With
ZORVEX_CHECK_ONLY=1 it only checks the command line and the settings (run.sh does so before it
builds anything).

Exit status (ExitCode): 0 done; 1 the run failed, its mail, record or picture could not be
written, a replay differed, or standard output was closed before the report was printed in full
(the run is saved all the same); 2 refused before anything was played (a damaged records file
included); 130 interrupted by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP (its terminal closed).
"""

from __future__ import annotations

import contextlib
import os
import random
import sqlite3
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import TYPE_CHECKING

from desk.checks import Refused, check_display, check_mail_server
from desk.console import Console, give_back, take_stdout
from desk.exit_code import ExitCode
from desk.job_records import damaged_records, replay_gap
from desk.options import check_settings, run_settings
from desk.out_lock import Busy, LinkedLock, OutLock
from desk.settings import RunSettings
from desk.signals import handled_like_ctrl_c, with_signal_status

if TYPE_CHECKING:
    from casino_table import Table
    from desk.job_report import Played
    from desk.run_record import RunRecord, Written
    from desk.stop_reason import Stop
    from records import Records

NOTHING_PLAYED = "interrupted before the run: nothing was played or saved"


def refuse(message: object) -> ExitCode:
    print(f"error: {message}", file=sys.stderr, flush=True)
    return ExitCode.REFUSED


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
        settings = run_settings(argv)
        check_settings(settings)
        if os.environ.get("ZORVEX_CHECK_ONLY") == "1":
            return ExitCode.DONE
        check_display()
        check_mail_server(settings.smtp)
    except Refused as refused:
        return refuse(refused)
    except KeyboardInterrupt:
        print(NOTHING_PLAYED, file=sys.stderr)
        return ExitCode.INTERRUPTED
    out = settings.out
    lock = OutLock(out)
    try:
        out.mkdir(parents=True, exist_ok=True)
        lock.acquire()
    except Busy as busy:
        return refuse(f"--out {out}: {busy}; wait for it to end, or give another --out")
    except LinkedLock as linked:
        return refuse(f"--out {out}: {linked}; remove the link, or give another --out")
    except OSError as error:
        return refuse(f"--out {out} cannot be written ({error.strerror or error}); give a folder you can write to")
    except KeyboardInterrupt:
        print(NOTHING_PLAYED, file=sys.stderr)
        return ExitCode.INTERRUPTED
    try:
        outbox = out / "outbox"
        if (outbox.exists() or outbox.is_symlink()) and not outbox.is_dir():
            return refuse(
                f"--out {out}: {outbox} is not a folder, so the report mail would have nowhere to go; it is left as "
                "it is; move it away; nothing was played"
            )
        damaged = damaged_records(out / "records.sqlite3", settings.replay)
        if damaged is not None:
            return refuse(damaged)
        if settings.replay is not None:
            gap = replay_gap(out / "records.sqlite3", settings.replay)
            if gap is not None:
                return refuse(
                    f"--replay {settings.replay}: run {settings.replay} has no complete record to compare a replay "
                    f"with: {gap}; replay a run whose report was printed; nothing was played"
                )
        return Job(settings, console).run()
    except KeyboardInterrupt:  # before the run's row was written
        print(NOTHING_PLAYED, file=sys.stderr)
        return ExitCode.INTERRUPTED
    finally:
        lock.release()


def _failed(line: str) -> ExitCode:
    print(f"error: {line}", file=sys.stderr, flush=True)
    return ExitCode.FAILED


class Job:
    """One run of the main job in its locked output folder: the phases in turn, and what is kept
    when one fails or is interrupted."""

    def __init__(self, settings: RunSettings, console: Console) -> None:
        self.s = settings
        self.console = console
        self.png = settings.out / "balance.png"
        self.png_drawn = False
        self.phase = "while setting up the table"  # where an interruption finds the run
        self.table: Table | None = None
        self.played: Played | None = None
        self.stop: Stop | None = None
        self.started = time.monotonic()  # when the run began to play
        self.form_data: Path | None = None

    def run(self) -> ExitCode:
        # The stand-in host's modules: on the import path of the launcher (run.sh, pytest).
        import Live_Graph
        import Orvane
        import Zorvex
        from records import Records

        self.Orvane, self.Live_Graph, self.Zorvex = Orvane, Live_Graph, Zorvex
        s = self.s
        self.seed = s.seed if s.seed is not None else random.SystemRandom().randrange(10**6)
        self.records = Records(s.out / "records.sqlite3")
        record = self._begin(self.records)
        if record is None:
            return ExitCode.FAILED
        # A run that fails must never leave the previous run's picture looking like its own; one
        # refused before it plays leaves it be.
        self.png.unlink(missing_ok=True)
        self.record = record
        from desk.job_play import open_table, set_up_host

        set_up_host(s, self.records.path, record.run_id)
        try:
            self.table = open_table(s, self.seed, Zorvex)
            self._warn_of_single_numbers(self.table)
            return self._play_and_report()
        except KeyboardInterrupt:
            return self._interrupted()
        except Exception as error:  # a fault of the job or the host: its traceback follows
            self.record.finish("failed", note=f"{type(error).__name__}: {error}")
            raise
        finally:
            Live_Graph.close_all()

    def _warn_of_single_numbers(self, table: Table) -> None:
        from desk.table_outcome import single_number_warning

        s = self.s
        straight = float(table.limits.straight_up)
        line = single_number_warning(s.base_unit, s.goal, s.max_loss, s.dozen_limit, straight, s.currency)
        if line is not None:
            print(line, file=sys.stderr, flush=True)

    def _begin(self, records: Records) -> RunRecord | None:
        """The run's row, written before it plays (abandoned rows marked first); None, with the line
        said, when the records cannot be written: nothing is played then, and a records file made
        for this run is not left behind."""
        from desk.job_records import JobRecords, JobSettings
        from desk.run_record import RunRecord

        s = self.s
        job = JobRecords(records.path)
        new_file = not records.path.exists()
        try:
            job.mend_abandoned(
                "its job ended before it could say how (its terminal or machine was closed, or the disk was full)"
            )
            run_id = job.begin(
                JobSettings(
                    seed=self.seed,
                    mode=s.mode,
                    dozen_1=s.dozens[0],
                    dozen_2=s.dozens[1],
                    settings_from=s.settings_from,
                    casino=s.casino,
                    table_name=s.table,
                    currency=s.currency,
                    base_unit=s.base_unit,
                    bankroll=s.balance,
                    goal=s.goal,
                    max_loss=s.max_loss,
                    speed=s.speed,
                    dozen_limit=s.dozen_limit,
                )
            )
        except (sqlite3.Error, OSError) as error:
            if new_file:
                for suffix in ("", "-journal", "-wal", "-shm"):
                    with contextlib.suppress(OSError):
                        Path(f"{records.path}{suffix}").unlink(missing_ok=True)
            why = getattr(error, "strerror", None) or error
            print(f"error: the records {records.path} cannot be written ({why}); nothing was played", file=sys.stderr)
            return None
        return RunRecord(job, run_id)

    def _play_and_report(self) -> ExitCode:
        from desk.job_play import dozen_settings, play
        from desk.money import amount, cents

        s, run_id = self.s, self.record.run_id
        number, form_data = dozen_settings(s)
        self.form_data = form_data
        mode = "follow the winner" if s.mode == "ftw" else f"static dozens {s.dozens[0]} and {s.dozens[1]}"
        replaying = "" if s.replay is None else f" (replay of run {s.replay})"
        print(f"Live run {run_id}{replaying}: {s.casino} / {s.table}, simulated table (seed {self.seed}), {mode}")
        cur = s.currency
        print(
            f"  base unit {amount(s.base_unit, cur)}, bankroll {cents(s.balance, cur)}, goal {cents(s.goal, cur)}, "
            f"loss limit {cents(s.max_loss, cur)}, table's dozen limit {amount(s.dozen_limit, cur)}"
        )
        if form_data is not None:
            print(f"  dozen settings from the form data file {form_data}")
        seen = " (live statistics window open)" if s.window and s.window_seen else ""
        print(f"  playing ...{seen}", flush=True)
        self.phase = "while playing"
        self.started = time.monotonic()
        with self._progress_shown():
            failure = play(s, self.Zorvex, number)
        real_seconds = time.monotonic() - self.started
        row = self._saved_row()
        if row is None:
            why = "it returned without a record" if failure is None else f"{type(failure).__name__}: {failure}"
            line = f"the run failed while playing ({why}); it has no record, mail or balance graph"
            if isinstance(failure, sqlite3.Error):
                line = f"the run was played, but its record could not be saved ({why}); it has no mail or balance graph"
            return self._failed(line)
        played = self._played(row, real_seconds, form_data)
        stop = self._stop_reason(played)
        results = [rec.result for rec in played.table.log]
        self.record.finish("reported", stop=(stop.code, stop.text), results=results, table_outcome=played.by_table)
        same = self._print_report(played, stop, results)
        self.phase = "while drawing the balance graph"
        drawn = self._draw_png()
        problem = drawn
        if failure is not None:
            why = f"{type(failure).__name__}: {failure}"
            unsent = self.Orvane.unsent_mail
            if unsent is None:
                return self._failed(
                    f"the run failed after its record was saved ({why}); no advice is given after such a fault"
                )
            problem = f"the report mail could not be sent ({why}); it is kept in {unsent}"
        elif drawn is None and self.record.fault is not None:
            problem = f"the run was played and reported, but the records could not be completed ({self.record.fault})"
        if problem is None:
            return self._advise_and_close(same)
        # What failed is the run's mail, picture or record, not its figures: the advice still stands.
        if self._advise():
            problem += "; the advice above is given all the same"
        return self._failed(problem)

    @contextlib.contextmanager
    def _progress_shown(self) -> Iterator[None]:
        """The run's progress while the table plays, then the line that the window holds the report."""
        from desk.job_play import stakes_of_steps
        from desk.live_progress import LiveProgress, hold_line

        assert self.table is not None
        s = self.s
        progress = LiveProgress(stakes_of_steps(s.base_unit), s.currency)

        def held() -> None:
            progress.end()
            line = hold_line(s.window_seconds, s.window_seen)
            if line is not None:
                print(line, flush=True)

        self.table.on_settled = progress.settled
        self.Live_Graph.ON_HOLD = held
        try:
            yield
        finally:
            self.table.on_settled = None
            self.Live_Graph.ON_HOLD = None
            progress.end()

    def _print_report(self, played: Played, stop: Stop, results: list[int]) -> bool:
        """The report; with --replay, whether the run played as the one it replays."""
        from desk.job_report import replay_verdict, report_lines

        unsent, outbox = self.Orvane.unsent_mail, self.Orvane.settings.outbox
        mail = self.Orvane.last_mail or (
            f"not sent, nor kept in {outbox}" if unsent is None else f"not sent, kept in {unsent}"
        )
        run_id = self.record.run_id
        print("\n".join(report_lines(self.s, played, stop.text, self.records.path, run_id, mail)))
        same = True
        if self.s.replay is not None:
            old = self.s.replay
            before = self.records.runs(old)
            same, line = replay_verdict(
                old, before[-1] if before else None, self.record.job.results(old), played.row, results, self.s.currency
            )
            print(line, flush=True)
        print(flush=True)
        return same

    def _advise_and_close(self, same: bool) -> ExitCode:
        """The advice, unless standard output is closed; then the run is marked done."""
        run_id = self.record.run_id
        self._advise()
        if self.console.closed_pipe:
            line = (
                "standard output was closed before the report was printed in full; the run was played and saved: "
                f"its record (run {run_id}), its report mail, the balance graph {self.png.name}"
            )
            if self.record.finish("done", note=line) != "whole":
                line += f"; run {run_id} could not be marked done in the records ({self.record.fault})"
            return _failed(line)
        if self.record.finish("done") != "whole":
            return _failed(
                f"the run was played and reported, but run {run_id} could not be marked done in the records "
                f"({self.record.fault}); its record, report mail and balance graph are kept"
            )
        return ExitCode.DONE if same else ExitCode.FAILED

    def _advise(self) -> bool:
        """The advice, unless standard output is closed; whether it was printed."""
        from desk.job_advice import print_advice

        self.console.flush()
        if not self.console.closed_pipe:
            print_advice(self.s, self.Zorvex, self.Orvane, self._enter)
            self.console.flush()
        return not self.console.closed_pipe

    def _enter(self, phase: str) -> None:
        self.phase = phase

    def _failed(self, line: str) -> ExitCode:
        """The run marked failed with the line that says why, as far as the records let it."""
        written: Written = self.record.finish("failed", note=line)
        run_id = self.record.run_id
        if written == "status only":
            line += f"; run {run_id} is marked failed in the records without this reason ({self.record.fault})"
        elif written == "not written":
            line += f"; run {run_id} could not be marked failed in the records ({self.record.fault})"
        return _failed(line)

    def _saved_row(self) -> dict[str, object] | None:
        try:
            rows = self.records.runs(self.record.run_id)
        except sqlite3.Error:  # records that cannot be read (or made) hold no row of this run
            return None
        return rows[-1] if rows else None

    def _played(self, row: dict[str, object], real_seconds: float, form_data: Path | None) -> Played:
        from desk.job_report import Played
        from desk.table_outcome import table_outcome

        assert self.table is not None  # it was opened before the run played
        spins, balances = self.records.lists(self.record.run_id)[-2:]
        by_table = table_outcome(self.table, float(str(row["initial_balance"])), self.s.currency)
        self.played = Played(row, self.table, spins, balances, real_seconds, form_data, by_table)
        return self.played

    def _stop_reason(self, played: Played) -> Stop:
        from desk.stop_reason import stop_reason

        s = self.s
        self.stop = stop_reason(
            played.table.log,
            played.balances,
            str(played.row["outcome"]),
            base_unit=s.base_unit,
            bankroll=s.balance,
            goal=s.goal,
            max_loss=s.max_loss,
            max_dozen=self.Orvane.max_bets(s.casino, s.table)[5],
            currency=s.currency,
        )
        return self.stop

    def _draw_png(self) -> str | None:
        """Draws the balance graph; None when it is drawn, else the line that says why not."""
        from desk.job_report import write_balance_graph

        assert self.played is not None and self.stop is not None
        try:
            write_balance_graph(self.png, self.s, self.played, self.stop.text)
        except OSError as error:
            mail = "its report mail" if self.Orvane.last_mail else "its report kept in the outbox"
            return (
                f"the balance graph {self.png} could not be written ({error.strerror or error}); the run was played "
                f"and saved: its record (run {self.record.run_id}), {mail}"
            )
        self.png_drawn = True
        print(f"Balance graph:     {self.png}", flush=True)
        return None

    def _interrupted(self) -> ExitCode:
        """Ctrl-C: one line on where the run was and what of it is kept."""
        self.Live_Graph.close_all()
        run_id = self.record.run_id
        row = self._saved_row()
        if row is not None:
            where = self.phase
            if where == "while playing":  # the table had finished: the module was mailing or showing the window
                mailing = self.Orvane.last_mail is None
                where = "while the report mail was sent" if mailing else "while the live statistics window stayed open"
            if not self.png_drawn:
                with contextlib.suppress(KeyboardInterrupt):
                    self._report_after_interruption(row)
            saved, missing = [f"its record (run {run_id})"], list[str]()
            if self.Orvane.last_mail:
                saved.append("its report mail")
            elif self.Orvane.unsent_mail:
                saved.append(f"its report mail (unsent, in {self.Orvane.unsent_mail})")
            else:
                missing.append("its report mail")
            (saved if self.png_drawn else missing).append(f"the balance graph {self.png.name}")
            line = f"interrupted {where}: the run was played; saved: " + ", ".join(saved)
            if missing:
                line += "; not saved: " + ", ".join(missing)
            status = "done" if self.phase.startswith("during") else "interrupted"
        else:
            rounds = 0 if self.table is None else len(self.table.log)
            where = self.phase
            if self.phase == "while playing":
                saving = self.records.lists(run_id) != []
                played = f"while playing, after {rounds} round{'' if rounds == 1 else 's'} of the table"
                where = "while saving the report" if saving else played
            line = (
                f"interrupted {where}: the run was not finished, so it has no record, mail or balance graph "
                f"(run {run_id} is marked interrupted; earlier runs' records are untouched)"
            )
            status = "interrupted"
        self.record.finish(status, note=line)
        print(f"\n{line}", file=sys.stderr, flush=True)
        return ExitCode.INTERRUPTED

    def _report_after_interruption(self, row: dict[str, object]) -> None:
        """The report and the balance graph of a run whose row was saved before the interruption
        (the table had finished); the report's figures are worked out first when the job had not
        come so far."""
        if self.played is None:
            played = self._played(row, time.monotonic() - self.started, self.form_data)
            stop = self._stop_reason(played)
            self._print_report(played, stop, [rec.result for rec in played.table.log])
        self._draw_png()


if __name__ == "__main__":
    sys.exit(main())

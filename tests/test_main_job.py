"""The main job, as scripts/run.sh starts it: a live run on the simulated table, its report, the
advice for the same settings and the balance graph, all into the folder it is given."""

from __future__ import annotations

import email
import sqlite3
import sys
from pathlib import Path

import pytest
from PIL import Image

import Live_Graph
import Orvane
import Zorvex

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import main_job


@pytest.fixture(autouse=True)
def restored(monkeypatch: pytest.MonkeyPatch) -> None:
    """The job configures the host and the module for the process: give everything back after."""
    monkeypatch.setattr(Zorvex, "time", Zorvex.time)
    monkeypatch.setattr(Orvane, "settings", Orvane.settings)
    monkeypatch.setattr(Live_Graph, "UNATTENDED_CLOSE_AFTER", Live_Graph.UNATTENDED_CLOSE_AFTER)
    monkeypatch.setenv("APPDATA", "unused")
    monkeypatch.delenv("ZORVEX_FROM_ADDR", raising=False)


@pytest.mark.parametrize(
    "extra",
    [
        [],
        [
            "--mode",
            "static",
            "--dozens",
            "3",
            "1",
            "--settings-from",
            "call",
            "--casino",
            "Stake_us",
            "--base-unit",
            "0.5",
        ],
    ],
)
def test_the_job_plays_reports_advises_and_draws(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], extra: list[str]
) -> None:
    code = main_job.main(["--seed", "3", "--speed", "0", "--window-seconds", "0", "--out", str(tmp_path), *extra])
    out = capsys.readouterr().out
    assert code == 0, out
    for line in (
        "Outcome:",
        "Final balance:",
        "Spins:",
        "Run time:",
        "Records:",
        "Report mail:",
        "Success estimate:",
        "Optimal base unit:",
        "Balance graph:",
    ):
        assert line in out
    with sqlite3.connect(tmp_path / "records.sqlite3") as db:
        [(outcome, final)] = db.execute("SELECT outcome, final_balance FROM runs").fetchall()
    assert f"Outcome:        {outcome}" in out and f"Final balance:  {final} " in out
    [eml] = (tmp_path / "outbox").glob("*.eml")
    assert email.message_from_bytes(eml.read_bytes())["From"] == main_job.DEFAULT_SENDER
    with Image.open(tmp_path / "balance.png") as png:
        assert png.format == "PNG" and png.size == (1200, 640)
    if not extra:
        assert (tmp_path / "appdata" / "Nimbora_Roulette" / "form_data.txt").read_bytes() == b""


def test_bad_settings_are_reported_not_played(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    code = main_job.main(
        ["--mode", "static", "--dozens", "2", "2", "--speed", "0", "--no-window", "--out", str(tmp_path)]
    )
    assert code == 1
    assert "two different dozens" in capsys.readouterr().err
    assert not (tmp_path / "balance.png").exists()


@pytest.mark.parametrize("args", [["--speed", "-1"], ["--smtp", "nohost"], ["--mode", "x"]])
def test_bad_options_are_refused(args: list[str], capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as info:
        main_job.parse_args(args)
    assert info.value.code == 2

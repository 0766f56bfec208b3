"""The settings of the player's tools, one frozen object per command, built once from the command
line by its command-line module (options.py, advise_options.py) and passed on from there."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Literal

Mode = Literal["ftw", "static"]  # follow the winner and the farthest dozen, or a fixed pair
SettingsFrom = Literal["form", "call"]  # the dozen settings through the form data file, or in the call


@dataclass(frozen=True)
class RunSettings:
    """The main job's settings: the table, the money, the dozens, the host's outputs."""

    casino: str
    table: str
    currency: str
    base_unit: float
    balance: float  # the bankroll
    goal: float  # the profit to aim for
    max_loss: float  # the loss limit
    mode: Mode
    dozens: tuple[int, int]  # the static mode's pair (1 and 2 in the other mode, unused)
    settings_from: SettingsFrom
    seed: int | None  # None: a fresh one, drawn when the run starts
    speed: float  # simulated seconds per real second; 0: no waiting
    dozen_limit: float  # the simulated table's limit per dozen
    replay: int | None  # the run id whose settings these are, when replaying it
    out: Path
    to_addr: str
    from_addr: str
    smtp: tuple[str, int] | None  # the mail server; None: the outbox
    window: bool  # the live statistics window is shown
    window_seconds: float  # how long it stays open after the run
    window_seen: bool = True  # False on the virtual display that the launcher starts, where no one sees it


@dataclass(frozen=True)
class SeriesAndMap:
    """The advisor's runs in a row and plan map (series_advice.py)."""

    runs: tuple[int, ...] = (1, 10, 100)  # the series' lengths
    map_asked: bool = False
    map_unit: float | None = None  # the map's base unit; None: the candidate shown in full
    map_tenths: tuple[int, ...] = tuple(range(5, 15))  # goal and loss limit times 0.5 ... 1.4
    cores: int | None = None  # the map's worker processes; None: every core this process may use
    runs_chart: Path | None = None  # None: no picture
    map_chart: Path | None = None


@dataclass(frozen=True)
class AdviceSettings:
    """The advisor's settings: the table, the money, the candidates and what to show."""

    casino: str
    table: str
    currency: str
    balance: float
    goal: float
    max_loss: float
    candidates: tuple[float, ...]  # the base units rated, the very objects the search is given
    source: str  # where the candidates come from, in the answer's words
    dozen_limit: float
    smallest_chip: float  # the table's limits, from Orvane.max_bets
    straight_limit: float
    estimates: bool  # the module's estimates and its search are asked for
    seed: int  # the estimates' wheel, and the simulated runs of the spin quantiles
    spin_runs: bool  # the spin quantiles are drawn
    json: bool
    chart: Path | None  # None: neither chart
    risk_chart: Path | None
    notes: tuple[str, ...] = ()  # what the player should know of how the command line was read
    spins_per_hour: float | None = None  # the pace of play that turns spins into hours; None: not said
    series_and_map: SeriesAndMap = SeriesAndMap()

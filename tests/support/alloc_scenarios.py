"""The calls that the allocation-failure run makes, each set up afresh for every attempt.

`SCENARIOS[name]` is (kind, make): `make(folder)` prepares one call in the scratch folder and
returns (call, check): a call that allocates little beyond the function itself, and a check that
runs after it, whatever it did, and raises when it left something wrong behind (a file half
written, a temporary file). Kind "all": every allocation point of the call is tried; "sample": a
seeded sample of them.
"""

from __future__ import annotations

import contextlib
import importlib.util
import itertools
import os
import shutil
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

# The child runs outside pytest: the tests' folder (for the support package) and the stand-in
# host on its path.
TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
WEB = ROOT / "host" / "web"
for extra in (str(TESTS), str(ROOT / "host")):
    if extra not in sys.path:
        sys.path.insert(0, extra)

import casino_table  # noqa: E402 - the paths above first
import Live_Graph  # noqa: E402
import mailer  # noqa: E402
import Orvane  # noqa: E402
import Zorvex  # noqa: E402
from support.fuzz_support import load_installer  # noqa: E402

real_chips = Orvane._chips

Call = Callable[[], Any]
Check = Callable[[], None]
SPINS = (5, 30, 14, 0, 25, 7, 31, 32, 33, 2)
FTW = "Zorvex FTW + Fathest Dozen"
STATIC = "Zorvex Static Dozen"
PAGE = "<div>\nanchor line\n{ one }\nsecond\nthird\n</div>\n"


def nothing() -> None:
    pass


def plain(f: Callable[..., Any], *args: Any) -> Callable[[Path], tuple[Call, Check]]:
    return lambda folder: (lambda: f(*args), nothing)


def with_wheel(f: Callable[..., Any], *args: Any) -> Callable[[Path], tuple[Call, Check]]:
    """`f(*args)` with a spin source written in C, as a fast host wheel would be."""

    def make(folder: Path) -> tuple[Call, Check]:
        Zorvex.Percentages = types.SimpleNamespace(spin_wheel=itertools.cycle(SPINS).__next__)
        return (lambda: f(*args)), nothing

    return make


def form_file(folder: Path) -> tuple[Call, Check]:
    path = folder / "form_data.txt"
    path.write_text('{"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "1"}')
    return (lambda: Zorvex.read_data_from_file(str(path))), nothing


_installer: list[Any] = []


def installer() -> Any:
    if not _installer:
        empty = ROOT / "build" / "alloc_no_interface"
        empty.mkdir(parents=True, exist_ok=True)
        with contextlib.redirect_stdout(None):
            _installer.append(load_installer(empty))
    return _installer[0]


def left_whole(target: Path, before: str, after: str, folder: Path, keep: set[str]) -> Check:
    """The target as it was or as the edit makes it, and nothing else in the folder."""

    def check() -> None:
        text = target.read_text()
        if text not in (before, after):
            raise AssertionError(f"{target.name} half written: {text!r}")
        extra = sorted(p.name for p in folder.iterdir() if p.name not in keep)
        if extra:
            raise AssertionError(f"left behind: {extra}")

    return check


_edited: dict[str, str] = {}


def edit(name: str, *args: Any) -> Callable[[Path], tuple[Call, Check]]:
    def make(folder: Path) -> tuple[Call, Check]:
        module = installer()
        if name not in _edited:  # what the edit makes of the page, done once without failures
            clean = folder / "clean.html"
            clean.write_text(PAGE)
            with contextlib.redirect_stdout(None):
                getattr(module, name)(str(clean), *args)
            _edited[name] = clean.read_text()
            clean.unlink()
        target = folder / "index.html"
        target.write_text(PAGE)

        f, path = getattr(module, name), str(target)
        return (lambda: f(path, *args)), left_whole(target, PAGE, _edited[name], folder, {"index.html"})

    return make


_installed: dict[str, str] = {}


def install(folder: Path) -> tuple[Call, Check]:
    """The installer's run at import on copies of the host's two interface files: the module is
    found and made beforehand, the call is its execution (where the installer runs). After it, an
    import without failures must complete the files, as the next start of the host would."""
    names = ("index.html", "scripts.js")
    if not _installed:
        clean = folder / "clean"
        clean.mkdir()
        for name in names:
            shutil.copyfile(WEB / name, clean / name)
        with contextlib.redirect_stdout(None):
            load_installer(clean)
        _installed.update({name: (clean / name).read_text() for name in names})
        shutil.rmtree(clean)
    for name in names:
        shutil.copyfile(WEB / name, folder / name)
    spec = importlib.util.find_spec("Add_strategy_Zorvex")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys._MEIPASS = str(folder)  # type: ignore[attr-defined]
    loader = spec.loader

    def check() -> None:
        del sys._MEIPASS  # type: ignore[attr-defined]
        with contextlib.redirect_stdout(None):
            load_installer(folder)
        for name in names:
            left_whole(folder / name, _installed[name], _installed[name], folder, set(names))()

    return (lambda: loader.exec_module(module)), check


def live_run(folder: Path) -> tuple[Call, Check]:
    """A short live run on the stand-in host's table, its records in the scratch folder and the
    mail kept in memory."""
    os.environ["ZORVEX_FROM_ADDR"] = "reports@example.com"
    casino_table.casino.reset()
    Orvane.settings = Orvane.Settings(records=folder / "records.sqlite3", outbox=folder / "outbox")
    Zorvex.time = casino_table.casino.clock
    Live_Graph.UNATTENDED_CLOSE_AFTER = 0
    # Kept out of the call: the host's mail composition and its chip table walk through generators,
    # and CPython 3.12 can corrupt its own memory when a MemoryError is raised inside one (see the
    # allocation-failure test), which would hide what the module does.
    mailer.compose = lambda report, from_addr: report
    mailer.deliver = lambda msg, smtp, outbox: "memory"
    chips = {currency: real_chips(currency) for currency in ("USD",)}
    Orvane._chips = chips.__getitem__
    table = casino_table.casino.open(
        "Orvane_Demo",
        "Alloc",
        seed=7,
        poll_seconds=0.25,
        wheel=casino_table.scripted([30, 5, 14, 31, 6, 25]),
        bankroll=1000,
    )

    def run() -> Any:
        return Zorvex.Zorvex_Strategy(
            table.casino, table.name, "USD", 1, 1000, 10, 500, [STATIC, 1, 2], "player@example.com", 1, False
        )

    return run, nothing


SCENARIOS: dict[str, tuple[str, Callable[[Path], tuple[Call, Check]]]] = {
    "get_dozen": ("all", plain(Zorvex.get_dozen, 12.5)),
    "get_dozen-huge": ("all", plain(Zorvex.get_dozen, 2**70)),
    "last_two_hit": ("all", plain(Zorvex.last_two_hit, [3, 1, 1, 0, 2])),
    "first_two_dozens": ("all", plain(Zorvex.first_two_dozens, [0, 17, 5, 30])),
    "farthest_dozen": ("all", plain(Zorvex.farthest_dozen, (0, 17, 5))),
    "winning_dozen": ("all", plain(Zorvex.winning_dozen, [30, 17])),
    "process_data": ("all", plain(Zorvex.process_data, {"Zorvex_dozen_bet": STATIC, "Zorvex_first_dozen_bet": "1"})),
    "read_data_from_file": ("all", form_file),
    "get_number_straight_ups": ("all", plain(Zorvex.get_number_straight_ups, 70)),
    "amount_per_dozen": ("all", plain(Zorvex.amount_per_dozen, 70)),
    "amount_per_straight_up_number": ("all", plain(Zorvex.amount_per_straight_up_number, 9)),
    "bet_amount_per_step": ("all", plain(Zorvex.bet_amount_per_step, 70)),
    "profit_on_step": ("all", plain(Zorvex.profit_on_step, 30, 1, 2, [30], 3)),
    "Zorvex_Simulator": ("all", with_wheel(Zorvex.Zorvex_Simulator, 0.1, 100.005, 2.675, 50)),
    "Zorvex_Simulator-general": ("all", with_wheel(Zorvex.Zorvex_Simulator, 1, 10**20, 10, 10**20)),
    "add_code_after_line": ("all", edit("add_code_after_line", "NEW", "anchor")),
    "add_code_after_two_lines": ("all", edit("add_code_after_two_lines", "NEW\n", "anchor")),
    "add_code_after_three_lines": ("all", edit("add_code_after_three_lines", "NEW\n", "anchor")),
    "delete_blocks_from_html_file": ("all", edit("delete_blocks_from_html_file", ["<div"])),
    "delete_blocks_from_js_file": ("all", edit("delete_blocks_from_js_file", ["{"])),
    "Zorvex_Percentage": ("sample", with_wheel(Zorvex.Zorvex_Percentage, 1, 1000, 10, 500, "user", True)),
    "Zorvex_Strategy": ("sample", live_run),
    "installer-import": ("sample", install),
}

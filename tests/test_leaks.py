"""Reference leaks: every function of both modules, on its success path and on each error path,
called thousands of times; the interpreter's count of allocated memory blocks must stay flat.

A reference that the module forgets to release keeps its object alive for good, so a leak on any
path grows the count by at least one block per call: thousands over a batch. The tolerance
absorbs the interpreter's own caches and free lists, which settle during the warm-up. Objects
handed to a function must also come back with the reference count they went in with.

The count means nothing where the interpreter allocates with plain malloc (PYTHONMALLOC=malloc,
as in the sanitizer run): there it is always 0 and these tests are skipped.
"""

from __future__ import annotations

import contextlib
import gc
import itertools
import json
import os
import sys
import types
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest

import casino_table
import mailer
import Zorvex
from casino_table import scripted
from desk.twins import FTW, STATIC
from support.fake_host import LIVE_OPS, FakeHost, patched, static_settings
from support.fuzz_support import BrokenIterable, Raised, hostile_class, in_sanitizer_run, load_installer
from support.live_support import live_host  # noqa: F401
from support.platform_files import FOLDER_ERROR, NEEDS_UNDECODABLE, UNDECODABLE

pytestmark = pytest.mark.skipif(in_sanitizer_run(), reason="the interpreter allocates with plain malloc here")

TOLERANCE = 64  # blocks over a whole batch; a leak of one block per call is a batch's worth
BATCHES = 5  # a batch within the tolerance passes: noise comes and goes, a leak grows in every one


def growth(step: Callable[[], None], calls: int) -> int:
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(calls):
        step()
    gc.collect()
    return sys.getallocatedblocks() - before


def assert_flat(step: Callable[[], None], calls: int, held: tuple[Any, ...] = (), warm_up: int | None = None) -> None:
    """`step` warmed up, then batches of `calls`; `held` are objects whose count must not move."""
    for _ in range(max(calls // 4, 10) if warm_up is None else warm_up):
        step()
    gc.collect()  # what earlier tests left in cycles may hold the same objects
    counts = [sys.getrefcount(obj) for obj in held]
    growths = []
    for _ in range(BATCHES):
        growths.append(growth(step, calls))
        if growths[-1] <= TOLERANCE:
            break
    print(f"growth over {calls} calls: {growths}")
    assert growths[-1] <= TOLERANCE, f"allocated blocks grew by {growths} over batches of {calls} calls"
    assert [sys.getrefcount(obj) for obj in held] == counts, "a reference to an argument was kept"


@dataclass
class Case:
    """One call of `f`, which returns (anything, when `raises` is None) or raises `raises`."""

    id: str
    f: Callable[..., Any]
    args: tuple[Any, ...] = ()
    kwargs: dict[str, Any] = field(default_factory=dict)
    raises: type[BaseException] | None = None
    calls: int = 3000

    def step(self) -> None:
        try:
            self.f(*self.args, **self.kwargs)
        except BaseException as exc:
            if self.raises is None or not isinstance(exc, self.raises):
                raise
        else:
            assert self.raises is None, f"{self.id}: no {self.raises.__name__}"

    def check(self) -> None:
        assert_flat(self.step, self.calls, held=(*self.args, *self.kwargs.values()))


def cases(*items: Case) -> pytest.MarkDecorator:
    return pytest.mark.parametrize("case", items, ids=[c.id for c in items])


RaisingCompare = hostile_class(object, "raise")  # every comparison, __index__, __contains__ raises
WrongIndex = hostile_class(object, "wrong-types")  # __index__ returns a float
Sink = types.SimpleNamespace(write=lambda text: len(text), flush=lambda: None)


@contextlib.contextmanager
def quiet() -> Iterator[None]:
    """Standard output thrown away: a capture would grow with every line."""
    with patched(sys, stdout=Sink):
        yield


# --- dozen functions and the stake table -----------------------------------------------------


class DictRaisingGet(dict):
    def get(self, *args: Any) -> Any:
        raise Raised("get")


@cases(
    Case("process_data-ftw", Zorvex.process_data, ({"Zorvex_dozen_bet": FTW, "Zorvex_first_dozen_bet": "1"},)),
    Case(
        "process_data-static",
        Zorvex.process_data,
        ({"Zorvex_dozen_bet": STATIC, "Zorvex_first_dozen_bet": "1", "Zorvex_second_dozen_bet": 3},),
    ),
    Case("process_data-no-keys", Zorvex.process_data, ({},)),
    Case("process_data-not-a-mapping", Zorvex.process_data, ([1, 2],), raises=AttributeError),
    Case("process_data-get-raises", Zorvex.process_data, (DictRaisingGet(),), raises=Raised),
    Case("get_dozen-int", Zorvex.get_dozen, (17,)),
    Case("get_dozen-float", Zorvex.get_dozen, (12.5,)),
    Case("get_dozen-huge", Zorvex.get_dozen, (2**70,)),
    Case("get_dozen-none", Zorvex.get_dozen, (None,), raises=TypeError),
    Case("get_dozen-raising", Zorvex.get_dozen, (RaisingCompare(),), raises=Raised),
    Case("last_two_hit", Zorvex.last_two_hit, ([3, 1, 1, 0, 2],)),
    Case("last_two_hit-tuple", Zorvex.last_two_hit, ((2, 2, 0),)),
    Case("last_two_hit-not-iterable", Zorvex.last_two_hit, (5,), raises=TypeError),
    Case("last_two_hit-raising-item", Zorvex.last_two_hit, ([1, RaisingCompare(), 2],), raises=Raised),
    Case("last_two_hit-broken-iterable", Zorvex.last_two_hit, (BrokenIterable([1, 2]),), raises=Raised),
    Case("first_two_dozens", Zorvex.first_two_dozens, ([0, 17, 5, 30],)),
    Case("first_two_dozens-one-dozen", Zorvex.first_two_dozens, ([5, 6, 0],)),
    Case("first_two_dozens-empty", Zorvex.first_two_dozens, ([],)),
    Case("first_two_dozens-bad-item", Zorvex.first_two_dozens, ([5, None],), raises=TypeError),
    Case("first_two_dozens-broken", Zorvex.first_two_dozens, (BrokenIterable([5]),), raises=Raised),
    Case("farthest_dozen", Zorvex.farthest_dozen, ([0, 17, 5],)),
    Case("farthest_dozen-bad-item", Zorvex.farthest_dozen, ([RaisingCompare()],), raises=Raised),
    Case("winning_dozen", Zorvex.winning_dozen, ([30, 17],)),
    Case("winning_dozen-not-iterable", Zorvex.winning_dozen, (None,), raises=TypeError),
    Case("binding-too-many", Zorvex.get_dozen, (1, 2), raises=TypeError),
    Case("binding-keyword", Zorvex.winning_dozen, (), {"results": []}, raises=TypeError),
)
def test_dozen_functions(case: Case) -> None:
    case.check()


STAKES = (
    Zorvex.get_number_straight_ups,
    Zorvex.amount_per_dozen,
    Zorvex.amount_per_straight_up_number,
    Zorvex.bet_amount_per_step,
)


@pytest.mark.parametrize("f", STAKES, ids=lambda f: f.__name__)
@pytest.mark.parametrize(
    ("step", "raises"),
    [
        (1, None),
        (5, None),
        (9, None),
        (12, None),
        (70, None),  # past int64: the interpreter's own ints
        (2**64, None),  # a stake no memory can hold: MemoryError or OverflowError, at once
        (True, None),
        (0, ValueError),
        (-(2**70), ValueError),
        (2.5, TypeError),
        ("3", TypeError),
        (WrongIndex(), TypeError),
    ],
    ids=lambda v: type(v).__name__ if not isinstance(v, int) or v > 100 else str(v),
)
def test_stake_table(f: Callable[[Any], Any], step: Any, raises: type[BaseException] | None) -> None:
    if step == 2**64:
        if f is Zorvex.get_number_straight_ups:
            raises = None
        else:
            raises = (MemoryError, OverflowError)  # type: ignore[assignment]
    Case(f.__name__, f, (step,), raises=raises).check()


@cases(
    Case("dozen-win", Zorvex.profit_on_step, (5, 1, 2, [30], 3)),
    Case("number-win", Zorvex.profit_on_step, (30, 1, 2, [30], 3)),
    Case("loss", Zorvex.profit_on_step, (31, 1, 2, [30], 3)),
    Case("big-step", Zorvex.profit_on_step, (5, 1, 2, [], 80)),
    Case(
        "by-keyword",
        Zorvex.profit_on_step,
        (),
        {"result": 30, "first_dozen": 1, "second_dozen": 2, "winning_straight_ups": (30,), "step": 2},
    ),
    Case("bad-step", Zorvex.profit_on_step, (5, 1, 2, [], 0), raises=ValueError),
    Case("raising-dozen", Zorvex.profit_on_step, (5, RaisingCompare(), 2, [], 1), raises=Raised),
    Case("not-a-container", Zorvex.profit_on_step, (30, 1, 2, 7, 1), raises=TypeError),
    Case("raising-container", Zorvex.profit_on_step, (30, 1, 2, RaisingCompare(), 1), raises=Raised),
    Case("missing-argument", Zorvex.profit_on_step, (30, 1, 2, []), raises=TypeError),
    Case("unknown-keyword", Zorvex.profit_on_step, (30, 1, 2, [], 1), {"steps": 1}, raises=TypeError),
)
def test_profit_on_step(case: Case) -> None:
    case.check()


# --- the form data file ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("content", "raises"),
    [
        (json.dumps({"Zorvex_dozen_bet": FTW}).encode(), None),
        (b"", None),  # empty: none, without opening it
        (b"[1, 2]", None),
        (b"{", json.JSONDecodeError),
        pytest.param((UNDECODABLE or b"") + b"{}", UnicodeDecodeError, marks=NEEDS_UNDECODABLE),
        ("folder", FOLDER_ERROR),
        ("missing", FileNotFoundError),
    ],
    ids=["object", "empty", "list", "invalid", "undecodable", "folder", "missing"],
)
def test_read_data_from_file(tmp_path: Path, content: Any, raises: type[BaseException] | None) -> None:
    path = tmp_path / "form_data.txt"
    if content == "folder":
        path.mkdir()
        if os.path.getsize(path) == 0:
            raises = None  # Windows gives a folder the size 0: it reads as an empty file, None
    elif content != "missing":
        path.write_bytes(content)
    Case("read", Zorvex.read_data_from_file, (str(path),), raises=raises, calls=2000).check()


def test_read_data_from_file_bad_path() -> None:
    Case("none", Zorvex.read_data_from_file, (None,), raises=TypeError).check()


# --- simulator, estimate and base-unit search -----------------------------------------------


def wheel(*spins: Any) -> types.SimpleNamespace:
    """A spin source written in C (no bytecode between spins), as a fast host wheel would be."""
    return types.SimpleNamespace(spin_wheel=itertools.cycle(spins).__next__)


def failing_wheel(after: int) -> types.SimpleNamespace:
    left = [after]

    def spin_wheel() -> int:
        left[0] -= 1
        if left[0] < 0:
            left[0] = after
            raise Raised("spin_wheel")
        return 30

    return types.SimpleNamespace(spin_wheel=spin_wheel)


SPINS = (5, 30, 14, 0, 25, 7, 31, 32, 33, 2)


@pytest.mark.parametrize(
    ("percentages", "args", "raises"),
    [
        (wheel(*SPINS), (1, 1000, 10, 500), None),
        (wheel(*SPINS), (0.1, 100.005, 2.675, 50), None),
        (wheel(*SPINS), (1, 10**20, 10, 10**20), None),  # beyond the native range: the general loop
        (wheel(5, 30, 2**70, 14.0, True), (1, 1000, 10, 500), None),  # odd results: the general loop
        (wheel(None), (1, 1000, 10, 500), TypeError),
        (failing_wheel(3), (1, 1000, 100, 500), Raised),
        (failing_wheel(3), (1, 10**20, 100, 10**20), Raised),
        (wheel(*SPINS), (0, 1000, 10, 500), ValueError),
        (wheel(*SPINS), (None, 1000, 10, 500), TypeError),
        (wheel(*SPINS), (1, "1000", 10, 500), TypeError),
        (wheel(*SPINS), (1, 1000, 10), TypeError),
    ],
    ids=[
        "ints",
        "floats",
        "general",
        "odd-results",
        "bad-result",
        "wheel-raises",
        "wheel-raises-general",
        "zero-unit",
        "none-unit",
        "text-balance",
        "three-arguments",
    ],
)
def test_simulator(percentages: Any, args: tuple[Any, ...], raises: type[BaseException] | None) -> None:
    with patched(Zorvex, Percentages=percentages):
        Case("sim", Zorvex.Zorvex_Simulator, args, raises=raises, calls=2000).check()


def test_simulator_run_whose_stakes_outgrow_int64() -> None:
    # Eight losses cover 25..32; from step 10 on nothing new is covered and 33 loses every time,
    # so the stakes double until they pass the loss limit of 2**90, going past int64 on the way.
    def run() -> None:
        spins = itertools.chain(range(25, 33), itertools.repeat(33, 200))
        with patched(Zorvex, Percentages=types.SimpleNamespace(spin_wheel=spins.__next__)):
            assert Zorvex.Zorvex_Simulator(1, 1000, 10, 2**90) == "no"
        assert 100 < len(list(spins)) < 200 - 60

    assert_flat(run, 500)


@pytest.mark.parametrize(
    ("percentages", "args", "raises", "calls"),
    [
        (wheel(*SPINS), (1, 1000, 10, 500, "user", True), None, 200),  # 10,000 short runs a call
        (wheel(*SPINS), (1, 1000, 0, 500, None, False), None, 2000),  # no spin at all; announced
        (wheel(*SPINS), (1, 1000, 10, 5, "user", True), None, 2000),
        (wheel(*SPINS), (1, 10**20, 0, 10**20, "user", 0), None, 300),
        (failing_wheel(50), (1, 1000, 10, 500, "user", True), Raised, 2000),
        (wheel(*SPINS), (1, 1000, 10, 500, "user", RaisingCompare()), Raised, 2000),
        (wheel(*SPINS), (-1, 1000, 10, 500, "user", True), ValueError, 2000),
        (wheel(*SPINS), (1, 1000, 10, 500, "user"), TypeError, 2000),
    ],
    ids=["runs", "announced", "no-spin", "general", "wheel-raises", "odd-truth", "negative-unit", "five-arguments"],
)
def test_percentage(percentages: Any, args: tuple[Any, ...], raises: type[BaseException] | None, calls: int) -> None:
    with patched(Zorvex, Percentages=percentages), quiet():
        Case("pct", Zorvex.Zorvex_Percentage, args, raises=raises, calls=calls).check()


class UnitsHost:
    """`Orvane` with nothing but the base units of a table."""

    def __init__(self, answer: Callable[[], Any]) -> None:
        self.answer = answer

    def get_base_units(self, casino: Any, table: Any, currency: Any) -> Any:
        return self.answer()


def raise_now() -> Any:
    raise Raised("get_base_units")


@pytest.mark.parametrize(
    ("units", "percentages", "args", "raises"),
    [
        (lambda: [0.1, 0.5, 1.0], wheel(*SPINS), (100, 0, 50), None),  # every run ends before a spin
        (lambda: (0.5, 1, 2), wheel(*SPINS), (100, 10, 5), None),  # a loss limit below one stake
        (lambda: [20.0, 30], wheel(*SPINS), (1000, 10, 500), None),  # none fits: nothing is rated
        (list, wheel(*SPINS), (1000, 10, 500), ValueError),
        (lambda: iter([1, 2]), wheel(*SPINS), (100, 0, 50), TypeError),  # walked, but not indexable
        (raise_now, wheel(*SPINS), (1000, 10, 500), Raised),
        (lambda: 5, wheel(*SPINS), (1000, 10, 500), TypeError),
        (lambda: [None, 0.1], wheel(*SPINS), (1000, 10, 500), TypeError),
        (lambda: [0.5, 1.0], failing_wheel(3), (1000, 10, 500), Raised),  # the first estimate fails
    ],
    ids=[
        "list",
        "tuple",
        "none-fits",
        "no-candidate",
        "iterator",
        "host-raises",
        "not-iterable",
        "none-candidate",
        "estimate-raises",
    ],
)
def test_optimal_base_unit(
    units: Callable[[], Any], percentages: Any, args: tuple[Any, ...], raises: type[BaseException] | None
) -> None:
    with patched(Zorvex, Orvane=UnitsHost(units), Percentages=percentages), quiet():
        Case(
            "base-unit",
            Zorvex.Zorvex_Optimal_Base_Unit,
            ("Casino", "Table", "USD", *args, "user"),
            raises=raises,
            calls=1000,
        ).check()


# --- the live run ----------------------------------------------------------------------------


@pytest.fixture
def sender(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "zorvex-reports@example.com")


LOSS_FIRST = (30, 0, 17, 31, 5, 14, 9, 22)


def scripted_host(results: tuple[int, ...] = LOSS_FIRST, **answers: Callable[..., Any]) -> FakeHost:
    """A host whose table is dark at the first look, then lets every bet through."""
    host = FakeHost(results=list(results), budget=10**9)
    host.defaults["is_light"] = lambda c, t: host.names().count("is_light") == 1
    host.defaults.update(answers)
    return host


def live_case(
    settings: dict[str, Any], raises: Any = None, results: tuple[int, ...] = LOSS_FIRST, **answers: Callable[..., Any]
) -> Case:
    """One live run on a fresh scripted host."""

    def run() -> None:
        host = scripted_host(results, **answers)
        with host.install():
            Zorvex.Zorvex_Strategy(**settings)
        assert host.names()[-1] in ("send_email", "run"), "the run ended without its report"

    return Case("live", run, raises=raises, calls=1000)


@pytest.mark.parametrize(
    "case",
    [
        live_case(static_settings()),
        live_case(static_settings(number=[FTW, "", ""], liveStats=False)),
        live_case(static_settings(number=(FTW, "", ""), casino="Stake_us", base_unit=0.5, initial_balance=100.005)),
        live_case(static_settings(goal=0)),  # no bet at all
        # Thirteen losses, the last ones repeated and doubled, then the dozen limit.
        live_case(
            static_settings(max_loss=10**6, goal=10**6, base_unit=2),
            results=(*range(25, 37), 0),
            max_bets=lambda c, t: [1, 2, 3, 4, 5, 10**5],
        ),
    ],
    ids=["static", "ftw", "stake-us", "no-bet", "deep"],
)
def test_live_run_on_a_scripted_host(sender: None, case: Case) -> None:
    case.check()


def raise_from(op: str) -> Callable[..., Any]:
    def operation(*args: Any, **kwargs: Any) -> Any:
        raise Raised(op)

    return operation


# Every operation of a live run fails in its turn; the call ends with that error.
@pytest.mark.parametrize("op", LIVE_OPS)
def test_live_run_error_at_each_host_operation(sender: None, op: str) -> None:
    live_case(static_settings(number=[FTW, "", ""], max_loss=2000, goal=30), Raised, **{op: raise_from(op)}).check()


@pytest.mark.parametrize(
    "case",
    [
        live_case(static_settings(), IndexError, max_bets=lambda c, t: [1, 2]),
        live_case(static_settings(), ValueError, **{"pyautogui.size": lambda: (1920,)}),
        live_case(static_settings(number=[FTW, "", ""]), TypeError, result_check=lambda c, t, i: None),
        live_case(static_settings(number=[STATIC]), IndexError),
        live_case(static_settings(number=5), TypeError),
        live_case(static_settings(initial_balance="1000"), TypeError),
        live_case(static_settings(liveStats=RaisingCompare()), Raised),
        live_case(static_settings(), (TypeError, AttributeError), find_best_combination=lambda *a: 5),
    ],
    ids=[
        "short-limits",
        "odd-screen",
        "odd-history",
        "short-number",
        "number-not-a-sequence",
        "text-balance",
        "odd-truth",
        "odd-chips",
    ],
)
def test_live_run_errors_of_its_settings(sender: None, case: Case) -> None:
    case.check()


def test_live_run_reads_the_form_data_file(sender: None, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form = tmp_path / "Nimbora_Roulette" / "form_data.txt"
    form.parent.mkdir()
    content = json.dumps({"Zorvex_dozen_bet": STATIC, "Zorvex_first_dozen_bet": "1", "Zorvex_second_dozen_bet": 3})

    run = live_case(static_settings(number=0))
    run_with_bad_form = live_case(static_settings(number=0), ValueError)

    def play(case: Case, text: str) -> None:
        form.write_text(text)
        case.step()
        assert form.read_text() == ""  # consumed

    assert_flat(lambda: play(run, content), 500)
    assert_flat(lambda: play(run_with_bad_form, '{"Zorvex_dozen_bet": "x", "Zorvex_first_dozen_bet": "one"}'), 500)


# The stand-in host's own table, records and live statistics window. Its outbox names every mail
# file anew, and the path machinery interns each new name for good: a growth of the host, not of
# the run. Here the mail is composed as always and kept in memory instead.
@pytest.fixture
def stand_in(live_host: Any, monkeypatch: pytest.MonkeyPatch) -> Any:  # noqa: F811 - the fixture
    kept: list[bytes] = []

    def deliver(msg: Any, smtp: Any, outbox: Any) -> str:
        kept[:] = [msg.as_bytes()]
        return "memory"

    monkeypatch.setattr(mailer, "deliver", deliver)
    return live_host


@pytest.mark.parametrize(
    ("casino", "number", "live_stats", "calls"),
    [
        ("Orvane_Demo", [STATIC, 1, 2], False, 300),
        ("Orvane_Demo", [FTW, "", ""], False, 200),
        ("Stake_us", [FTW, "", ""], False, 300),
        # A real Tk window per run: seconds each in the Windows interpreter under Wine.
        pytest.param("Orvane_Demo", [STATIC, 1, 2], True, 60, marks=pytest.mark.slow),
    ],
    ids=["static", "ftw", "stake-us", "live-stats"],
)
def test_live_run_on_the_stand_in_table(
    stand_in: Any, casino: str, number: list[Any], live_stats: bool, calls: int
) -> None:
    def run() -> None:
        table = stand_in.open(casino, "Leaks", wheel=scripted([30, 5, 14, 31, 6, 25]), bankroll=1000)
        casino_table.casino.spoken.clear()
        stand_in.play(table, 1, 1000, 10, 500, number, live_stats=live_stats)
        assert table.log

    assert_flat(run, calls)


def test_host_errors_on_the_stand_in_table(stand_in: Any) -> None:
    def run() -> None:
        stand_in.open("Orvane_Demo", "Leaks", wheel=scripted([30, 5]), bankroll=1000)
        with contextlib.suppress(ValueError):  # the host has no dozen 4 on its table
            stand_in.play(casino_table.casino.table("Orvane_Demo", "Leaks"), 1, 1000, 10, 500, [STATIC, 1, 4])

    assert_flat(run, 300)


def test_dozen_pair_choice_on_the_stand_in_table(stand_in: Any) -> None:
    stand_in.open("Orvane_Demo", "Leaks", wheel=scripted([]))
    table = casino_table.casino.table("Orvane_Demo", "Leaks")
    table.history[:] = [0, 0, 17, 17, 5, 30]
    assert_flat(lambda: Zorvex.FTW_Fathest_Dozens("Orvane_Demo", "Leaks"), 2000)


@cases(
    Case("ftw-binding", Zorvex.FTW_Fathest_Dozens, ("Casino",), raises=TypeError),
    Case("ftw-keyword", Zorvex.FTW_Fathest_Dozens, (), {"casino": "Casino", "tables": "T"}, raises=TypeError),
)
def test_dozen_pair_choice_binding(case: Case) -> None:
    case.check()


def test_dozen_pair_choice_on_a_scripted_host() -> None:
    host = FakeHost(results=[0, 17, 17, 5], budget=10**9)
    with host.install():
        assert_flat(lambda: (host.calls.clear(), Zorvex.FTW_Fathest_Dozens("Casino", "Table")), 2000)
        host.overrides["result_check"] = lambda c, t, i: RaisingCompare()
        Case(
            "odd-result", lambda: (host.calls.clear(), Zorvex.FTW_Fathest_Dozens("Casino", "Table")), raises=Raised
        ).check()
        host.overrides["time.sleep"] = lambda s: (_ for _ in ()).throw(Raised("sleep"))
        Case(
            "sleep-raises", lambda: (host.calls.clear(), Zorvex.FTW_Fathest_Dozens("Casino", "Table")), raises=Raised
        ).check()


# --- the installer ---------------------------------------------------------------------------

ANCHOR = "anchor line"
PAGE = f"<div>\n{ANCHOR}\nsecond\nthird\nfourth\n</div>\n"


@pytest.fixture(scope="module")
def installer(tmp_path_factory: pytest.TempPathFactory) -> types.ModuleType:
    return load_installer(tmp_path_factory.mktemp("no_interface"))


@pytest.mark.parametrize(
    ("name", "args", "where", "raises"),
    [
        ("add_code_after_line", ("\nNEW", ANCHOR), "file", None),
        ("add_code_after_two_lines", ("NEW\n", ANCHOR), "file", None),
        ("add_code_after_three_lines", ("NEW\n", ANCHOR), "file", None),
        ("add_code_after_line", ("NEW", "no such line"), "file", None),  # reported: not found
        ("add_code_after_two_lines", ("NEW", ANCHOR), "missing", None),  # reported: the error
        ("add_code_after_three_lines", ("NEW", "second"), "file", None),  # too few lines: reported
        ("add_code_after_line", ("\udc80", ANCHOR), "file", None),  # cannot be written: reported
        ("add_code_after_line", (None, ANCHOR), "file", None),
        ("add_code_after_two_lines", ("NEW", ANCHOR), "undecodable", None),
        ("add_code_after_line", ("NEW", ANCHOR), "folder", None),
        ("delete_blocks_from_html_file", (["<div"],), "file", None),
        ("delete_blocks_from_js_file", (["{"],), "file", None),
        ("delete_blocks_from_html_file", (["<div"],), "missing", FileNotFoundError),
        ("delete_blocks_from_js_file", ([None],), "file", TypeError),
        ("delete_blocks_from_js_file", (RaisingCompare(),), "file", Exception),
        ("delete_blocks_from_html_file", ([],), "undecodable", UnicodeDecodeError),
        ("add_code_after_line", ("NEW",), "file", TypeError),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_installer_functions(
    installer: types.ModuleType, tmp_path: Path, name: str, args: tuple[Any, ...], where: str, raises: Any
) -> None:
    path = tmp_path / "index.html"
    f = getattr(installer, name)

    def step() -> None:
        if where == "file":
            path.write_text(PAGE)
        elif where == "undecodable":
            path.write_bytes(UNDECODABLE + b"<div>\n")
        elif where == "folder":
            path.mkdir(exist_ok=True)
        Case(name, f, (str(path), *args), raises=raises).step()

    with quiet():
        assert_flat(step, 1000, held=args)
    assert sorted(p.name for p in tmp_path.iterdir()) == ([] if where == "missing" else ["index.html"])


class ReplaceRefused:
    """The module's `os` as Windows gives it while another process holds the target open."""

    def __getattr__(self, name: str) -> Any:
        return getattr(os, name)

    @staticmethod
    def replace(src: Any, dst: Any) -> None:
        raise PermissionError(13, "Permission denied")


@pytest.mark.parametrize(
    ("name", "args", "fail_in_place"),
    [
        ("add_code_after_line", ("\nNEW", ANCHOR), False),
        ("delete_blocks_from_html_file", (["<div"],), False),
        ("add_code_after_line", ("\nNEW", ANCHOR), True),  # written back, reported
    ],
)
def test_installer_writing_in_place(
    installer: types.ModuleType, tmp_path: Path, monkeypatch: pytest.MonkeyPatch, name: str, args: Any, fail_in_place
) -> None:
    path = tmp_path / "index.html"
    monkeypatch.setattr(installer, "os", ReplaceRefused())
    if fail_in_place:
        real_open, writes = open, itertools.count()

        def no_binary_writes(file: Any, mode: str = "r", *a: Any, **k: Any) -> Any:
            # The write into the target fails; the writing back of its original bytes does not.
            if mode == "wb" and next(writes) % 2 == 0:
                raise OSError(28, "No space left on device")
            return real_open(file, mode, *a, **k)

        monkeypatch.setattr(installer, "open", no_binary_writes, raising=False)

    def step() -> None:
        path.write_text(PAGE)
        getattr(installer, name)(str(path), *args)

    with quiet():
        assert_flat(step, 1000, held=args)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html"]


def test_installer_at_import(tmp_path: Path) -> None:
    web = Path(__file__).resolve().parent.parent / "host" / "web"
    html, js = (web / "index.html").read_bytes(), (web / "scripts.js").read_bytes()

    def install() -> None:
        (tmp_path / "index.html").write_bytes(html)
        (tmp_path / "scripts.js").write_bytes(js)
        load_installer(tmp_path)

    def install_without_files() -> None:
        for name in ("index.html", "scripts.js"):
            (tmp_path / name).unlink(missing_ok=True)
        load_installer(tmp_path)

    with quiet():
        # The count settles only after a thousand imports or so (the interpreter's own caches).
        assert_flat(install, 300, warm_up=1000)
        assert_flat(install_without_files, 300, warm_up=1000)

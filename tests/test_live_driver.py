"""The live run against a scripted host: every host call in order, the checks made before the run
touches the table, a bet that stays on the table until its result is read, host errors, the report
and the live statistics window."""

from __future__ import annotations

import datetime as _datetime
import functools
import itertools
import os
import threading
import types
from collections.abc import Iterable
from pathlib import Path
from typing import Any

import pytest

import Zorvex
from desk.twins import FTW, STATIC
from support.fake_host import FakeHost, static_settings
from support.live_model import model_strategy

SENDER = "reports@example.com"
REPORT_OPS = ("save_balance", "save_data", "send_email", "run")
WINDOW_OPS = ("LiveGraph", "update_graph", "keep_alive", "run")


def snapshot(value: Any) -> Any:
    """A value with its type, lists copied as they are at the moment of the call."""
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(snapshot(v) for v in value))
    if isinstance(value, dict):
        return ("dict", tuple((snapshot(k), snapshot(v)) for k, v in value.items()))
    return (type(value).__name__, value)


class Host(FakeHost):
    """The scripted host, recording each call with its arguments as they were when it was made."""

    def op(self, name: str, *args: Any, **kwargs: Any) -> Any:
        answer = super().op(name, *args, **kwargs)
        self.calls[-1] = (name, snapshot(self.calls[-1][1]))
        return answer

    def answers(self, name: str, script: Iterable[Any], then: Any = True) -> None:
        """`name` answers `script` in turn, then `then` for ever."""
        it = itertools.chain(script, itertools.repeat(then))
        self.overrides[name] = lambda *args: next(it)

    def args_of(self, name: str) -> list[Any]:
        return [args for n, args in self.calls if n == name]

    def plain_args(self, name: str) -> list[tuple[Any, ...]]:
        """The arguments of each call of `name`, without their types."""
        return [tuple(plain(a) for a in args[1]) for args in self.args_of(name)]


def plain(value: Any) -> Any:
    kind, inner = value
    if kind in ("list", "tuple"):
        return [plain(v) for v in inner]
    return inner


class FixedDate:
    """Stands in for `datetime.datetime`: `now()` is 5 March 2025."""

    @staticmethod
    def now() -> _datetime.datetime:
        return _datetime.datetime(2025, 3, 5, 21, 30)


@pytest.fixture(autouse=True)
def environment(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> Path:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", SENDER)
    monkeypatch.setenv("APPDATA", str(tmp_path))
    monkeypatch.setattr(Zorvex, "datetime", FixedDate)
    return tmp_path


def run_native(host: Host, **settings: Any) -> BaseException | None:
    with host.install():
        try:
            Zorvex.Zorvex_Strategy(**settings)
        except Exception as error:
            return error
    return None


def run_model(host: Host, **settings: Any) -> BaseException | None:
    with host.install():
        try:
            model_strategy(Zorvex, **settings)
        except Exception as error:
            return error
    return None


# Losing numbers for the pair 1 and 2, all different: none of them is ever covered twice.
LOSERS = [25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36]


def host_for(case: dict[str, Any]) -> Host:
    host = Host(results=case.get("results", [7]), budget=case.get("budget", 20_000))
    for name, script in case.get("scripts", {}).items():
        host.answers(name, *script)
    if "chips" in case:
        host.overrides["find_best_combination"] = case["chips"]
    if "max_bets" in case:
        host.overrides["max_bets"] = lambda c, t: case["max_bets"]
    return host


CASES: dict[str, dict[str, Any]] = {
    "static, a few spins": {"results": [7, 30, 14, 0, 25, 3, 3, 3], "settings": {"goal": 40}},
    "static, steps past 10 then wins": {
        "results": LOSERS[:11] + [34] + [5] * 14,
        "settings": {"base_unit": 0.1, "initial_balance": 100_000, "goal": 30, "max_loss": 100_000, "liveStats": False},
        "max_bets": [10**9] * 6,
    },
    "a win after step 9 that does not restart repeats without doubling": {
        "results": [*LOSERS[:9], 1, 25, 2, 2, 2, 2, 2, 2, 2, 2],
        "settings": {"initial_balance": 10**6, "goal": 10, "max_loss": 10**6},
        "max_bets": [10**9] * 6,
    },
    "follow the winner, Stake_us": {
        "results": [30, 1, 14, 0, 25, 3, 36, 13],
        "settings": {"casino": "Stake_us", "base_unit": 0.5, "number": [FTW, "", ""]},
    },
    "follow the winner, another casino": {
        "results": [30, 1, 14, 0, 25, 3, 36, 13, 2, 2, 2, 2, 2, 2, 2],
        "settings": {"base_unit": 2.5, "initial_balance": 5000, "goal": 50, "max_loss": 5000, "number": [FTW, "", ""]},
        "max_bets": [10**6] * 6,
    },
    "a host that says no and a table that is lit": {
        "results": [30, 7, 31, 8, 8, 8],
        "scripts": {
            "is_light": ([True, True, True], False),
            "can_I_bet": ([False, False, True, False, True, True, False, True], True),
            "bet_time_closed": ([False, False, True, False, True], True),
        },
        "settings": {"goal": 20},
    },
    # 999.75 + round(30 * 0.0125, 2) = 1000.13 reaches the goal; 999.75 + 0.375 would round to 1000.12.
    "a return that is not whole cents is rounded before it is added": {
        "results": [7, 7, 7],
        "settings": {"base_unit": 0.0125, "goal": 0.13},
    },
    "rounded money settings": {
        "results": [7, 30, 14, 1, 2, 3],
        "settings": {"base_unit": 0.3, "initial_balance": 1000.005, "goal": 10.004, "max_loss": 500.126},
    },
    "stopped by the dozen limit in money": {
        "results": LOSERS,
        "settings": {"base_unit": 2.5, "max_loss": 10**6, "initial_balance": 10**6},
        "max_bets": [0, 0, 0, 0, 0, 500],
    },
    "Stake_us past step 9: a longer pause before the double": {
        "results": LOSERS[:10] + [5] * 12,
        "settings": {"casino": "Stake_us", "initial_balance": 10**6, "goal": 10, "max_loss": 10**6, "liveStats": False},
        "max_bets": [10**9] * 6,
    },
    "the last stake the loss limit allows waits on the table for its result": {
        "results": [30, 7, 2],
        "scripts": {"bet_time_closed": ([False, False, True, False, False], True)},
        "settings": {"goal": 10, "max_loss": 66},
    },
    "chip mappings of several values, one with no chips": {
        "results": [*LOSERS[:8], 1, 2, 3],
        "chips": lambda c, t, cur, amount, v: {5.0: 0, 1.0: 2, 0.5: 1},
        "settings": {"initial_balance": 10**5, "max_loss": 10**5, "goal": 5},
        "max_bets": [10**9] * 6,
    },
    "lost": {"results": LOSERS, "settings": {"max_loss": 300}},
    "no bet: the goal is already reached": {"settings": {"goal": 0}},
    "limits as a tuple, money as floats": {
        "results": [7, 30, 14],
        "settings": {"base_unit": 1.5, "initial_balance": 900.5},
        "max_bets": (1.0, 2, 3, 4, 5, 999.5),
    },
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_every_host_call_is_the_one_the_rules_give(case: dict[str, Any]) -> None:
    settings = static_settings(**case["settings"])
    native, model = host_for(case), host_for(case)
    error = run_native(native, **settings)
    assert error is None
    assert run_model(model, **settings) is None
    assert native.calls == model.calls
    assert native.names()[-1] == ("run" if settings["liveStats"] else "send_email")


# --- one bet at a time -------------------------------------------------------------------------------


def placements(host: Host) -> int:
    """How many bets were laid: each begins with two clicks on the centre of the screen."""
    return len(host.args_of("click_at")) // 2


def test_a_bet_is_placed_once_and_paid_for_once_however_often_the_host_says_no() -> None:
    host = Host(results=[30, 7, 1])
    # Before each bet the table refuses twice; once it is laid the betting time stays open for
    # three looks, and then the table is not ready for the result twice more.
    host.answers("can_I_bet", [False, False, True, False, False, True] * 3)
    host.answers("bet_time_closed", [False, False, False, True, True, True] * 3)
    assert run_native(host, **static_settings(goal=10, liveStats=False)) is None
    assert len(host.args_of("result_check")) == 3
    assert placements(host) == 3
    # 30 loses 20; 7 wins 66 on a stake of 46 and restarts at 1000; 1 wins 30 on 20.
    assert host.plain_args("save_balance") == [([0, 1, 2, 4],), ([1000, 980, 1000, 1010],)]


def test_a_bet_on_the_table_is_settled_before_the_loss_limit_ends_the_run() -> None:
    # A loss limit of exactly one stake: once it is laid, the run may not lay another, but the
    # one on the table is still read and paid.
    host = Host(results=[7])
    host.answers("bet_time_closed", [False, False], True)
    assert run_native(host, **static_settings(goal=10, max_loss=20, liveStats=False)) is None
    assert len(host.args_of("result_check")) == 1
    assert host.plain_args("save_balance") == [([0, 2],), ([1000, 1010],)]
    assert host.plain_args("save_data")[0][0][7] == "Won"


def test_no_stake_is_taken_off_while_the_table_refuses_bets() -> None:
    host = Host(results=[7])
    host.answers("can_I_bet", [False] * 50)
    assert run_native(host, **static_settings(goal=10, liveStats=False)) is None
    assert host.plain_args("save_balance") == [([0, 2],), ([1000, 1010],)]


# --- the checks made before anything else ------------------------------------------------------------


@pytest.mark.parametrize(
    ("changes", "env", "error", "message"),
    [
        ({"base_unit": 0}, {}, ValueError, "base_unit must be greater than 0"),
        ({"base_unit": -1.5}, {}, ValueError, "greater than 0"),
        ({"base_unit": float("nan")}, {}, ValueError, "greater than 0"),
        ({"base_unit": 0.0002}, {}, ValueError, "rounds to 0.00, so a run could never end"),
        # The base unit is checked first, then the sender, then the folder of the form data.
        ({"base_unit": 0, "number": 0}, {"ZORVEX_FROM_ADDR": None, "APPDATA": None}, ValueError, "greater than 0"),
        ({"number": 0}, {"ZORVEX_FROM_ADDR": None, "APPDATA": None}, RuntimeError, "ZORVEX_FROM_ADDR"),
        ({}, {"ZORVEX_FROM_ADDR": ""}, RuntimeError, "ZORVEX_FROM_ADDR"),
        ({"number": 0}, {"APPDATA": None}, RuntimeError, "APPDATA"),
        ({"number": 0}, {"APPDATA": ""}, RuntimeError, "APPDATA"),
        # The static pair, wherever it came from, is two different dozens 1-3.
        ({"number": [STATIC, 1, 1]}, {}, ValueError, "two different dozens"),
        ({"number": [STATIC, 0, 2]}, {}, ValueError, "two different dozens"),
        ({"number": [STATIC, 1, 4]}, {}, ValueError, "two different dozens"),
        ({"number": [STATIC, "", 2]}, {}, ValueError, "got 0 and 2"),
        ({"number": ["anything else", "3", 3.0]}, {}, ValueError, "two different dozens"),
        ({"number": [STATIC, "x", 2]}, {}, ValueError, "invalid literal for int"),
        ({"number": [STATIC, None, 2]}, {}, TypeError, "int()"),
        ({"number": [STATIC, 2]}, {}, IndexError, ""),
        ({"number": 5}, {}, TypeError, "not subscriptable"),
    ],
)
def test_bad_settings_fail_before_the_table_is_touched(
    changes: dict[str, Any],
    env: dict[str, Any],
    error: type,
    message: str,
    monkeypatch: pytest.MonkeyPatch,
    environment: Path,
) -> None:
    for name, value in env.items():
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    monkeypatch.chdir(environment)
    host = Host()
    got = run_native(host, **static_settings(**changes))
    assert type(got) is error and message in str(got)
    assert host.calls == []
    assert not (environment / "Nimbora_Roulette").exists(), "no folder is made before the checks pass"


@pytest.mark.parametrize(
    ("number", "dozens"),
    [
        ([STATIC, "1", "3"], {1, 3}),  # as the form gives them: text becomes int
        ([STATIC, 2.9, True], {1, 2}),  # int(2.9) is 2, int(True) is 1
        (("other text", 3, 2), {2, 3}),
        ([FTW, "not a dozen", None], {1, 2}),  # left as passed: the pair is chosen before the bet
    ],
)
def test_the_pair_as_the_table_sees_it(number: Any, dozens: set[int]) -> None:
    host = Host(results=[7])
    assert run_native(host, **static_settings(casino="Stake_us", number=number, goal=1)) is None
    assert {args[2] for args in host.plain_args("click_on_twelve")} == dozens
    assert all(type(args[2]) is int for args in host.plain_args("click_on_twelve"))


# --- a covered number and the table's own controls ----------------------------------------------------


def test_a_number_lost_after_step_nine_is_not_covered() -> None:
    # Nine losses reach step 10; the ninth number (33) carries no chip from then on, so when it
    # comes up again it loses, and 25, covered at step 2, still wins.
    results = LOSERS[:9] + [33, 25] + [5] * 8
    host = Host(results=results)
    host.overrides["max_bets"] = lambda c, t: [10**9] * 6
    assert run_native(host, **static_settings(initial_balance=10**6, max_loss=10**6, goal=1, liveStats=False)) is None
    (b,) = host.plain_args("save_balance")[1]
    stake10, stake11 = 20480, 40960
    assert b[10] - b[9] == -stake10, "33 at step 10 is a loss"
    assert b[11] - b[10] == -stake11 + 36 * Zorvex.amount_per_straight_up_number(11), "25 at step 11 wins"
    assert {args[2] for args in host.plain_args("click_on_number")} == set(LOSERS[:8])


def test_stake_us_follow_the_winner_with_no_results_bets_dozens_one_and_two() -> None:
    host = Host(results=[7])
    assert run_native(host, **static_settings(casino="Stake_us", number=[FTW, "", ""], goal=1)) is None
    first = host.plain_args("click_on_twelve")[:20]
    assert {args[2] for args in first} == {1, 2}


@pytest.mark.parametrize(
    ("light", "calls"),
    [
        ([], []),
        ([True], ["mute", "speak_message", "time.sleep", "speak_message"]),
        ([True, True, True], ["mute", "speak_message", "time.sleep", "speak_message"]),
    ],
)
def test_the_wait_for_a_lit_table(light: list[bool], calls: list[str]) -> None:
    host = Host(results=[7])
    host.answers("is_light", light, False)
    assert run_native(host, **static_settings(goal=1, liveStats=False)) is None
    names = host.names()
    waited = names[names.index("max_bets") + 1 : names.index("can_I_bet")]
    assert [n for n in waited if n != "is_light"] == calls
    assert waited.count("is_light") == len(light) + 1
    if calls:
        assert host.args_of("time.sleep")[0] == ("tuple", (("int", 7),))


# --- errors of the host -------------------------------------------------------------------------------


class HostFailure(Exception):
    pass


@pytest.mark.parametrize(
    ("op", "at"),
    [
        ("max_bets", 0),
        ("is_light", 0),
        ("can_I_bet", 3),
        ("click_on_twelve", 5),
        ("click_at_repeat", 0),
        ("find_best_combination", 2),
        ("result_check", 2),
        ("time.sleep", 10),
        ("update_graph", 2),
        ("format_time", 0),
        ("save_balance", 1),
        ("save_data", 0),
        ("send_email", 0),
    ],
)
def test_a_host_error_ends_the_run_unchanged_and_nothing_is_reported_after_it(op: str, at: int) -> None:
    failure = HostFailure(op)
    host = Host(results=[30, 31, 7, 8, 9])
    count = itertools.count()
    default = host.defaults.get(op)

    def operation(*args: Any, **kwargs: Any) -> Any:
        if next(count) == at:
            raise failure
        return default(*args, **kwargs) if default else None

    host.overrides[op] = operation
    got = run_native(host, **static_settings(goal=20))
    assert got is failure
    names = host.names()
    after = names[len(names) - names[::-1].index(op) :]
    assert after == [], f"calls after the failing {op}: {after}"
    if op not in REPORT_OPS:
        assert not set(names) & set(REPORT_OPS)


# --- the report and the window --------------------------------------------------------------------------


def report_calls(host: Host) -> list[tuple[str, Any]]:
    return [(name, args) for name, args in host.calls if name in ("save_balance", "save_data", "send_email")]


@pytest.mark.parametrize("results", [[7, 30, 14, 0, 25, 3, 3, 3], LOSERS])
def test_live_stats_on_and_off_report_the_same(results: list[int]) -> None:
    on, off = Host(results=results), Host(results=results)
    assert run_native(on, **static_settings(liveStats=True, goal=40, max_loss=300)) is None
    assert run_native(off, **static_settings(liveStats=False, goal=40, max_loss=300)) is None
    assert report_calls(on) == report_calls(off)
    assert not set(off.names()) & set(WINDOW_OPS)
    window = [n for n in on.names() if n in WINDOW_OPS]
    assert window[:3] == ["LiveGraph", "update_graph", "keep_alive"] and window[-1] == "run"
    assert on.names()[-1] == "run"


class ChangingTruth:
    """A `liveStats` whose truth is `answers[k]` at its k-th test, the last answer after them."""

    def __init__(self, answers: list[bool]) -> None:
        self.answers = answers
        self.tests = 0

    def __bool__(self) -> bool:
        answer = self.answers[min(self.tests, len(self.answers) - 1)]
        self.tests += 1
        return answer


# Tests of liveStats in a run of three bets: the opening, one per bet, after the loop, the last call.
TRUTH_TESTS = 6


@pytest.mark.parametrize(
    "answers",
    [
        *([False] * k + [True] for k in range(1, TRUTH_TESTS)),  # false at the opening, true from a later use
        [True, False, True],
        [True, False],
    ],
)
def test_live_stats_that_changes_its_truth_meets_the_window_as_python_would(answers: list[bool]) -> None:
    # Off at the opening: the window was never made, and the first later use that is on raises
    # UnboundLocalError, as the window's variable was never assigned, before any further host call.
    results, settings = [30, 7, 7], {"goal": 10, "max_loss": 500}
    native, model = Host(results=results), Host(results=results)
    counted = ChangingTruth([False])
    assert run_native(Host(results=results), **static_settings(liveStats=counted, **settings)) is None
    assert counted.tests == TRUTH_TESTS
    error = run_native(native, **static_settings(liveStats=ChangingTruth(answers), **settings))
    expected = run_model(model, **static_settings(liveStats=ChangingTruth(answers), **settings))
    assert native.calls == model.calls
    assert (type(error), str(error)) == (type(expected), str(expected))
    if not answers[0]:
        assert isinstance(error, UnboundLocalError)
        assert str(error) == "cannot access local variable 'live_graph' where it is not associated with a value"
        assert not set(native.names()) & set(WINDOW_OPS)


@pytest.mark.parametrize(
    ("settings", "results", "max_bets", "outcome", "spins", "balances"),
    [
        ({"goal": 0}, [7], None, "Won", [1], [1000]),
        ({"goal": -5}, [7], None, "Won", [1], [1000]),
        ({"max_loss": 19.99}, [7], None, "Tied", [1], [1000]),
        ({}, [7], [0, 0, 0, 0, 0, 9.99], "Tied", [1], [1000]),
        ({"goal": 10}, [7], None, "Won", [0, 2], [1000, 1010]),
        # Stopped by the dozen limit in the middle of a progression...
        ({"max_loss": 10**4}, [30, 31, 32], [0, 0, 0, 0, 0, 44], "Table Limit", [0, 1, 2, 4], [1000, 980, 934, 838]),
        # ... with the balance back exactly where the run began.
        (
            {"max_loss": 10**4, "goal": 100},
            [1, 2, 30],
            [0, 0, 0, 0, 0, 10],
            "Tied",
            [0, 1, 2, 4],
            [1000, 1010, 1020, 1000],
        ),
        ({"max_loss": 66}, [30, 31, 32], None, "Lost", [0, 1, 3], [1000, 980, 934]),
    ],
)
def test_outcomes_and_graph_lists(
    settings: dict[str, Any], results: list[int], max_bets: Any, outcome: str, spins: list[int], balances: list[Any]
) -> None:
    host = Host(results=results)
    if max_bets is not None:
        host.overrides["max_bets"] = lambda c, t: max_bets
    assert run_native(host, **static_settings(**settings)) is None
    assert host.plain_args("save_balance") == [(spins,), (balances,)]
    row = host.plain_args("save_data")[0][0]
    assert row[7] == outcome


def test_the_record_row_and_the_mail() -> None:
    host = Host(results=[7])
    assert (
        run_native(host, **static_settings(base_unit=0.5, initial_balance=1000.004, goal=5.006, liveStats=False))
        is None
    )
    assert host.args_of("save_data") == [
        (
            "tuple",
            (
                (
                    "list",
                    (
                        ("str", "05/03/2025"),
                        ("str", "Casino"),
                        ("str", "Raise the Zorvex"),
                        ("float", 0.5),
                        ("float", 1000.0),
                        ("float", 5.01),
                        ("float", 1010.0),
                        ("str", "Won"),
                        ("str", "00:00:07"),
                    ),
                ),
            ),
        )
    ]
    mail = host.plain_args("send_email")
    assert mail == [
        (
            "Casino",
            "Table",
            "player@example.com",
            "Won",
            "USD",
            0.5,
            1000.0,
            1010.0,
            5.01,
            "00:00:07",
            "Raise the Zorvex",
            ["from_addr", SENDER],
        )
    ]


def test_the_run_time_is_whole_seconds_of_the_table_clock() -> None:
    host = Host(results=[7])
    host.now = 1_700_000_000.95
    host.answers("is_light", [True], False)
    assert run_native(host, **static_settings(goal=10, liveStats=False)) is None
    # 7 s of the lit table, 0.01 s between the centre clicks and 0.05 s after each of two chips.
    assert host.args_of("format_time") == [("tuple", (("int", 7),))]
    assert host.now == pytest.approx(1_700_000_000.95 + 7.11)


def test_form_data_sets_the_pair_and_is_consumed(environment: Path) -> None:
    folder = environment / "Nimbora_Roulette"
    folder.mkdir()
    (folder / "form_data.txt").write_text(
        '{"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "3", "Zorvex_second_dozen_bet": "2"}'
    )
    host = Host(results=[7])
    assert run_native(host, **static_settings(number=0, goal=1, liveStats=False)) is None
    assert (folder / "form_data.txt").read_bytes() == b""
    assert {args[2] for args in host.plain_args("click_on_twelve")} == {2, 3}
    assert "time.sleep" not in host.names()[: host.names().index("time.time")]


def test_the_run_waits_for_the_form_data_and_loses_nothing_written_meanwhile(
    environment: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The host writes its settings right after the run's first look found the file empty: the
    # run must not empty the file then, but pause and look again until it finds them.
    folder = environment / "Nimbora_Roulette"
    path = folder / "form_data.txt"
    folder.mkdir()
    path.touch()
    real_getsize = Zorvex.os.path.getsize
    looks: list[int] = []

    def getsize(p: Any) -> int:
        size = real_getsize(p)
        looks.append(size)
        if len(looks) == 1:
            path.write_text('{"Zorvex_dozen_bet": "Zorvex FTW + Fathest Dozen"}')
        return size

    os_proxy = types.SimpleNamespace(**{k: getattr(Zorvex.os, k) for k in ("getenv", "makedirs")})
    os_proxy.path = types.SimpleNamespace(join=Zorvex.os.path.join, getsize=getsize)
    monkeypatch.setattr(Zorvex, "os", os_proxy)
    host = Host(results=[7])
    assert run_native(host, **static_settings(number=0, goal=1, casino="Stake_us", liveStats=False)) is None
    assert looks[0] == 0 and looks[1] > 0 and len(looks) == 2
    assert host.names()[0] == "time.sleep" and host.args_of("time.sleep")[0] == ("tuple", (("float", 0.05),))
    assert path.read_bytes() == b""
    assert {args[2] for args in host.plain_args("click_on_twelve")} == {1, 2}


def test_the_run_keeps_looking_for_the_form_data_with_a_pause_between_looks(environment: Path) -> None:
    folder = environment / "Nimbora_Roulette"
    path = folder / "form_data.txt"
    folder.mkdir()
    path.touch()
    host = Host(results=[7])
    sleeps = itertools.count(1)

    def sleep(seconds: float) -> None:
        host.now += seconds
        if next(sleeps) == 40:  # the host writes the file after two seconds of waiting
            path.write_text('{"Zorvex_dozen_bet": "x", "Zorvex_first_dozen_bet": 1, "Zorvex_second_dozen_bet": ""}')

    host.overrides["time.sleep"] = sleep
    got = run_native(host, **static_settings(number=0, goal=1, liveStats=False))
    assert type(got) is ValueError and "got 1 and 0" in str(got)
    names = host.names()
    assert names == ["time.sleep"] * 40
    assert set(host.args_of("time.sleep")) == {("tuple", (("float", 0.05),))}
    assert path.read_bytes() == b"", "the settings were read, so they are consumed"


def test_a_missing_form_data_file_fails_at_the_size_query(environment: Path) -> None:
    host = Host()
    got = run_native(host, **static_settings(number=0))
    assert type(got) is FileNotFoundError
    assert got.filename == str(environment / "Nimbora_Roulette" / "form_data.txt")
    assert (environment / "Nimbora_Roulette").is_dir() and host.calls == []


def test_a_wait_on_native_host_answers_lets_the_host_thread_run() -> None:
    # The table stays lit until the host's own thread says otherwise. The host answers from C (a
    # dict lookup) and runs no bytecode, so only the run itself can hand that thread the GIL.
    lit: dict[str, int] = {}
    read_end, write_end = os.pipe()

    def host_thread() -> None:
        os.read(read_end, 1)  # woken when the run speaks its message
        lit["Casino"] = 0

    host = Host(results=[7])
    thread = threading.Thread(target=host_thread)
    try:
        with host.install():
            Zorvex.Orvane.is_light = lit.get  # is_light(casino, table): the table name until the thread's 0
            Zorvex.Orvane.speak_message = functools.partial(os.write, write_end, b"x")
            thread.start()
            Zorvex.Zorvex_Strategy(**static_settings(goal=1, liveStats=False))
        thread.join()
    finally:
        os.close(read_end)
        os.close(write_end)
    assert lit == {"Casino": 0}
    assert host.plain_args("save_data")[0][0][7] == "Won"

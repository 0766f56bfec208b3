"""Fuzz with the names the modules look up at call time replaced: `open`, `os`, `json`, `time`,
`datetime`, the host's modules and `Percentages.spin_wheel`, by stand-ins that raise, answer
hostile objects (comparisons, `__index__`, `__float__`, `__bool__` that raise or answer the wrong
type, lists that change while they are read) or fail midway through a file. Where a Python twin
of the same code is at hand, the module must do what it does: the same result or the same
exception, the same host calls, the same spins drawn. Everywhere: never a crash, never a
SystemError. Names looked up only at import (`round`, `len`, `__import__`) change nothing."""

from __future__ import annotations

import builtins
import contextlib
import json
import os
import tempfile
import types
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from desk.run_model import model_run
from desk.twins import FTW, STATIC
from support import live_model
from support.fake_host import FakeHost, OutOfBudget, patched, static_settings
from support.fuzz_support import FUZZ, IntSub, call, load_installer
from support.hostile_names import (
    answering,
    answers,
    build,
    build_json,
    build_open,
    build_os,
    openers,
    os_recipes,
    values,
)
from support.live_model import model_strategy
from support.wheels import ScriptDone

# The live run's refusals of its settings, in the module's words and the live model's shorter
# ones: only their type counts.
REFUSALS = ("base_unit ", "bad base unit", "ZORVEX_FROM_ADDR is not set", "no sender address", "APPDATA is not set")
REFUSALS += ("the static dozens must be",)


def outcome(run: Callable[[], Any]) -> tuple[Any, ...]:
    """What a call gave, comparable between the module and its twin; a SystemError fails."""
    value, exc = call(run)
    if exc is not None:
        if isinstance(exc, (RuntimeError, ValueError)) and str(exc).startswith(REFUSALS):
            return ("refused", type(exc))
        return ("raised", type(exc), str(exc))
    return ("returned", type(value), value if type(value) in (type(None), str, int, float, list, dict) else None)


# --- the form data file ------------------------------------------------------------------------

READ_TWIN = """
def read_data_from_file(file_path):
    if os.path.getsize(file_path) == 0:
        return None
    file = open(file_path, "r")
    try:
        return json.load(file)
    finally:
        file.close()
"""


@FUZZ
@given(
    content=st.sampled_from([b"", b"{}", b'{"Zorvex_dozen_bet": "x"}', b"[1, 2]", b"{", b"7"]),
    os_recipe=os_recipes(),
    open_recipe=openers(),
    json_recipe=st.one_of(st.none(), answers()),
)
def test_read_data_from_file(
    content: bytes, os_recipe: Any, open_recipe: Any, json_recipe: Any, tmp_path: Path
) -> None:
    path = tmp_path / "form_data.txt"

    def names() -> dict[str, Any]:
        path.write_bytes(content)
        return {"os": build_os(os_recipe), "open": build_open(open_recipe), "json": build_json(json_recipe)}

    twin_ns = names()
    exec(READ_TWIN, twin_ns)
    expected = outcome(lambda: twin_ns["read_data_from_file"](str(path)))
    with patched(Zorvex, **names()):
        got = outcome(lambda: Zorvex.read_data_from_file(str(path)))
    assert got == expected


# --- the installer -----------------------------------------------------------------------------

PAGE = "<div>\nanchor line\n{ one }\nsecond\nthird\n</div>\n"
EDITS = [
    ("add_code_after_line", ("NEW", "anchor")),
    ("add_code_after_two_lines", ("NEW\n", "anchor")),
    ("add_code_after_three_lines", ("NEW\n", "anchor")),
    ("delete_blocks_from_html_file", (["<div"],)),
    ("delete_blocks_from_js_file", (["{"],)),
]


@pytest.fixture(scope="module")
def installer(tmp_path_factory: pytest.TempPathFactory) -> types.ModuleType:
    return load_installer(tmp_path_factory.mktemp("no_interface"))


def printer(recipe: Any) -> Callable[..., Any]:
    return print if recipe is None else answering(recipe, lambda *a, **k: None)


@FUZZ
@given(
    edit=st.sampled_from(EDITS),
    os_recipe=os_recipes(),
    open_recipe=openers(),
    print_recipe=st.one_of(st.none(), answers()),
)
def test_installer_functions(
    installer: types.ModuleType,
    edit: tuple[str, tuple[Any, ...]],
    os_recipe: Any,
    open_recipe: Any,
    print_recipe: Any,
) -> None:
    name, args = edit
    # A replaced `os.close` that raises leaves the new file's descriptor open, and Windows then
    # refuses to remove the file (and its folder) until the process ends.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as scratch, contextlib.chdir(scratch):
        folder = Path(scratch)  # the working folder too: a stand-in `os.path.realpath` may answer a relative name
        edit_with(installer, name, args, folder, os_recipe, open_recipe, print_recipe)


def edit_with(
    installer: types.ModuleType,
    name: str,
    args: tuple[Any, ...],
    tmp_path: Path,
    os_recipe: Any,
    open_recipe: Any,
    print_recipe: Any,
) -> None:
    clean, target = tmp_path / "clean.html", tmp_path / "index.html"
    clean.write_text(PAGE)
    target.write_text(PAGE)
    with contextlib.redirect_stdout(None):
        getattr(installer, name)(str(clean), *args)
        with patched(installer, os=build_os(os_recipe), open=build_open(open_recipe), print=printer(print_recipe)):
            _, exc = call(getattr(installer, name), str(target), *args)
    if name.startswith("add_code") and print_recipe is None:
        assert exc is None, "an insert function reports its errors, it does not raise them"
    # The file is whole: as it was, or as the edit makes it (unless a stand-in file method answered
    # instead of reading or writing, which changes the edit itself).
    if open_recipe[0] in ("real", "raise") or (open_recipe[0] == "file" and open_recipe[3] is None):
        assert target.read_text() in (PAGE, clean.read_text())
    if not set(os_recipe) & {"remove", "replace", "close", "realpath", "fsdecode"}:
        assert sorted(p.name for p in tmp_path.iterdir()) == ["clean.html", "index.html"], "a temporary file stayed"


# --- the simulator -----------------------------------------------------------------------------


@FUZZ
@given(
    settings=st.sampled_from([(1, 1000, 30, 500), (0.5, 100.5, 10, 60), (2, 10**20, 40, 10**20), (1, 1000, 10, 80)]),
    script=st.lists(st.one_of(st.integers(0, 36), values()), min_size=1, max_size=12),
    swap=st.one_of(st.none(), st.integers(0, 6)),
)
def test_simulator_with_hostile_spins(settings: tuple[Any, ...], script: list[Any], swap: int | None) -> None:
    """The spins, and at the `swap`-th spin a new `Percentages` in the namespace (the run keeps
    the wheel it looked up at its first spin, as the same Python code would)."""

    def wheel() -> Callable[[], Any]:
        items = iter(script)
        drawn = [0]

        def spin_wheel() -> Any:
            if drawn[0] == swap:
                Zorvex.Percentages = types.SimpleNamespace(spin_wheel=None)
            drawn[0] += 1
            for item in items:
                return item if isinstance(item, int) else build(item)
            raise ScriptDone(drawn[0])

        return spin_wheel

    with patched(Zorvex, Percentages=None):  # the model's wheel swaps it too
        expected = outcome(lambda: model_run(*settings, wheel()))
    with patched(Zorvex, Percentages=types.SimpleNamespace(spin_wheel=wheel())):
        got = outcome(lambda: Zorvex.Zorvex_Simulator(*settings))
    assert got == expected


# --- the live run ------------------------------------------------------------------------------

HOST_OPS = ["max_bets", "result_check", "find_best_combination", "is_light", "can_I_bet", "bet_time_closed"]
HOST_OPS += ["format_time", "pyautogui.size", "time.time", "time.sleep", "LiveGraph", "save_data"]


@contextlib.contextmanager
def shadowed(ns: Any, attrs: dict[str, Any], open_: Any) -> Iterator[None]:
    with patched(ns, **attrs), patched(live_model, open=open_):
        yield


@FUZZ
@given(
    number=st.sampled_from([0, [STATIC, 1, 2], [FTW, "", ""]]),
    form=st.sampled_from([b'{"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "1"}', b"{}"]),
    host_faults=st.dictionaries(st.sampled_from(HOST_OPS), answers(), max_size=2),
    os_recipe=os_recipes(),
    open_recipe=openers(),
    json_recipe=st.one_of(st.none(), answers()),
    datetime_recipe=st.one_of(st.none(), answers()),
    results=st.lists(st.integers(0, 36), min_size=1, max_size=6),
    live_stats=st.booleans(),
)
def test_live_run(
    number: Any,
    form: bytes,
    host_faults: dict[str, Any],
    os_recipe: Any,
    open_recipe: Any,
    json_recipe: Any,
    datetime_recipe: Any,
    results: list[int],
    live_stats: bool,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setenv("APPDATA", str(tmp_path))
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "reports@example.com")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "Nimbora_Roulette").mkdir(exist_ok=True)
    form_file = tmp_path / "Nimbora_Roulette" / "form_data.txt"
    settings = static_settings(number=number, goal=20, max_loss=300, liveStats=live_stats)

    def play(run: Callable[..., None]) -> tuple[tuple[Any, ...], list[str]]:
        form_file.write_bytes(form)
        host = FakeHost(results=results, budget=300)
        for op, how in host_faults.items():
            host.overrides[op] = answering(how, host.defaults.get(op) or (lambda *a: None))
        names: dict[str, Any] = {"os": build_os(os_recipe), "json": build_json(json_recipe)}
        if datetime_recipe is not None:
            names["datetime"] = types.SimpleNamespace(now=answering(datetime_recipe, Zorvex.datetime.now))
        open_ = build_open(open_recipe)
        with host.install(), shadowed(Zorvex, {**names, "open": open_}, open_):
            result = outcome(lambda: run(**settings))
        return result, host.names()

    expected = play(lambda **s: model_strategy(Zorvex, **s))
    got = play(Zorvex.Zorvex_Strategy)
    if expected[0][:2] == ("raised", OutOfBudget) and got[0][:2] == ("raised", OverflowError):
        assert "chip count" in got[0][2]  # a count past int64, which Python would click for ever
    else:
        assert got == expected


# A chip count outside int64 from the host: below it Python lays no chip (an empty range); above
# it Python would click for ever, and the run refuses it with an OverflowError before its first
# click of that chip.
@pytest.mark.parametrize("count", [-(2**64), -(2**63) - 1, -1, 0, True, IntSub(2), 2**63, 2**64, 2**200])
def test_chip_counts_beyond_int64(count: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "reports@example.com")
    settings = static_settings(goal=20, max_loss=300)

    def play(run: Callable[..., None]) -> tuple[Any, list[str]]:
        host = FakeHost(results=[30, 31, 7, 7, 7], budget=2000)
        host.overrides["find_best_combination"] = lambda c, t, cur, amount, v: {amount: count}
        with host.install():
            return outcome(lambda: run(**settings)), host.names()

    got, calls = play(Zorvex.Zorvex_Strategy)
    expected, model_calls = play(lambda **s: model_strategy(Zorvex, **s))
    if count > 2**63 - 1:
        assert expected[:2] == ("raised", OutOfBudget)
        assert got[:2] == ("raised", OverflowError) and "chip count" in got[2]
        assert calls[-1] == "click_at_base_unit"
    else:
        assert (got, calls) == (expected, model_calls)


# --- names the modules bind at import only -----------------------------------------------------


def shadows() -> dict[str, Any]:
    def refuse(*args: Any, **kwargs: Any) -> Any:
        raise AssertionError("a shadowed built-in was called")

    return {"round": refuse, "len": refuse, "__import__": refuse, "int": refuse, "float": refuse}


def test_builtins_shadowed_in_the_namespace_change_nothing(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ZORVEX_FROM_ADDR", "reports@example.com")
    installer = load_installer(tmp_path)
    (tmp_path / "index.html").write_text(PAGE)

    def everything() -> list[Any]:
        host = FakeHost(results=[30, 7, 31, 5, 7], spins=[30, 7, 0, 25, 14, 2, 33])
        with host.install(), contextlib.redirect_stdout(None):
            out = [
                Zorvex.get_dozen(12.5),
                Zorvex.first_two_dozens([0, 30, 5]),
                Zorvex.bet_amount_per_step(70),
                Zorvex.profit_on_step(30, 1, 2, [30], 3),
                Zorvex.Zorvex_Simulator(0.1, 100.005, 2.675, 50),
                Zorvex.Zorvex_Strategy(**static_settings(base_unit=0.5, goal=7.5)),
                installer.add_code_after_line(str(tmp_path / "index.html"), "NEW", "anchor"),
                (tmp_path / "index.html").read_text(),
            ]
        (tmp_path / "index.html").write_text(PAGE)
        return [*out, host.calls]

    expected = everything()
    with patched(Zorvex, **shadows()), patched(installer, **shadows()):
        assert everything() == expected
    with patched(builtins, round=shadows()["round"]):  # not even the interpreter's own
        assert everything() == expected


def test_json_and_os_are_looked_up_at_each_call(tmp_path: Path) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text("{}")
    seen: list[str] = []

    def load(file: Any) -> Any:
        seen.append(file.read())
        return {"swapped": True}

    with patched(Zorvex, json=types.SimpleNamespace(load=load)):
        assert Zorvex.read_data_from_file(str(path)) == {"swapped": True}
    with patched(Zorvex, os=types.SimpleNamespace(path=types.SimpleNamespace(getsize=lambda p: 0))):
        assert Zorvex.read_data_from_file(str(path)) is None
    assert Zorvex.read_data_from_file(str(path)) == {} and seen == ["{}"]
    assert json.loads(path.read_text()) == {} and os.path.exists(path)


@pytest.mark.parametrize("closes", [True, False], ids=["open-closed-the-descriptor", "open-left-it"])
def test_a_failed_open_of_the_new_file_leaves_nothing(
    installer: types.ModuleType, tmp_path: Path, closes: bool
) -> None:
    """The built-in `open` of the new file fails, having closed its descriptor or not (a file
    object that took it over and then could not be finished closes it): the temporary file goes,
    and a descriptor number that another file has taken meanwhile is not closed."""
    target = tmp_path / "index.html"
    target.write_text(PAGE)
    other: list[Any] = []

    def failing_open(file: Any, *args: Any, **kwargs: Any) -> Any:
        if not isinstance(file, int):
            return open(file, *args, **kwargs)
        if closes:
            os.close(file)
            other.append(open(tmp_path / "other", "w"))
        raise MemoryError

    with patched(installer, open=failing_open), pytest.raises(MemoryError):
        installer.delete_blocks_from_html_file(str(target), ["<div"])
    assert target.read_text() == PAGE
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html", *(["other"] if closes else [])]
    for file in other:
        os.fstat(file.fileno())  # still open
        file.close()

"""Dozen classification, the selection functions over a spin history, and the form data file.

Each native function is held against a plain Python twin written from its definition: the same
values, the same types, the same exceptions with the same texts.
"""

from __future__ import annotations

import json
import os
import types
from collections.abc import Callable, Iterator
from decimal import Decimal
from fractions import Fraction
from pathlib import Path
from typing import Any, Self

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from desk import twins
from desk.twins import FTW
from support.case_ids import case_id
from support.platform_files import error_of


def outcome(func: Callable[[Any], Any], arg: Any) -> tuple[str, Any]:
    """What a call gives: its value with its type, or its exception type and text."""
    try:
        value = func(arg)
    except Exception as exc:
        return ("raises", (type(exc), str(exc)))
    return ("returns", (value, type(value)))


# --- get_dozen ---------------------------------------------------------------------------------------------


class Int(int):
    pass


class Real(float):
    pass


GET_DOZEN_CASES: list[tuple[Any, int]] = [
    (0, 0), (1, 1), (12, 1), (13, 2), (24, 2), (25, 3), (36, 3), (37, 0), (-1, 0), (7, 1), (30, 3),
    (2**63, 0), (-(2**63) - 1, 0), (2**200, 0), (-(2**200), 0), (2**63 - 1, 0), (-(2**63), 0),
    (0.0, 0), (-0.0, 0), (0.999, 0), (1.0, 1), (12.0, 1), (12.5, 0), (12.000000000000002, 0), (13.0, 2),
    (24.5, 0), (24.99, 0), (25.0, 3), (36.0, 3), (36.00000000000001, 0), (float("inf"), 0), (float("-inf"), 0),
    (float("nan"), 0), (1e300, 0),
    (True, 1), (False, 0),
    (Int(13), 2), (Real(12.5), 0), (Real(25.0), 3),
    (Fraction(25, 2), 0), (Fraction(13), 2), (Fraction(73, 2), 0),
    (Decimal("12.5"), 0), (Decimal("24"), 2), (Decimal("36.0000000000000000001"), 0),
    (np.int64(5), 1), (np.float64(12.5), 0), (np.float32(30.0), 3), (np.uint8(200), 0),
]  # fmt: skip


@pytest.mark.parametrize(("value", "dozen"), GET_DOZEN_CASES, ids=case_id)
def test_get_dozen_of_numbers(value: Any, dozen: int) -> None:
    got = Zorvex.get_dozen(value)
    assert type(got) is int
    assert got == dozen == twins.get_dozen(value)


@pytest.mark.parametrize(
    "value", ["x", "5", None, b"5", 3 + 0j, [5], (5,), object(), Decimal("sNaN"), Decimal("NaN")], ids=case_id
)
def test_get_dozen_of_non_numbers_raises_the_interpreters_error(value: Any) -> None:
    assert outcome(Zorvex.get_dozen, value) == outcome(twins.get_dozen, value)
    assert outcome(Zorvex.get_dozen, value)[0] == "raises"


def test_get_dozen_compares_like_the_chained_comparisons() -> None:
    """An object with its own comparisons sees the same calls, in the same order, as `1 <= x <= 12`."""

    class Spy:
        def __init__(self, log: list[str], answers: Iterator[bool]) -> None:
            self.log, self.answers = log, answers

        def __ge__(self, other: object) -> bool:
            self.log.append(f"ge {other}")
            return next(self.answers)

        def __le__(self, other: object) -> bool:
            self.log.append(f"le {other}")
            return next(self.answers)

    for answers in ([False, False, False], [True, False, True, True], [True, False, False, True, True, True]):
        native_log: list[str] = []
        python_log: list[str] = []
        native = Zorvex.get_dozen(Spy(native_log, iter(answers)))
        python = twins.get_dozen(Spy(python_log, iter(answers)))
        assert (native, native_log) == (python, python_log)


def test_get_dozen_uses_the_truth_of_rich_comparison_results() -> None:
    class Weird:
        def __ge__(self, other: object) -> object:
            return np.bool_(other == 13)

        def __le__(self, other: object) -> object:
            return [1]  # truthy

    assert Zorvex.get_dozen(Weird()) == twins.get_dozen(Weird()) == 2


# --- last_two_hit ------------------------------------------------------------------------------------------

LAST_TWO_CASES: list[tuple[Any, list[Any]]] = [
    ([3, 1, 1, 0, 2], [1, 2]), ([1, 2, 1], [2, 1]), ([2, 2, 0], [2]), ([0, 0], []), ([], []), ([0, 0, 0], []),
    ([5, 5, 5], [5]), ([1, 3, 0, 3, 0], [1, 3]), ([1, 2, 3], [2, 3]), ([3, 0, 3, 0, 3], [3]),
    ([2, 1, 2, 1], [2, 1]), ((1, 2, 2), [1, 2]), (range(5), [3, 4]), ([0.0, 2.5, -0.0], [2.5]),
    ([1, 1.0, True], [1]), (["a", "b", "b"], ["a", "b"]), ("abca", ["c", "a"]), ({1: 0, 2: 0, 3: 0}, [2, 3]),
]  # fmt: skip


@pytest.mark.parametrize(("lst", "expected"), LAST_TWO_CASES, ids=case_id)
def test_last_two_hit(lst: Any, expected: list[Any]) -> None:
    got = Zorvex.last_two_hit(lst)
    assert got == expected == twins.last_two_hit(lst)
    assert [type(v) for v in got] == [type(v) for v in twins.last_two_hit(lst)]


def test_last_two_hit_returns_the_elements_themselves_in_a_new_list() -> None:
    a, b = Fraction(7, 2), Fraction(9, 2)
    lst = [a, 0, b]
    got = Zorvex.last_two_hit(lst)
    assert got is not lst and type(got) is list
    assert got[0] is a and got[1] is b
    assert lst == [a, 0, b]


def test_last_two_hit_stops_once_two_are_held() -> None:
    """Once two values are held, the next nonzero element ends the visit: what lies before it is never read."""

    class Poison:
        def __eq__(self, other: object) -> bool:
            raise AssertionError("visited")

        __hash__ = object.__hash__

    assert Zorvex.last_two_hit([Poison(), 5, 1, 2]) == [1, 2]
    # The zero test comes before the stop, so the element right after the two is still compared.
    with pytest.raises(AssertionError):
        Zorvex.last_two_hit([Poison(), 2, 1, 1])


@pytest.mark.parametrize("lst", [None, 5, iter([1, 2]), (x for x in [1]), {1, 2}], ids=case_id)
def test_last_two_hit_of_a_non_sequence_raises_the_interpreters_error(lst: Any) -> None:
    native = outcome(Zorvex.last_two_hit, lst)
    assert native[0] == "raises"
    assert native == outcome(twins.last_two_hit, lst)


# --- first_two_dozens, farthest_dozen, winning_dozen -------------------------------------------------------

SELECTION_CASES: list[tuple[Any, list[int], int, int]] = [
    # results (newest first), first_two_dozens, farthest_dozen, winning_dozen
    ([], [1, 3], 2, 1),
    ([0, 0], [1, 3], 2, 1),
    ([5, 7, 30], [1, 3], 2, 1),
    ([30, 0, 5], [3, 1], 2, 3),
    ([20, 17], [2, 1], 3, 2),
    ([0, 26, 14], [3, 2], 1, 3),
    ([5], [1, 2], 3, 1),
    ([20, 0, 24], [2, 1], 3, 2),
    ([36, 25, 0], [3, 1], 2, 3),
    ([13, 1, 25], [2, 1], 3, 2),
    ([1, 13, 25], [1, 2], 3, 1),
    ([0, 37, -4, 12.5, 100, 24], [2, 1], 3, 2),
    ([12.5, 30.0, True], [3, 1], 2, 3),
    ((x for x in [14, 0, 3]), [2, 1], 3, 2),
    ((25, 1), [3, 1], 2, 3),
    (range(20, 40), [2, 3], 1, 2),
    ({7: "a", 33: "b"}, [1, 3], 2, 1),
]


@pytest.mark.parametrize(("results", "pair", "farthest", "winning"), SELECTION_CASES, ids=case_id)
def test_selection(results: Any, pair: list[int], farthest: int, winning: int) -> None:
    materialised = list(results) if isinstance(results, types.GeneratorType) else results
    got = (
        Zorvex.first_two_dozens(iter(materialised)),
        Zorvex.farthest_dozen(iter(materialised)),
        Zorvex.winning_dozen(iter(materialised)),
    )
    assert got == (pair, farthest, winning)
    assert got == (
        twins.first_two_dozens(materialised),
        twins.farthest_dozen(materialised),
        twins.winning_dozen(materialised),
    )
    assert type(got[0]) is list and all(type(v) is int for v in got[0])
    assert type(got[1]) is int and type(got[2]) is int
    # A sequence, not just an iterator, gives the same.
    assert Zorvex.first_two_dozens(materialised) == pair


def test_first_two_dozens_returns_a_new_list_each_time() -> None:
    first, second = Zorvex.first_two_dozens([]), Zorvex.first_two_dozens([])
    first.append(9)
    assert second == [1, 3]


def test_selection_stops_reading_once_two_dozens_are_found() -> None:
    # The text after two dozens is never classified, so it raises nothing ...
    for func in (Zorvex.first_two_dozens, Zorvex.farthest_dozen, Zorvex.winning_dozen):
        func([1, 13, "x"])
    consumed = iter([1, 0, 13, 25, 30])
    assert Zorvex.first_two_dozens(consumed) == [1, 2]
    assert list(consumed) == [25, 30]


@pytest.mark.parametrize("results", [[1, 1, "x"], ["x"], [0, None], [b"1"], None, 5, [3 + 0j]], ids=case_id)
@pytest.mark.parametrize(
    ("native", "python"),
    [
        (Zorvex.first_two_dozens, twins.first_two_dozens),
        (Zorvex.farthest_dozen, twins.farthest_dozen),
        (Zorvex.winning_dozen, twins.winning_dozen),
    ],
    ids=["first_two_dozens", "farthest_dozen", "winning_dozen"],
)
def test_selection_passes_classification_errors_on(
    results: Any, native: Callable[[Any], Any], python: Callable[[Any], Any]
) -> None:
    got = outcome(native, results)
    assert got[0] == "raises"
    assert got == outcome(python, results)


spins = st.lists(
    st.one_of(st.integers(-3, 40), st.floats(allow_nan=True), st.booleans(), st.fractions(-1, 40)), max_size=12
)


@given(spins)
def test_selection_matches_its_definition_on_any_history(results: list[Any]) -> None:
    assert [Zorvex.get_dozen(r) for r in results] == [twins.get_dozen(r) for r in results]
    assert Zorvex.first_two_dozens(results) == twins.first_two_dozens(results)
    assert Zorvex.farthest_dozen(results) == twins.farthest_dozen(results)
    assert Zorvex.winning_dozen(results) == twins.winning_dozen(results)
    dozens = [twins.get_dozen(r) for r in results]
    assert Zorvex.last_two_hit(dozens) == twins.last_two_hit(dozens)
    assert Zorvex.last_two_hit(results) == twins.last_two_hit(results)


# --- read_data_from_file -----------------------------------------------------------------------------------


def py_read_data_from_file(file_path: Any) -> Any:
    if os.path.getsize(file_path) == 0:
        return None
    with open(file_path) as file:
        return json.load(file)


@pytest.mark.parametrize(
    "content",
    [
        "",
        "{}",
        '{"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "1"}',
        '{"a": [1, 2.5, null, true], "b": {"c": "\\u00e9"}, "big": 123456789012345678901234567890}',
        "[1, 2]",
        "3",
        '"text"',
        "null",
        "  {}\n",
    ],
    ids=case_id,
)
def test_read_data_from_file(tmp_path: Path, content: str) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    expected = json.loads(content) if content else None
    got = Zorvex.read_data_from_file(str(path))
    assert got == expected == py_read_data_from_file(str(path))
    assert type(got) is type(expected)
    assert Zorvex.read_data_from_file(path) == expected  # a path object works as for os and open


@pytest.mark.parametrize("content", [" ", "\n", " \t\r\n ", "{", "{'a': 1}", "{} {}", "nope", "\ufeff{}"], ids=case_id)
def test_read_data_from_file_of_non_json_raises_the_parse_error(tmp_path: Path, content: str) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text(content, encoding="utf-8")
    native = outcome(Zorvex.read_data_from_file, str(path))
    assert native[0] == "raises"
    # The parse error; for the byte-order mark, whatever the default encoding makes of its bytes
    # (UnicodeDecodeError where they do not decode, as under cp932).
    expected = error_of(lambda: json.loads(path.read_text()))
    assert isinstance(expected, json.JSONDecodeError | UnicodeDecodeError)
    assert native[1][0] is type(expected)
    assert native == outcome(py_read_data_from_file, str(path))


class Spies:
    """Replaces `os`, `open` and `json` in the module namespace and records the calls made on them."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch) -> None:
        self.calls: list[tuple[Any, ...]] = []
        self.files: list[Any] = []

        def getsize(path: Any) -> int:
            self.calls.append(("getsize", path))
            return os.path.getsize(path)

        def open_(path: Any, *args: Any, **kwargs: Any) -> Any:
            self.calls.append(("open", path, *args, *kwargs.items()))
            file = open(path, *args, **kwargs)
            self.files.append(file)
            return file

        def load(file: Any, *args: Any, **kwargs: Any) -> Any:
            self.calls.append(("load", file, *args, *kwargs.items()))
            return json.load(file)

        monkeypatch.setattr(Zorvex, "os", types.SimpleNamespace(path=types.SimpleNamespace(getsize=getsize)))
        monkeypatch.setattr(Zorvex, "open", open_, raising=False)
        monkeypatch.setattr(Zorvex, "json", types.SimpleNamespace(load=load))


@pytest.fixture
def spies(monkeypatch: pytest.MonkeyPatch) -> Spies:
    return Spies(monkeypatch)


def test_read_data_from_file_calls_getsize_open_and_load_from_the_namespace(tmp_path: Path, spies: Spies) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text('{"k": 1}')
    assert Zorvex.read_data_from_file(str(path)) == {"k": 1}
    assert spies.calls == [("getsize", str(path)), ("open", str(path), "r"), ("load", spies.files[0])]
    assert spies.files[0].closed


def test_read_data_from_file_of_an_empty_file_never_opens_it(tmp_path: Path, spies: Spies) -> None:
    path = tmp_path / "form_data.txt"
    path.touch()
    assert Zorvex.read_data_from_file(str(path)) is None
    assert spies.calls == [("getsize", str(path))]


def test_read_data_from_file_of_a_missing_file_fails_at_the_size_query(tmp_path: Path, spies: Spies) -> None:
    path = str(tmp_path / "absent.txt")
    with pytest.raises(FileNotFoundError) as info:
        Zorvex.read_data_from_file(path)
    assert info.value.filename == path
    assert spies.calls == [("getsize", path)]


def test_read_data_from_file_closes_the_file_when_parsing_fails(tmp_path: Path, spies: Spies) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text("   ")
    with pytest.raises(json.JSONDecodeError):
        Zorvex.read_data_from_file(str(path))
    assert [c[0] for c in spies.calls] == ["getsize", "open", "load"]
    assert spies.files[0].closed


def test_read_data_from_file_keeps_the_parse_error_when_closing_fails_too(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    class BadClose:
        def close(self) -> None:
            raise OSError("close failed")

        def __enter__(self) -> Self:
            return self

        def __exit__(self, *exc: object) -> None:
            self.close()

    def load(file: Any) -> Any:
        raise ValueError("bad content")

    path = tmp_path / "form_data.txt"
    path.write_text("x")
    monkeypatch.setattr(Zorvex, "open", lambda *a: BadClose(), raising=False)
    monkeypatch.setattr(Zorvex, "json", types.SimpleNamespace(load=load))
    with pytest.raises(OSError, match="close failed") as info:
        Zorvex.read_data_from_file(str(path))
    assert isinstance(info.value.__context__, ValueError)


def test_read_data_from_file_compares_the_size_with_zero(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Zorvex, "os", types.SimpleNamespace(path=types.SimpleNamespace(getsize=lambda p: 0.0)))
    assert Zorvex.read_data_from_file(str(tmp_path / "never opened")) is None


@pytest.mark.parametrize("path", [None, 5.5, b"\0", "\0"], ids=case_id)
def test_read_data_from_file_of_a_bad_path_raises_the_interpreters_error(path: Any) -> None:
    native = outcome(Zorvex.read_data_from_file, path)
    assert native[0] == "raises"
    assert native == outcome(py_read_data_from_file, path)


def test_read_data_from_file_of_a_directory_fails_at_open(tmp_path: Path) -> None:
    assert outcome(Zorvex.read_data_from_file, str(tmp_path)) == outcome(py_read_data_from_file, str(tmp_path))


# --- process_data ------------------------------------------------------------------------------------------


class Text(str):
    pass


PROCESS_CASES: list[tuple[dict[str, Any], tuple[Any, Any, Any]]] = [
    ({}, (None, None, None)),
    ({"Zorvex_dozen_bet": FTW, "Zorvex_first_dozen_bet": 1, "Zorvex_second_dozen_bet": 2}, (FTW, "", "")),
    ({"Zorvex_dozen_bet": FTW}, (FTW, "", "")),
    ({"Zorvex_dozen_bet": Text(FTW), "Zorvex_first_dozen_bet": 3}, (FTW, "", "")),
    (
        {"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "1", "Zorvex_second_dozen_bet": "3"},
        ("Zorvex Static Dozen", "1", "3"),
    ),
    ({"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": 2}, ("Zorvex Static Dozen", 2, None)),
    ({"Zorvex_dozen_bet": FTW.lower(), "Zorvex_second_dozen_bet": ""}, (FTW.lower(), None, "")),
    ({"Zorvex_dozen_bet": FTW + " ", "Zorvex_first_dozen_bet": 1.0}, (FTW + " ", 1.0, None)),
    ({"Zorvex_dozen_bet": 42, "Zorvex_first_dozen_bet": [1], "other": "x"}, (42, [1], None)),
    ({"Zorvex_first_dozen_bet": "2", "Zorvex_second_dozen_bet": "3"}, (None, "2", "3")),
]


@pytest.mark.parametrize(("data", "expected"), PROCESS_CASES, ids=case_id)
def test_process_data(data: dict[str, Any], expected: tuple[Any, Any, Any]) -> None:
    got = Zorvex.process_data(data)
    assert type(got) is tuple
    assert got == expected == twins.process_data(data)
    assert [type(v) for v in got] == [type(v) for v in twins.process_data(data)]
    # Nothing is converted: the values are the file's own objects.
    for value, key in zip(got, ["Zorvex_dozen_bet", "Zorvex_first_dozen_bet", "Zorvex_second_dozen_bet"], strict=True):
        if key in data and value != "":
            assert value is data[key]


def test_process_data_of_any_object_with_get() -> None:
    class Form:
        def __init__(self) -> None:
            self.asked: list[str] = []

        def get(self, key: str) -> str:
            self.asked.append(key)
            return f"<{key}>"

    native, python = Form(), Form()
    assert Zorvex.process_data(native) == twins.process_data(python)
    assert native.asked == python.asked


@pytest.mark.parametrize("data", [None, [1], "text", 5, object()], ids=case_id)
def test_process_data_of_a_non_object_raises_attribute_error(data: Any) -> None:
    native = outcome(Zorvex.process_data, data)
    assert native[0] == "raises" and native[1][0] is AttributeError
    assert native == outcome(twins.process_data, data)


def test_process_data_of_the_file_as_written_by_the_host(tmp_path: Path) -> None:
    path = tmp_path / "form_data.txt"
    path.write_text(json.dumps({"Zorvex_dozen_bet": "Zorvex Static Dozen", "Zorvex_first_dozen_bet": "1",
                                "Zorvex_second_dozen_bet": 3, "casino": "x"}))  # fmt: skip
    assert Zorvex.process_data(Zorvex.read_data_from_file(str(path))) == ("Zorvex Static Dozen", "1", 3)
    path.write_text("{}")
    assert Zorvex.process_data(Zorvex.read_data_from_file(str(path))) == (None, None, None)

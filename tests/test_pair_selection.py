"""The follow-the-winner pair: read the table's latest results until two dozens have come up."""

from __future__ import annotations

import types
from typing import Any

import pytest

import casino_table
import Zorvex
from conftest import FakeClock


class TableResults:
    """Stands in for `Orvane`: `result_check` answers from a list, newest first, and logs each call."""

    def __init__(self, results: list[Any], clock: FakeClock) -> None:
        self.results = results
        self.clock = clock
        self.calls: list[tuple[Any, ...]] = []

    def result_check(self, *args: Any, **kwargs: Any) -> Any:
        assert not kwargs
        self.calls.append(args)
        assert len(self.clock.sleeps) == len(self.calls)  # the pause comes before each read
        return self.results[args[2] - 1]


# results newest first, the pair, the results read
CASES = {
    "two dozens at once": ([17, 5, 30], [2, 3], 2),
    "zero between the same dozen": ([30, 28, 0, 34, 9, 20], [3, 2], 5),
    "zero first": ([0, 14, 15, 26, 1], [2, 1], 4),
    "thirteen of dozen 2": ([13 + i % 12 for i in range(14)], [2, 1], 13),
    "thirteen of dozen 1": ([5] * 14, [1, 2], 13),
    "thirteen of dozen 3": ([36] * 14, [3, 1], 13),
    "thirteen zeros": ([0] * 14, [1, 3], 13),
    "twelve zeros, then 8": ([0] * 12 + [8, 30], [1, 2], 13),
    "fourteenth result never read": ([0] * 13 + [30], [1, 3], 13),
    "floats and results outside the wheel count as no dozen": ([12.5, 40, -3, 12.0, 24.0], [1, 3], 5),
}


@pytest.mark.parametrize(("results", "pair", "reads"), CASES.values(), ids=CASES.keys())
def test_pair_from_the_latest_results(
    clock: FakeClock, monkeypatch: pytest.MonkeyPatch, results: list[Any], pair: list[int], reads: int
) -> None:
    host = TableResults(results, clock)
    monkeypatch.setattr(Zorvex, "Orvane", host)
    chosen = Zorvex.FTW_Fathest_Dozens("Casino", "Table 1")
    assert chosen == pair and type(chosen) is list
    assert host.calls == [("Casino", "Table 1", i) for i in range(1, reads + 1)]
    assert all(type(call[2]) is int for call in host.calls)
    assert clock.sleeps == [0.5] * reads


def test_stand_in_table_history_is_read_newest_first(clock: FakeClock) -> None:
    table = casino_table.casino.table("Casino", "Table 1")
    table.history = [30, 28, 0, 34, 9]
    assert Zorvex.FTW_Fathest_Dozens("Casino", "Table 1") == [3, 2]
    assert table.history == [30, 28, 0, 34, 9]  # reading shows past spins, it throws none


def test_error_from_the_host_reaches_the_caller_unchanged(clock: FakeClock, monkeypatch: pytest.MonkeyPatch) -> None:
    jam = ConnectionError("table closed")
    reads = 0

    def result_check(casino: Any, table: Any, i: int) -> int:
        nonlocal reads
        reads += 1
        if i == 3:
            raise jam
        return 0

    monkeypatch.setattr(Zorvex, "Orvane", types.SimpleNamespace(result_check=result_check))
    with pytest.raises(ConnectionError) as raised:
        Zorvex.FTW_Fathest_Dozens("Casino", "Table 1")
    assert raised.value is jam
    assert reads == 3


def test_result_that_cannot_be_compared_is_a_type_error(clock: FakeClock, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Zorvex, "Orvane", TableResults([0, "17"], clock))
    with pytest.raises(TypeError, match="<="):
        Zorvex.FTW_Fathest_Dozens("Casino", "Table 1")


def test_time_and_host_are_looked_up_at_each_call(clock: FakeClock, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Zorvex, "Orvane", TableResults([17, 5], clock))
    assert Zorvex.FTW_Fathest_Dozens("Casino", "Table 1") == [2, 3]
    other = FakeClock()
    monkeypatch.setattr(Zorvex, "time", other.as_module())
    monkeypatch.setattr(Zorvex, "Orvane", TableResults([30, 1], other))
    assert Zorvex.FTW_Fathest_Dozens("Casino", "Table 1") == [3, 2]
    assert clock.sleeps == [0.5, 0.5] and other.sleeps == [0.5, 0.5]

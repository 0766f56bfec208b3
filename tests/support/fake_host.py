"""A scripted host for the fuzz, leak and fault tests: every host operation `Zorvex` calls, each
recorded, each replaceable, and all of them together on a budget so that no run can go on forever.

`FakeHost.install()` puts its modules into the `Zorvex` namespace (`Orvane`, `Percentages`,
`Live_Graph`, `pyautogui`, `time`) and gives the old ones back when the block ends.
"""

from __future__ import annotations

import contextlib
import itertools
import types
from collections.abc import Callable, Iterator
from typing import Any

import Zorvex
from support.fuzz_support import Raised


class OutOfBudget(Exception):
    """The host has answered as many calls as the test allowed."""


ORVANE_OPS = (
    "max_bets",
    "is_light",
    "can_I_bet",
    "bet_time_closed",
    "mute",
    "speak_message",
    "result_check",
    "click_at",
    "click_at_repeat",
    "click_at_double",
    "find_best_combination",
    "click_at_base_unit",
    "click_on_twelve",
    "click_on_number",
    "format_time",
    "save_balance",
    "save_data",
    "send_email",
    "get_base_units",
)
# Every host call of a live run, by the name it is recorded under.
LIVE_OPS = (
    *(op for op in ORVANE_OPS if op != "get_base_units"),
    "time.time",
    "time.sleep",
    "pyautogui.size",
    "LiveGraph",
    "update_graph",
    "keep_alive",
    "run",
)


class FakeGraph:
    def __init__(self, host: FakeHost, *args: Any) -> None:
        self.host = host
        self.args = args

    def update_graph(self, *args: Any) -> Any:
        return self.host.op("update_graph", *args)

    def keep_alive(self) -> Any:
        return self.host.op("keep_alive")

    def run(self) -> Any:
        return self.host.op("run")


class FakeHost:
    def __init__(self, results: list[Any] | None = None, spins: list[Any] | None = None, budget: int = 5000) -> None:
        self.calls: list[tuple[str, tuple[Any, ...]]] = []
        self.budget = budget
        self.now = 1_700_000_000.0
        self._results = itertools.cycle(results or [7])
        self._spins = itertools.cycle(spins or [7, 30, 14, 0, 25])
        # name -> function(*args) replacing the default answer of that operation
        self.overrides: dict[str, Callable[..., Any]] = {}
        self.defaults: dict[str, Callable[..., Any]] = {
            "max_bets": lambda c, t: [1000] * 6,
            "is_light": lambda c, t: False,
            "can_I_bet": lambda c, t: True,
            "bet_time_closed": lambda c, t: True,
            "result_check": lambda c, t, i: next(self._results),
            "find_best_combination": lambda c, t, cur, amount, v: {amount: 1},
            "format_time": lambda s: "00:00:07",
            "get_base_units": lambda c, t, cur: [0.1, 0.5, 1.0],
            "time.time": lambda: self.now,
            "time.sleep": self._sleep,
            "pyautogui.size": lambda: (1920, 1080),
            "spin_wheel": lambda: next(self._spins),
            "LiveGraph": lambda *a: FakeGraph(self, *a),
        }

    def _sleep(self, seconds: Any) -> None:
        self.now += seconds

    def op(self, name: str, *args: Any, **kwargs: Any) -> Any:
        if len(self.calls) >= self.budget:
            raise OutOfBudget(name)
        self.calls.append((name, args + tuple(kwargs.items())))
        f = self.overrides.get(name) or self.defaults.get(name)
        return f(*args, **kwargs) if f is not None else None

    def names(self) -> list[str]:
        return [name for name, _ in self.calls]

    # --- the modules ----------------------------------------------------------------------------

    def _operation(self, name: str) -> Callable[..., Any]:
        def operation(*args: Any, **kwargs: Any) -> Any:
            return self.op(name, *args, **kwargs)

        operation.__name__ = name
        return operation

    def modules(self) -> dict[str, Any]:
        orvane = types.ModuleType("Orvane")
        for name in ORVANE_OPS:
            setattr(orvane, name, self._operation(name))
        return {
            "Orvane": orvane,
            "Percentages": types.SimpleNamespace(spin_wheel=self._operation("spin_wheel")),
            "Live_Graph": types.SimpleNamespace(LiveGraph=self._operation("LiveGraph")),
            "pyautogui": types.SimpleNamespace(size=self._operation("pyautogui.size")),
            "time": types.SimpleNamespace(time=self._operation("time.time"), sleep=self._operation("time.sleep")),
        }

    @contextlib.contextmanager
    def install(self, module: Any = Zorvex) -> Iterator[FakeHost]:
        with patched(module, **self.modules()):
            yield self


_MISSING = object()


@contextlib.contextmanager
def patched(target: Any, **attrs: Any) -> Iterator[None]:
    """Sets attributes for the block and restores them (or removes them) afterwards."""
    saved = {name: getattr(target, name, _MISSING) for name in attrs}
    try:
        for name, value in attrs.items():
            setattr(target, name, value)
        yield
    finally:
        for name, value in saved.items():
            if value is _MISSING:
                with contextlib.suppress(AttributeError):
                    delattr(target, name)
            else:
                setattr(target, name, value)


def raising(exc: BaseException) -> Callable[..., Any]:
    def operation(*args: Any, **kwargs: Any) -> Any:
        raise exc

    return operation


def static_settings(**overrides: Any) -> dict[str, Any]:
    """The eleven settings of a short live run in the static-dozens mode (dozens 1 and 2)."""
    settings: dict[str, Any] = {
        "casino": "Casino",
        "table": "Table",
        "currency": "USD",
        "base_unit": 1,
        "initial_balance": 1000,
        "goal": 10,
        "max_loss": 500,
        "number": ["Zorvex Static Dozen", 1, 2],
        "to_addr": "player@example.com",
        "version": 1,
        "liveStats": True,
    }
    settings.update(overrides)
    return settings


__all__ = ["LIVE_OPS", "ORVANE_OPS", "FakeHost", "OutOfBudget", "Raised", "patched", "raising", "static_settings"]

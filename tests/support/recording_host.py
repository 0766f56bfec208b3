"""A host whose operations only record their call and hand back a scripted answer.

The scripted host of `fake_host.py` runs ordinary Python on every call (`tuple(kwargs.items())`,
iterators, dictionary look-ups), and some of that notices an exception that the module left set
by mistake and raises it as if it were its own, so a missing error check looks like a correct
one. Here an operation is a few plain bytecodes (append to a list, index a list) that never ask
whether an exception is set: a call made with one pending reaches the interpreter's own check of
the call's result, a SystemError, and the call is on the record.
"""

from __future__ import annotations

import types
from collections.abc import Callable, Sequence
from typing import Any

from support.fake_host import ORVANE_OPS, patched

# What each operation answers by default: a table that takes bets, closes at once and hits 7.
DEFAULTS: dict[str, Sequence[Any]] = {
    "max_bets": ([1000] * 6,),
    "is_light": (False,),
    "can_I_bet": (True,),
    "bet_time_closed": (True,),
    "result_check": (7,),
    "find_best_combination": ({1: 1},),
    "format_time": ("00:00:07",),
    "get_base_units": ([1],),
    "time.time": (1_700_000_000.0,),
    "pyautogui.size": ((1920, 1080),),
}


class RecordingHost:
    def __init__(self, **answers: Sequence[Any]) -> None:
        """`answers[name]`: what the i-th call of that operation answers; the last item for ever."""
        self.calls: list[tuple[str, tuple[Any, ...]]] = []
        self.answers = {**DEFAULTS, **answers}

    def operation(self, name: str) -> Callable[..., Any]:
        calls = self.calls
        script = list(self.answers.get(name, (None,)))
        last = len(script) - 1
        seen = [0]

        def operation(*args: Any) -> Any:
            calls.append((name, args))
            i = seen[0]
            seen[0] = i + 1
            return script[i if i < last else last]

        operation.__name__ = name
        return operation

    def modules(self) -> dict[str, Any]:
        op = self.operation
        graph = types.SimpleNamespace(update_graph=op("update_graph"), keep_alive=op("keep_alive"), run=op("run"))
        self.answers["LiveGraph"] = (graph,)
        make_graph = op("LiveGraph")
        return {
            "Orvane": types.SimpleNamespace(**{name: op(name) for name in ORVANE_OPS}),
            "Percentages": types.SimpleNamespace(spin_wheel=op("result_check")),
            "Live_Graph": types.SimpleNamespace(LiveGraph=make_graph),
            "pyautogui": types.SimpleNamespace(size=op("pyautogui.size")),
            "time": types.SimpleNamespace(time=op("time.time"), sleep=op("time.sleep")),
        }

    def install(self, module: Any) -> Any:
        return patched(module, **self.modules())

    def names(self) -> list[str]:
        return [name for name, _ in self.calls]

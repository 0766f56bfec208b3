"""The module's contract as the host sees it: its namespace, documentation texts, argument binding and imports.

The oracle throughout is the interpreter itself: the same imports written as Python source, the same
signatures written as `def`, and a built-in METH_O function for the one-argument functions.
"""

from __future__ import annotations

import json
import math
import os
import subprocess
import sys
import textwrap
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import Zorvex

HOST_DIR = Path(__file__).resolve().parent.parent / "host"

# The module's imports as the same Python source would write them, in their order.
IMPORT_SOURCE = """\
import Orvane
import time
from datetime import datetime
import Nimbora_Roulette
import os
import Percentages
import tkinter as tk
from tkinter import messagebox
import imageio.v3 as iio
import math
import pyautogui
import json
from pynput.mouse import Button, Controller, Listener
from PIL import Image, ImageTk
import numpy as np
import Live_Graph
import re
import math
from decimal import Decimal
from collections import Counter
import threading
import random
"""

IMPORTED_NAMES = [
    "Orvane", "time", "datetime", "Nimbora_Roulette", "os", "Percentages", "tk", "messagebox", "iio", "math",
    "pyautogui", "json", "Button", "Controller", "Listener", "Image", "ImageTk", "np", "Live_Graph", "re",
    "Decimal", "Counter", "threading", "random",
]  # fmt: skip

# name -> parameters; one parameter means METH_O-style binding.
FUNCTIONS: dict[str, tuple[str, ...]] = {
    "read_data_from_file": ("file_path",),
    "process_data": ("data",),
    "get_dozen": ("result",),
    "last_two_hit": ("lst",),
    "first_two_dozens": ("results",),
    "farthest_dozen": ("results",),
    "winning_dozen": ("results",),
    "FTW_Fathest_Dozens": ("casino", "table"),
    "get_number_straight_ups": ("step",),
    "amount_per_dozen": ("step",),
    "amount_per_straight_up_number": ("step",),
    "bet_amount_per_step": ("step",),
    "profit_on_step": ("result", "first_dozen", "second_dozen", "winning_straight_ups", "step"),
    "Zorvex_Strategy": (
        "casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr",
        "version", "liveStats",
    ),
    "Zorvex_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Zorvex_Percentage": ("base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"),
    "Zorvex_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"),
}  # fmt: skip

SINGLE = [name for name, params in FUNCTIONS.items() if len(params) == 1]
MULTI = [name for name, params in FUNCTIONS.items() if len(params) > 1]

FIRST_TWO_DOZENS_DOC = (
    "\n"
    "    Returns exactly two dozens:\n"
    "      - If results contain \u22652 distinct nonzero dozens, returns the first two in order seen.\n"
    "      - If all nonzero results map to the same dozen, returns [that_dozen, one_other_dozen].\n"
    "      - If there are no nonzero dozens in results, returns [1, 3] by default.\n"
    "    "
)


def public_names(namespace: dict[str, object]) -> list[str]:
    return [k for k in namespace if not (k.startswith("__") and k.endswith("__"))]


# --- namespace ---------------------------------------------------------------------------------------------


# Taken at collection, before any test has had a chance to remove and restore a name (which moves
# it to the end of the namespace).
NAMES_AT_IMPORT = public_names(vars(Zorvex))


def test_namespace_holds_the_imports_in_order_then_the_functions() -> None:
    assert NAMES_AT_IMPORT == IMPORTED_NAMES + list(FUNCTIONS)


def test_imported_names_are_what_the_import_statements_bind() -> None:
    oracle: dict[str, object] = {}
    exec(IMPORT_SOURCE, oracle)
    assert public_names(oracle) == IMPORTED_NAMES
    for name in IMPORTED_NAMES:
        assert getattr(Zorvex, name) is oracle[name], name


def test_module_keeps_no_variables_of_its_own() -> None:
    dunders = [k for k in vars(Zorvex) if k.startswith("__")]
    assert set(dunders) <= {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
    assert Zorvex.__doc__ is None


# --- documentation texts -----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_doc_is_none_except_first_two_dozens(name: str) -> None:
    func = getattr(Zorvex, name)
    expected = FIRST_TWO_DOZENS_DOC if name == "first_two_dozens" else None
    assert func.__doc__ == expected
    # No signature line may be taken out of the text either.
    assert func.__text_signature__ is None
    assert func.__name__ == name


# --- argument binding: one-parameter functions -------------------------------------------------------------


def builtin_message(call: Callable[[], object], name: str) -> str:
    """The interpreter's wording for a one-argument built-in of a module (`math.sqrt`), renamed to `name`."""
    with pytest.raises(TypeError) as info:
        call()
    return str(info.value).replace("math.sqrt()", f"Zorvex.{name}()")


SINGLE_BAD_CALLS: list[tuple[str, Callable[[Callable[..., object]], object]]] = [
    ("none", lambda f: f()),
    ("two", lambda f: f(1, 2)),
    ("three", lambda f: f(1, 2, 3)),
    ("by keyword", lambda f: f(x=1)),
    ("positional and keyword", lambda f: f(1, x=1)),
    ("positional and unknown keyword", lambda f: f(1, y=2)),
]


@pytest.mark.parametrize("name", SINGLE)
@pytest.mark.parametrize(("label", "call"), SINGLE_BAD_CALLS, ids=[c[0] for c in SINGLE_BAD_CALLS])
def test_single_parameter_functions_take_exactly_one_positional(
    name: str, label: str, call: Callable[[Callable[..., object]], object]
) -> None:
    func = getattr(Zorvex, name)
    expected = builtin_message(lambda: call(math.sqrt), name)
    with pytest.raises(TypeError) as info:
        call(func)
    assert str(info.value) == expected


@pytest.mark.parametrize("name", SINGLE)
def test_single_parameter_functions_reject_their_own_parameter_name_as_keyword(name: str) -> None:
    (param,) = FUNCTIONS[name]
    with pytest.raises(TypeError, match=rf"^Zorvex\.{name}\(\) takes no keyword arguments$"):
        getattr(Zorvex, name)(**{param: 1})


# --- argument binding: several parameters ------------------------------------------------------------------


def python_twin(name: str, params: tuple[str, ...]) -> Callable[..., object]:
    """A plain `def` with the same name and parameters: the interpreter's binding is the oracle."""
    namespace: dict[str, object] = {}
    exec(f"def {name}({', '.join(params)}):\n    return None\n", namespace)
    return namespace[name]  # type: ignore[return-value]


def bad_calls(params: tuple[str, ...]) -> list[tuple[tuple[object, ...], dict[str, object]]]:
    n = len(params)
    calls: list[tuple[tuple[object, ...], dict[str, object]]] = [
        ((), {}),
        ((0,) * (n - 1), {}),
        ((0,) * (n + 1), {}),
        ((0,) * (n + 3), {}),
        ((), dict.fromkeys(params[1:], 0)),
        ((), dict.fromkeys(params[:-1], 0)),
        ((), dict.fromkeys(params[1:-1], 0)),
        ((0,), dict.fromkeys(params, 0)),
        ((0,) * n, {params[-1]: 0}),
        ((0,) * n, {"nope": 0}),
        ((0,) * (n + 1), {"nope": 0}),
        ((0,) * (n + 1), {params[0]: 0}),
        ((0,) * (n - 1), {params[0]: 0}),
        ((), {**dict.fromkeys(params, 0), "nope": 0}),
        ((), {"nope": 0, "other": 1}),
        ((0,), {params[0].upper(): 0}),
        ((0,) * (n - 1), {params[-1] + "\x00": 0}),
        ((0,) * (n - 1), {params[-1] + "\x00\xe9": 0}),
        ((0,) * (n - 1), {params[-1] + "\u20ac": 0}),
    ]
    for i in range(n):
        calls.append(((), {p: 0 for j, p in enumerate(params) if j != i}))
        calls.append(((0,) * i, dict.fromkeys(params[i + 1 :], 0)))
    return calls


@pytest.mark.parametrize("name", MULTI)
def test_multi_parameter_functions_bind_like_a_def(name: str) -> None:
    params = FUNCTIONS[name]
    func = getattr(Zorvex, name)
    twin = python_twin(name, params)
    for args, kwargs in bad_calls(params):
        with pytest.raises(TypeError) as expected:
            twin(*args, **kwargs)
        with pytest.raises(TypeError) as actual:
            func(*args, **kwargs)
        assert str(actual.value) == str(expected.value), (args, kwargs)


def test_profit_on_step_takes_each_parameter_by_position_or_keyword() -> None:
    values = {"result": 14, "first_dozen": 1, "second_dozen": 3, "winning_straight_ups": [14], "step": 4}
    expected = 288
    assert Zorvex.profit_on_step(*values.values()) == expected
    assert Zorvex.profit_on_step(**values) == expected
    assert Zorvex.profit_on_step(**dict(reversed(values.items()))) == expected
    for split in range(1, 5):
        positional = list(values.values())[:split]
        keywords = dict(list(values.items())[split:])
        assert Zorvex.profit_on_step(*positional, **keywords) == expected


def test_keyword_names_may_be_any_equal_string() -> None:
    class Name(str):
        pass

    kwargs = {Name("result"): 0, "first_dozen": 1, "second_dozen": 2, "winning_straight_ups": [0], "step": 3}
    assert Zorvex.profit_on_step(**kwargs) == 144


# --- a failing dependency ----------------------------------------------------------------------------------

BLOCKED_MODULES = [
    "Orvane", "time", "datetime", "Nimbora_Roulette", "os", "Percentages", "tkinter", "tkinter.messagebox",
    "imageio", "imageio.v3", "math", "pyautogui", "json", "pynput", "pynput.mouse", "PIL", "PIL.Image",
    "PIL.ImageTk", "numpy", "Live_Graph", "re", "decimal", "collections", "threading", "random",
]  # fmt: skip

HOST_MODULES = ["Orvane", "Nimbora_Roulette", "Percentages", "Live_Graph"]

# Runs in a fresh interpreter: blocks one module with a meta-path finder, then imports either the
# module under test or the same imports written in Python, and reports what came out.
BLOCKED_IMPORT_SCRIPT = textwrap.dedent(
    """
    import json, sys, types

    blocked, variant, source = sys.argv[1], sys.argv[2], sys.argv[3]

    class Blocker:
        def find_spec(self, name, path=None, target=None):
            if name == blocked:
                raise ModuleNotFoundError(f"No module named {name!r} (blocked)", name=name)
            return None

    for loaded in [m for m in sys.modules if m == blocked or m.startswith(blocked + ".")]:
        del sys.modules[loaded]
    sys.meta_path.insert(0, Blocker())
    try:
        if variant == "native":
            import Zorvex
        else:
            exec(source, vars(types.ModuleType("twin")))
    except BaseException as exc:
        outcome = {
            "type": type(exc).__name__,
            "is_import_error": isinstance(exc, ImportError),
            "message": str(exc),
            "name": getattr(exc, "name", None),
            "path": getattr(exc, "path", None),
            "zorvex_loaded": "Zorvex" in sys.modules,
            "host": sorted(m for m in sys.modules if m in {host}),
        }
    else:
        outcome = {"type": None}
    print(json.dumps(outcome))
    """
).replace("{host}", repr(set(HOST_MODULES)))


def run_blocked(blocked: str, variant: str) -> dict[str, object]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), env.get("PYTHONPATH", "")]))
    env.pop("LD_PRELOAD", None)
    proc = subprocess.run(
        [sys.executable, "-c", BLOCKED_IMPORT_SCRIPT, blocked, variant, IMPORT_SOURCE],
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def blocked_outcomes() -> dict[tuple[str, str], dict[str, object]]:
    jobs = [(blocked, variant) for blocked in BLOCKED_MODULES for variant in ("native", "python")]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda job: run_blocked(*job), jobs)
        return dict(zip(jobs, results, strict=True))


@pytest.mark.parametrize("blocked", BLOCKED_MODULES)
def test_import_fails_like_the_same_imports_in_python(
    blocked: str, blocked_outcomes: dict[tuple[str, str], dict[str, object]]
) -> None:
    native = blocked_outcomes[(blocked, "native")]
    python = blocked_outcomes[(blocked, "python")]
    assert native["is_import_error"] is True, native
    assert native["zorvex_loaded"] is False
    # Same exception, same text, same attributes, and stopped at the same row: no host module
    # further down the table was imported.
    assert {k: v for k, v in native.items() if k != "zorvex_loaded"} == {
        k: v for k, v in python.items() if k != "zorvex_loaded"
    }


def test_import_succeeds_in_a_fresh_interpreter_and_opens_nothing() -> None:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), env.get("PYTHONPATH", "")]))
    env.pop("LD_PRELOAD", None)
    script = (
        "import threading, Zorvex, json; "
        "print(json.dumps([threading.active_count(), [k for k in vars(Zorvex) if not k.startswith('__')]]))"
    )
    proc = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120, check=False
    )
    assert proc.returncode == 0, proc.stderr
    threads, names = json.loads(proc.stdout)
    assert threads == 1
    assert names == IMPORTED_NAMES + list(FUNCTIONS)

"""Shared by the fuzz, leak and fault tests: hostile values, the call contract, pending functions.

The call contract of every published function: it returns, or it raises an ordinary exception of
the interpreter. A SystemError ("error return without exception set" and friends) means a C-API
contract was broken; a crash ends the whole run (under the sanitizer build, any memory error does).
"""

from __future__ import annotations

import importlib.util
import math
import os
import sys
import types
from collections.abc import Callable, Iterator
from decimal import Decimal
from fractions import Fraction
from typing import Any

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

# Example counts per fuzzed function. "sanitize" is picked by scripts/sanitize.sh: a memory error that
# passes unnoticed in the normal build shows there, so it gets the most examples that the whole test
# command can afford (about four minutes on two cores); "thorough" is for a long run by hand.
settings.register_profile(
    "default",
    max_examples=300,
    derandomize=True,
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture, HealthCheck.filter_too_much],
)
settings.register_profile("sanitize", settings.get_profile("default"), max_examples=1000)
settings.register_profile("thorough", settings.get_profile("default"), max_examples=5000, derandomize=False)
FUZZ = settings.get_profile(os.environ.get("ZORVEX_FUZZ_PROFILE", "default"))
EXAMPLES = FUZZ.max_examples


# ---------------------------------------------------------------------------------------------
# The call contract.


class Raised(Exception):
    """Raised on purpose by a hostile object or host operation."""


def call(f: Callable[..., Any], *args: Any, **kwargs: Any) -> tuple[Any, BaseException | None]:
    """Calls `f` and returns (result, None) or (None, exception); fails on a broken contract."""
    try:
        return f(*args, **kwargs), None
    except SystemError as exc:  # also covers subclasses
        raise AssertionError(f"{getattr(f, '__name__', f)} broke the C-API contract: {exc!r}") from exc
    except Exception as exc:  # an ordinary interpreter exception is a valid outcome
        assert exc.__traceback__ is not None
        return None, exc


# ---------------------------------------------------------------------------------------------
# Hostile values.


class Odd:
    """A truth value that cannot be tested."""

    def __bool__(self) -> bool:
        raise Raised("__bool__")


def _raise(name: str) -> Callable[..., Any]:
    def method(self: Any, *args: Any) -> Any:
        raise Raised(name)

    method.__name__ = name
    return method


def _const(value: Any) -> Callable[..., Any]:
    def method(self: Any, *args: Any) -> Any:
        return value

    return method


_COMPARISONS = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__")


def hostile_class(base: type, behaviour: str) -> type:
    """A subclass of `base` whose comparisons, __index__, __round__, __contains__, __bool__,
    __hash__ and iteration behave as `behaviour` says."""
    ns: dict[str, Any] = {}
    if behaviour == "raise":
        for name in (*_COMPARISONS, "__index__", "__round__", "__contains__", "__bool__", "__iter__", "__len__"):
            ns[name] = _raise(name)
        ns["__hash__"] = object.__hash__ if base is object else base.__hash__
    elif behaviour == "odd-truth":  # comparisons return something whose truth test raises
        for name in _COMPARISONS:
            ns[name] = _const(Odd())
        ns["__contains__"] = _const(Odd())
        ns["__hash__"] = object.__hash__ if base is object else base.__hash__
    elif behaviour == "not-implemented":
        for name in _COMPARISONS:
            ns[name] = _const(NotImplemented)
        ns["__hash__"] = object.__hash__ if base is object else base.__hash__
    elif behaviour == "always-true":
        for name in _COMPARISONS:
            ns[name] = _const(True)
        ns["__contains__"] = _const(True)
        ns["__hash__"] = _const(7)
    elif behaviour == "wrong-types":  # protocol methods that return the wrong type
        ns["__index__"] = _const(2.5)
        ns["__round__"] = _const("two")
        ns["__bool__"] = _const(2)
        ns["__len__"] = _const(-1)
        ns["__hash__"] = object.__hash__ if base is object else base.__hash__
    else:
        raise ValueError(behaviour)
    return type(f"{behaviour}-{base.__name__}", (base,), ns)


_BEHAVIOURS = ("raise", "odd-truth", "not-implemented", "always-true", "wrong-types")
_BASES = (object, int, float, str, list)


def _hostile_instance(base: type, behaviour: str, seed: int) -> Any:
    cls = hostile_class(base, behaviour)
    if base is int:
        return cls(seed % 40)
    if base is float:
        return cls(seed % 40 + 0.5)
    if base is str:
        return cls("Zorvex FTW + Fathest Dozen")
    if base is list:
        return cls([seed % 37, 0])
    return cls()


class IntSub(int):
    pass


class FloatSub(float):
    pass


class ShrinkingList(list):
    """A list that loses its items while it is searched or walked."""

    def __iter__(self) -> Iterator[Any]:
        for item in list.__iter__(list(self)):
            self.clear()
            yield item

    def __contains__(self, item: object) -> bool:
        self.clear()
        return list.__contains__(self, item)


class Mutator:
    """An item whose comparisons empty (or grow) the list that holds it."""

    def __init__(self, owner: list[Any], grow: bool) -> None:
        self.owner = owner
        self.grow = grow

    def _touch(self) -> None:
        if self.grow:
            self.owner.extend(range(5))
        else:
            self.owner.clear()

    def __eq__(self, other: object) -> bool:
        self._touch()
        return False

    __ne__ = __eq__  # type: ignore[assignment]

    def __le__(self, other: object) -> bool:
        self._touch()
        return False

    __lt__ = __gt__ = __ge__ = __le__  # type: ignore[assignment]
    __hash__ = object.__hash__


class BrokenIterable:
    """Yields a few items, then raises."""

    def __init__(self, items: list[Any]) -> None:
        self.items = items

    def __iter__(self) -> Iterator[Any]:
        yield from self.items
        raise Raised("__next__")

    def __reversed__(self) -> Iterator[Any]:
        yield from reversed(self.items)
        raise Raised("__next__")


def _mutating_list(seed: int) -> list[Any]:
    owner: list[Any] = [seed % 37, 5, 17]
    owner.insert(1, Mutator(owner, grow=seed % 2 == 0))
    return owner


FLOATS = st.sampled_from([math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, -1e308, 5e-324, 12.5, 24.0, 2.675])
HUGE_INTS = st.sampled_from([2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 2**200, -(2**200), 10**30])


def numbers() -> st.SearchStrategy[Any]:
    """Ordinary and extreme numbers of every numeric type the interpreter has."""
    return st.one_of(
        st.integers(-40, 40),
        st.integers(),
        HUGE_INTS,
        FLOATS,
        st.floats(allow_nan=True, allow_infinity=True),
        st.booleans(),
        st.integers(-40, 40).map(IntSub),
        st.floats(-40, 40).map(FloatSub),
        st.sampled_from([Decimal("12"), Decimal("NaN"), Decimal("sNaN"), Fraction(25, 2), 3 + 0j]),
    )


def hostile() -> st.SearchStrategy[Any]:
    """Objects whose protocol methods raise, return odd values, or the wrong type."""
    return st.builds(_hostile_instance, st.sampled_from(_BASES), st.sampled_from(_BEHAVIOURS), st.integers(0, 1000))


def junk() -> st.SearchStrategy[Any]:
    """Values of the wrong type altogether."""
    return st.sampled_from([None, "", "12", b"\xff", (), {}, set(), object(), print, Odd(), ..., type])


def anything() -> st.SearchStrategy[Any]:
    return st.one_of(numbers(), hostile(), junk())


def sequences() -> st.SearchStrategy[Any]:
    """Spin histories and collections: plain, hostile, mutated while searched, broken."""
    items = st.one_of(st.integers(0, 36), st.integers(0, 36), anything())
    return st.one_of(
        st.lists(st.integers(0, 36), max_size=20),
        st.lists(items, max_size=8),
        st.lists(items, max_size=8).map(tuple),
        st.lists(st.integers(0, 36), max_size=8).map(ShrinkingList),
        st.integers(0, 1000).map(_mutating_list),
        st.lists(st.integers(0, 36), max_size=5).map(BrokenIterable),
        st.lists(st.integers(0, 36), max_size=5).map(lambda xs: iter(xs)),
        st.lists(st.integers(0, 36), max_size=5).map(lambda xs: dict.fromkeys(xs)),
        st.lists(st.integers(0, 36), max_size=5).map(frozenset),
        st.just(range(37)),
        st.just("0123"),
        anything(),
    )


# ---------------------------------------------------------------------------------------------
# Argument binding: the same call made on a Python function of the same signature tells what the
# interpreter would raise before any body runs.


def python_twin(name: str, params: tuple[str, ...]) -> Callable[..., None]:
    ns: dict[str, Any] = {}
    exec(f"def {name}({', '.join(params)}):\n    pass\n", ns)
    return ns[name]


BOGUS_KEYWORDS = ("x", "Step", "casino ", "self", "file_path", "liveStats", "step")


def bindings(params: tuple[str, ...]) -> st.SearchStrategy[tuple[tuple[Any, ...], dict[str, Any]]]:
    """Positional counts from 0 to len+2 and keyword sets with valid, repeated and unknown names."""
    values = st.one_of(st.integers(0, 36), st.none(), st.text(max_size=3))
    names = st.sampled_from(params + BOGUS_KEYWORDS)
    return st.tuples(
        st.lists(values, max_size=len(params) + 2).map(tuple),
        st.dictionaries(names, values, max_size=len(params) + 1),
    )


def interpreter_binding_error(twin: Callable[..., None], args: tuple[Any, ...], kwargs: dict[str, Any]) -> str | None:
    try:
        twin(*args, **kwargs)
    except TypeError as exc:
        return str(exc)
    return None


def load_installer(folder: Any, **globals_: Any) -> types.ModuleType:
    """A fresh instance of the installer, run against `folder` (as a frozen bundle would be);
    `globals_` are put in its namespace before it runs, as names its code then finds there."""
    spec = importlib.util.find_spec("Add_strategy_Zorvex")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    vars(module).update(globals_)
    saved = getattr(sys, "_MEIPASS", None)
    sys._MEIPASS = str(folder)  # type: ignore[attr-defined]
    try:
        spec.loader.exec_module(module)
    finally:
        if saved is None:
            del sys._MEIPASS  # type: ignore[attr-defined]
        else:
            sys._MEIPASS = saved  # type: ignore[attr-defined]
    return module


def in_sanitizer_run() -> bool:
    return bool(os.environ.get("ZORVEX_SANITIZER_PRELOAD")) or sys.getallocatedblocks() == 0

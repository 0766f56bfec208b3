"""Hostile stand-ins for the names the modules look up at call time (`open`, `os`, `json`,
`time`, the host's modules): each built afresh from a recipe, so that the module and a Python
twin of the same code can each be given an object in the same state.

A recipe is a plain tuple drawn by Hypothesis; `build(recipe)` makes the object. The objects
raise, answer the wrong type, or change while they are read, now or after a few calls.
"""

from __future__ import annotations

import json
import os
import types
from collections.abc import Callable, Iterator
from typing import Any, Self

from hypothesis import strategies as st

from support.fuzz_support import Odd, Raised


class Countdown:
    """Misbehaves from its `after`-th use on."""

    def __init__(self, after: int) -> None:
        self.left = after

    def now(self) -> bool:
        self.left -= 1
        return self.left < 0


class HostileInt(int):
    """An int whose `how` protocol method misbehaves after `after` uses."""

    def __new__(cls, value: int, how: str, after: int) -> Self:
        obj = super().__new__(cls, value)
        obj.how, obj.countdown = how, Countdown(after)
        return obj

    def _bad(self, name: str) -> bool:
        return self.how.startswith(name) and self.countdown.now()

    def _answer(self, name: str, good: Any) -> Any:
        if not self._bad(name):
            return good
        if self.how.endswith("raise"):
            raise Raised(name)
        if self.how.endswith("odd"):
            return Odd()
        return "wrong type"

    def __eq__(self, other: object) -> Any:
        return self._answer("eq", int(self) == other)

    def __ne__(self, other: object) -> Any:
        return self._answer("eq", int(self) != other)

    def __lt__(self, other: Any) -> Any:
        return self._answer("cmp", int(self) < other)

    def __le__(self, other: Any) -> Any:
        return self._answer("cmp", int(self) <= other)

    def __gt__(self, other: Any) -> Any:
        return self._answer("cmp", int(self) > other)

    def __ge__(self, other: Any) -> Any:
        return self._answer("cmp", int(self) >= other)

    def __index__(self) -> Any:
        return self._answer("index", int(self))

    def __float__(self) -> Any:
        return self._answer("float", float(int(self)))

    def __bool__(self) -> Any:
        return self._answer("bool", int(self) != 0)

    __hash__ = int.__hash__


class ChangingList(list):
    """A list that empties itself or grows while it is read, after `after` reads."""

    def __init__(self, items: list[Any], how: str, after: int) -> None:
        super().__init__(items)
        self.how, self.countdown = how, Countdown(after)

    def _touch(self) -> None:
        if self.countdown.now():
            if self.how == "shrink":
                self.clear()
            elif self.how == "grow" and len(self) < 50:
                self.append("x")
            elif self.how == "raise":
                raise Raised("list read")

    def __getitem__(self, i: Any) -> Any:
        self._touch()
        return list.__getitem__(self, i)

    def __iter__(self) -> Iterator[Any]:
        for item in list(list.__iter__(self)):
            self._touch()
            yield item

    def __len__(self) -> int:
        self._touch()
        return list.__len__(self)

    def __contains__(self, item: object) -> bool:
        self._touch()
        return list.__contains__(self, item)


VALUE_HOWS = ["eq-raise", "eq-odd", "eq-wrong", "cmp-raise", "cmp-odd", "index-raise", "index-wrong"]
VALUE_HOWS += ["float-raise", "float-wrong", "bool-raise", "bool-wrong"]


def values() -> st.SearchStrategy[tuple[Any, ...]]:
    """Recipes of hostile numbers and lists."""
    return st.one_of(
        st.tuples(st.just("int"), st.integers(-3, 40), st.sampled_from(VALUE_HOWS), st.integers(0, 3)),
        st.tuples(
            st.just("list"),
            st.lists(st.integers(0, 36), max_size=8),
            st.sampled_from(["shrink", "grow", "raise"]),
            st.integers(0, 4),
        ),
        st.tuples(st.just("plain"), st.sampled_from([None, "", "7", 7.5, -1, 2**64, -(2**64), [], {}, (), Odd()])),
    )


def build(recipe: tuple[Any, ...]) -> Any:
    kind = recipe[0]
    if kind == "int":
        return HostileInt(recipe[1], recipe[2], recipe[3])
    if kind == "list":
        return ChangingList(recipe[1], recipe[2], recipe[3])
    value = recipe[1]
    return Odd() if isinstance(value, Odd) else value


# --- files -------------------------------------------------------------------------------------


class HostileFile:
    """A real text file whose method `method` fails (or answers `answer`) at its `after`-th call."""

    def __init__(self, file: Any, method: str, after: int, answer: Any) -> None:
        self._file, self._method, self._answer = file, method, answer
        self._countdown = Countdown(after)

    def __getattr__(self, name: str) -> Any:
        real = getattr(self._file, name)
        if name != self._method:
            return real

        def method(*args: Any) -> Any:
            if not self._countdown.now():
                return real(*args)
            if self._answer is None:
                raise Raised(name)
            return build(self._answer)

        return method

    def __iter__(self) -> Iterator[str]:
        return iter(self.__getattr__("readlines")())


FILE_METHODS = ["read", "readlines", "writelines", "write", "close"]


def openers() -> st.SearchStrategy[tuple[Any, ...]]:
    """Recipes of a stand-in for the built-in `open`."""
    return st.one_of(
        st.just(("real",)),
        st.tuples(st.just("raise"), st.integers(0, 2)),
        st.tuples(st.just("answer"), values()),
        st.tuples(
            st.just("file"),
            st.sampled_from(FILE_METHODS),
            st.integers(0, 2),
            st.one_of(
                st.none(),
                values(),
                st.tuples(st.just("list"), st.just(["a\n", "b\n"]), st.just("shrink"), st.integers(0, 3)),
            ),
        ),
    )


def build_open(recipe: tuple[Any, ...]) -> Callable[..., Any]:
    kind = recipe[0]
    if kind == "real":
        return open
    countdown = Countdown(recipe[1] if kind == "raise" else 0)

    def stand_in(*args: Any, **kwargs: Any) -> Any:
        if kind == "raise":
            if countdown.now():
                raise Raised("open")
            return open(*args, **kwargs)
        if kind == "answer":
            return build(recipe[1])
        return HostileFile(open(*args, **kwargs), recipe[1], recipe[2], recipe[3])

    return stand_in


# --- modules -----------------------------------------------------------------------------------


def module_like(real: Any, **replaced: Any) -> types.SimpleNamespace:
    """`real`'s public attributes, some replaced."""
    names = {k: getattr(real, k) for k in dir(real) if not k.startswith("__")}
    return types.SimpleNamespace(**{**names, **replaced})


def answering(recipe: tuple[Any, ...], real: Callable[..., Any]) -> Callable[..., Any]:
    """A stand-in for `real` that raises, answers a hostile value, or answers what `real` does
    once and misbehaves at its next call."""
    kind = recipe[0]
    countdown = Countdown(recipe[1] if kind == "later" else 0)

    def stand_in(*args: Any, **kwargs: Any) -> Any:
        if kind == "later" and not countdown.now():
            return real(*args, **kwargs)
        if kind == "raise":
            raise Raised(getattr(real, "__name__", "call"))
        inner = recipe[2] if kind == "later" else recipe[1]
        if inner is None:
            raise Raised(getattr(real, "__name__", "call"))
        return build(inner)

    return stand_in


def answers() -> st.SearchStrategy[tuple[Any, ...]]:
    return st.one_of(
        st.just(("raise",)),
        st.tuples(st.just("value"), values()),
        st.tuples(st.just("later"), st.integers(1, 3), st.one_of(st.none(), values())),
    )


OS_FUNCTIONS = ["getsize", "realpath", "fsdecode", "stat", "access", "urandom", "open", "close", "remove", "replace"]
OS_FUNCTIONS += ["chmod", "getenv", "makedirs", "join"]
OS_CONSTANTS = ["O_WRONLY", "O_CREAT", "O_EXCL", "W_OK"]


def os_recipes() -> st.SearchStrategy[dict[str, Any]]:
    """Which of `os`'s functions (and `os.path`'s) and constants are replaced, and by what."""
    return st.one_of(
        st.dictionaries(st.sampled_from(OS_FUNCTIONS), answers(), max_size=3),
        st.dictionaries(st.sampled_from(OS_CONSTANTS), values(), max_size=2),
    )


def build_os(recipe: dict[str, Any]) -> types.SimpleNamespace:
    path_names = {"getsize", "realpath", "join"}
    plain: dict[str, Any] = {}
    of_path: dict[str, Any] = {}
    for name, how in recipe.items():
        if name in OS_CONSTANTS:
            plain[name] = build(how)
        elif name in path_names:
            of_path[name] = answering(how, getattr(os.path, name))
        else:
            plain[name] = answering(how, getattr(os, name))
    return module_like(os, path=module_like(os.path, **of_path), **plain)


def build_json(recipe: tuple[Any, ...] | None) -> Any:
    if recipe is None:
        return json
    return module_like(json, load=answering(recipe, json.load))

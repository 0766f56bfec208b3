"""One child of the allocation-failure run, started in the tests' folder:
`python -m support.alloc_child SCENARIO MODE RESULTS [ARG]`.

MODE "count": how many allocations the call makes (the fewest successful ones with which it
still succeeds while every later one fails), written as {"count": n}; ARG is a JSON list of
probes known to hang.
MODE "run": ARG is a JSON list of points n and a deadline in seconds; for each n the call runs
with only its (n+1)-th allocation failing, then again for the leak check (see `leaks`), and one
line {"n", "kind", "detail"} is written. A line {"n", "start"} comes
first, so that the parent knows which point a crash happened at. A MemoryError raised inside a
generator ends the child with status 3 (see below); the parent goes on in a fresh one.

Every result line is flushed at once: a crash loses nothing that was written.
"""

from __future__ import annotations

import faulthandler
import gc
import inspect
import json
import shutil
import sys
import tempfile
import time
import traceback
import types
from pathlib import Path
from typing import Any

from support.alloc_scenarios import SCENARIOS
from support.native_modules import capi

c_api = capi()

PROBE_SECONDS = 5  # one probe of the count, which normally takes well under a second
# The leak check repeats every point hundreds of times: the Windows interpreter under Wine leaves
# it to the Linux run of the same code, and checks every point for crashes and files alone.
LEAK_CHECK = sys.platform != "win32"


def memory_error_in(exc: BaseException | None, seen: set[int]) -> bool:
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        if isinstance(exc, MemoryError):
            return True
        if memory_error_in(exc.__cause__, seen):
            return True
        exc = exc.__context__
    return False


def system_error_in(exc: BaseException | None, seen: set[int]) -> BaseException | None:
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        if isinstance(exc, SystemError):
            return exc
        found = system_error_in(exc.__cause__, seen)
        if found is not None:
            return found
        exc = exc.__context__
    return None


GENERATOR_FLAGS = inspect.CO_GENERATOR | inspect.CO_COROUTINE | inspect.CO_ASYNC_GENERATOR


def generator_frames(exc: BaseException | None, seen: set[int]) -> list[str]:
    """The generator frames that `exc` (or one it was raised while handling) went through."""
    found = []
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        tb = exc.__traceback__
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_flags & GENERATOR_FLAGS:
                found.append(f"{code.co_filename}:{tb.tb_lineno} in {code.co_name}")
            tb = tb.tb_next
        found += generator_frames(exc.__cause__, seen)
        exc = exc.__context__
    return found


RAISED_IN = [""]  # where the last attempt's error was raised, when in Python code below the call


def raised_in_python_code(exc: BaseException) -> bool:
    """The innermost frame of the traceback is Python code below the module's call."""
    tb = exc.__traceback__
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    if tb is None or tb.tb_frame.f_code.co_filename.endswith(("alloc_scenarios.py", "alloc_child.py")):
        return False
    RAISED_IN[0] = f"{tb.tb_frame.f_code.co_filename}:{tb.tb_lineno}"
    return True


def attempt(make: Any, folder: Path, n: int, stop: int, describe: bool = True) -> tuple[str, str]:
    """The call with allocations n+1 .. stop failing (all from n+1 on when stop is 0). Without
    `describe` (the leak check's repeats) an unexpected error's traceback is not formatted (that
    fills the traceback module's caches) and the files are not checked (the installer's check
    imports it once more, which a call with nothing failing does not need)."""
    call, check = make(folder)
    RAISED_IN[0] = ""
    c_api.set_nomemory(n, stop)
    try:
        call()
    except BaseException as exc:
        c_api.remove_mem_hooks()
        system = system_error_in(exc, set())
        if system is not None:
            kind, detail = "system", describe and "".join(traceback.format_exception(exc))[-3000:]
        elif memory_error_in(exc, set()):
            kind, detail = "memory", type(exc).__name__
            raised_in_python_code(exc)
            inside = generator_frames(exc, set())
            if inside:
                kind, detail = "memory-in-generator", "; ".join(inside)
        elif (isinstance(exc, RuntimeError) and str(exc).startswith("can't allocate")) or raised_in_python_code(exc):
            # The interpreter's own word for a lock it could not allocate (io's buffered files), or
            # an error that Python code of the host or the standard library raised in place of the
            # MemoryError (the module only passed it on).
            kind, detail = "interpreter-error", describe and "".join(traceback.format_exception(exc))[-3000:]
        else:
            kind, detail = "other", describe and "".join(traceback.format_exception(exc))[-3000:]
        del exc
    else:
        c_api.remove_mem_hooks()
        kind, detail = "ok", ""
    del call
    if not describe:  # the leak check's repeats: the files were checked at the first call
        return kind, detail
    try:
        check()
    except AssertionError as problem:
        return "file", str(problem)
    return kind, detail


NO_FAILURE = (1 << 31) - 2  # set_nomemory takes C ints


def kept(make: Any, folder: Path, n: int, batch: int, collect: bool) -> int:
    fresh(folder)
    if collect:
        gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(batch):
        fresh(folder)
        attempt(make, folder, n, n + 1, describe=False)
    if collect:
        gc.collect()
    return sys.getallocatedblocks() - before


def grows(make: Any, folder: Path, n: int, warm: int, batch: int, collect: bool) -> bool:
    """A batch with point n failing keeps a block per call more than a batch of the same calls
    with nothing failing, run right after it (some calls, an import say, keep growing the
    interpreter's caches for a thousand calls whatever fails)."""
    for _ in range(warm):
        fresh(folder)
        attempt(make, folder, n, n + 1, describe=False)
    return kept(make, folder, n, batch, collect) - kept(make, folder, NO_FAILURE, batch, collect) >= batch


def leaks(make: Any, folder: Path, n: int) -> bool:
    """The same point again and again: a leak on that path keeps at least one block per call for
    good. A first short batch screens (without the cycle collector, which is slow); the
    interpreter's own caches and free lists can take a hundred calls to settle on an error path
    (weak references of the type caches, say), so what it flags is confirmed by two long batches
    in a row after a long warm-up, with the cycle collector run around each (an error path may
    leave a cycle)."""
    return (
        grows(make, folder, n, 3, 10, False)
        and grows(make, folder, n, 300, 100, True)
        and grows(make, folder, n, 0, 100, True)
    )


def fresh(folder: Path) -> None:
    for entry in folder.iterdir():
        if entry.is_dir():
            shutil.rmtree(entry)
        else:
            entry.unlink()


def count(make: Any, folder: Path, write: Any, hangs: set[int]) -> int:
    """Binary search on the number of allocations allowed. With every allocation failing, some of
    the interpreter's own code never ends (a path walk that retries): a probe that hangs ends the
    process with its stack, and the parent runs the count again with that probe in `hangs`,
    counted as a failure."""

    def succeeds(n: int) -> bool:
        if n in hangs:
            return False
        fresh(folder)
        write({"probe": n})
        faulthandler.dump_traceback_later(PROBE_SECONDS, exit=True)
        ok = attempt(make, folder, n, 0)[0] == "ok"
        faulthandler.cancel_dump_traceback_later()
        return ok

    high = 64
    while not succeeds(high):
        high *= 2
        if high > 1 << 26:
            raise RuntimeError("the call never succeeds")
    low = 0  # fails with no allocation at all
    while high - low > 1:
        mid = (low + high) // 2
        if succeeds(mid):
            high = mid
        else:
            low = mid
    return high


def main() -> None:
    name, mode, results = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    faulthandler.enable()
    sys.stdout = types.SimpleNamespace(write=len, flush=int)  # keeps nothing: a buffer would grow
    make = SCENARIOS[name][1]
    with tempfile.TemporaryDirectory() as scratch, results.open("a") as out:
        folder = Path(scratch)

        def write(record: dict[str, Any]) -> None:
            out.write(json.dumps(record) + "\n")
            out.flush()

        call, check = make(folder)  # warm: first-call caches, lazy imports
        call()
        check()
        del call, check
        fresh(folder)
        if mode == "count":
            write({"count": count(make, folder, write, set(json.loads(sys.argv[4])))})
            return
        points, seconds = json.loads(sys.argv[4])
        deadline = time.monotonic() + seconds
        for n in points:
            if time.monotonic() > deadline:
                break
            write({"n": n, "start": True})
            fresh(folder)
            kind, detail = attempt(make, folder, n, n + 1)
            below = RAISED_IN[0]
            if kind == "memory-in-generator":
                # CPython 3.12 can corrupt its own memory when a MemoryError is raised inside a
                # generator (a bare `tuple(f(x) for x in xs)` shows it): this process is done for.
                write({"n": n, "kind": kind, "detail": detail})
                sys.exit(3)
            if kind in ("ok", "memory", "interpreter-error") and LEAK_CHECK and leaks(make, folder, n):
                if below:  # the error came from Python code under the module's call
                    kind = "leak-in-python-code"
                    detail = f"at least one block kept per call, the error raised in {below}"
                else:
                    kind, detail = "leak", f"at least one block kept by every call with point {n} failing"
            write({"n": n, "kind": kind, "detail": detail})


if __name__ == "__main__":
    main()

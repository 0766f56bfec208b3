"""Allocation failure at every point: each published function called with the interpreter's
n-th allocation failing (`set_nomemory(n, n + 1)` of _testcapi, or of the suite's own
zorvex_test_capi where the interpreter has none), in child processes.

For the short calls (the dozen and stake functions, one simulated run on each loop, the five
text-file functions on a temporary file) every point up to the call's allocation count is
tried; for an estimate, a short live run on the stand-in table and the installer's import on
copies of the host's files, a seeded sample of points, as many as fit in SAMPLE_SECONDS per
child. Each call succeeds or raises MemoryError (or an error raised while handling one): never
a crash, never a SystemError, no block left behind (the same point twice more, the interpreter's
block count taken around each), no file half written and no temporary file left.

CPython itself is not safe everywhere when allocations fail: a fatal error that the interpreter
raises (its "Fatal Python error" with the stack) is recorded and reported apart, not counted as
the module's. A summary goes to build/alloc_failure.json and to the test's output.
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest

from support.fuzz_support import in_sanitizer_run

HERE = Path(__file__).resolve().parent
CHILD = "support.alloc_child"  # run as a module from the tests' folder
REPORT = HERE.parent / "build" / "alloc_failure.json"
SAMPLE_SECONDS = 45.0  # per child of a sampled call
SAMPLE_CHILDREN = 2  # children per sampled call
SEED = 13
CHUNK = 150  # points per child of a short call
WORKERS = int(os.environ.get("ZORVEX_ALLOC_WORKERS", min(8, os.cpu_count() or 2)))

pytestmark = [
    pytest.mark.skipif(
        in_sanitizer_run(), reason="too slow under the sanitizer runtimes; the normal build runs every point"
    ),
]


@dataclass
class Findings:
    counts: dict[str, int] = field(default_factory=dict)
    tried: dict[str, int] = field(default_factory=dict)
    kinds: dict[str, dict[str, int]] = field(default_factory=dict)
    faults: list[dict[str, Any]] = field(default_factory=list)  # the module's: must stay empty
    interpreter: list[dict[str, Any]] = field(default_factory=list)  # fatal errors of CPython itself
    generators: list[dict[str, Any]] = field(default_factory=list)  # MemoryErrors inside a generator
    seconds: dict[str, float] = field(default_factory=dict)  # child time per call, all children


# Wine under a heavy load now and then fails to start a process at all ("Internal error"); the
# child never ran, so starting it again tries the same allocation point.
WINE_START_FAILURE = 1359
START_TRIES = 3


def run_child(command: list[str], env: dict[str, str], timeout: float) -> subprocess.CompletedProcess[str]:
    for attempt in range(START_TRIES):
        try:
            return subprocess.run(
                command, env=env, cwd=HERE, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL
            )
        except OSError as error:
            if getattr(error, "winerror", None) != WINE_START_FAILURE or attempt == START_TRIES - 1:
                raise
            time.sleep(1)
    raise AssertionError("unreachable")


def child(scenario: str, mode: str, arg: Any, timeout: float) -> tuple[list[dict[str, Any]], int, str]:
    """Runs one child; returns its result lines, its exit status and its standard error."""
    env = {**os.environ, "PYTHONHASHSEED": "0"}
    env.pop("LD_PRELOAD", None)
    # A file in a folder of its own: Windows lets no other process open a NamedTemporaryFile.
    with tempfile.TemporaryDirectory() as folder:
        results = Path(folder) / "results.jsonl"
        try:
            proc = run_child([sys.executable, "-m", CHILD, scenario, mode, str(results), json.dumps(arg)], env, timeout)
            status, stderr = proc.returncode, proc.stderr
        except subprocess.TimeoutExpired as expired:
            status, stderr = -9, (expired.stderr or b"").decode(errors="replace") + "\n(killed after the timeout)"
        lines = []
        text = results.read_text(errors="replace") if results.exists() else ""
        for line in text.splitlines():
            try:
                lines.append(json.loads(line))
            except ValueError:  # the child's own memory was overwritten: a fault of its own
                lines.append({"corrupt": line})
    return lines, status, stderr


# What faulthandler writes for a signal; the interpreter's own fatal errors name their function.
SIGNALS = ("Segmentation fault", "Aborted", "Bus error", "Floating-point exception", "Illegal instruction")


def crashed_in_python_code(stderr: str) -> bool:
    """The crash's innermost frame is Python code of the stand-in host or the standard library:
    the interpreter was running that code, not the module (a segfault of CPython's own, such as
    its dict iterator failing to allocate its result tuple, seen under the sanitizer build)."""
    frames = [line.strip() for line in stderr.splitlines() if line.strip().startswith('File "')]
    if not frames:
        return False
    innermost = frames[0]
    return "alloc_scenarios.py" not in innermost and "alloc_child.py" not in innermost


def interpreter_fatal(stderr: str) -> bool:
    errors = [line for line in stderr.splitlines() if line.startswith("Fatal Python error: ")]
    return bool(errors) and not errors[0].removeprefix("Fatal Python error: ").startswith(SIGNALS)


def measure(scenario: str) -> tuple[int, list[dict[str, Any]]]:
    """The call's allocation count; probes that hang are counted as failing and reported."""
    hangs: list[int] = []
    notes = []
    for _ in range(20):
        lines, status, stderr = child(scenario, "count", hangs, timeout=600)
        for line in lines:
            if "count" in line:
                return line["count"], notes
        probes = [line["probe"] for line in lines if "probe" in line]
        if not probes:
            raise AssertionError(f"{scenario}: the count failed ({status}): {stderr[-2000:]}")
        hangs.append(probes[-1])
        notes.append(
            {
                "scenario": scenario,
                "probe": probes[-1],
                "what": "hang with every later allocation failing",
                "stack": stderr[-3000:],
            }
        )
    raise AssertionError(f"{scenario}: too many probes hang: {hangs}")


def run_points(scenario: str, points: list[int], seconds: float, findings: Findings) -> int:
    """Runs `points` in children, a new child after each crash; returns how many were tried."""
    started = time.monotonic()
    try:
        return run_points_timed(scenario, points, seconds, findings)
    finally:
        findings.seconds[scenario] = findings.seconds.get(scenario, 0.0) + round(time.monotonic() - started, 1)


def run_points_timed(scenario: str, points: list[int], seconds: float, findings: Findings) -> int:
    tried = 0
    kinds = findings.kinds.setdefault(scenario, {})
    end = time.monotonic() + seconds  # for all the children of these points together
    while points and time.monotonic() < end:
        left = end - time.monotonic()
        lines, status, stderr = child(scenario, "run", [points, left], timeout=left + 120)
        done = {line["n"]: line for line in lines if "kind" in line}
        started = [line["n"] for line in lines if line.get("start")]
        for line in done.values():
            kinds[line["kind"]] = kinds.get(line["kind"], 0) + 1
            if line["kind"] == "memory-in-generator":
                findings.generators.append({"scenario": scenario, **line})
            elif line["kind"] in ("interpreter-error", "leak-in-python-code"):
                findings.interpreter.append({"scenario": scenario, **line})
            elif line["kind"] not in ("ok", "memory"):
                findings.faults.append({"scenario": scenario, **line})
        for line in lines:
            if "corrupt" in line:
                findings.faults.append({"scenario": scenario, "kind": "corrupt output", "detail": line["corrupt"]})
        tried += len(done)
        if status == 0:
            break
        if status == 3:  # the child stopped after a MemoryError inside a generator
            points = points[points.index(max(done, key=points.index)) + 1 :]
            continue
        if not started or started[-1] in done:
            raise AssertionError(f"{scenario}: the child failed outside a call ({status}): {stderr[-2000:]}")
        n = started[-1]
        record = {"scenario": scenario, "n": n, "status": status, "stack": stderr[-4000:]}
        tried += 1
        if interpreter_fatal(stderr):
            kinds["interpreter-fatal"] = kinds.get("interpreter-fatal", 0) + 1
            findings.interpreter.append(record)
        elif crashed_in_python_code(stderr):
            kinds["crash-in-python-code"] = kinds.get("crash-in-python-code", 0) + 1
            findings.interpreter.append({**record, "kind": "crash while the interpreter ran Python code"})
        else:
            what = "hang" if "Timeout (" in stderr or "killed after the timeout" in stderr else "crash"
            kinds[what] = kinds.get(what, 0) + 1
            findings.faults.append({**record, "kind": what})
        points = points[points.index(n) + 1 :]
    return tried


@pytest.mark.timeout(900)
def test_every_allocation_point(capsys: pytest.CaptureFixture[str]) -> None:
    from support.alloc_scenarios import SCENARIOS as ALL  # in the parent only for the names and kinds

    # Under the Windows interpreter only the short calls: each child starts many times slower
    # there, and the sampled calls run the same code as on Linux, where they are sampled.
    SCENARIOS = {name: s for name, s in ALL.items() if s[0] == "all"} if sys.platform == "win32" else ALL

    findings = Findings()
    started = time.monotonic()
    with ThreadPoolExecutor(WORKERS) as pool:
        measured = dict(zip(SCENARIOS, pool.map(measure, SCENARIOS), strict=True))
        jobs = []
        for name, (kind, _) in SCENARIOS.items():
            total, notes = measured[name]
            findings.counts[name] = total
            findings.interpreter.extend(notes)
            if kind == "all":
                points = list(range(total + 8))  # a few past the count, where nothing may fail
                chunks = [points[i : i + CHUNK] for i in range(0, len(points), CHUNK)]
                jobs += [(name, chunk, 600.0) for chunk in chunks]
            else:
                sample = random.Random(f"{SEED}-{name}").sample(range(total), total)
                jobs += [(name, sample[i::SAMPLE_CHILDREN], SAMPLE_SECONDS) for i in range(SAMPLE_CHILDREN)]
        tried = list(pool.map(lambda job: run_points(*job, findings), jobs))
    for (name, _, _), count in zip(jobs, tried, strict=True):
        findings.tried[name] = findings.tried.get(name, 0) + count
    elapsed = time.monotonic() - started

    summary = {
        "seconds": round(elapsed, 1),
        "workers": WORKERS,
        "allocations": findings.counts,
        "points_tried": findings.tried,
        "child_seconds": findings.seconds,
        "outcomes": findings.kinds,
        "module_faults": findings.faults,
        "interpreter_fatal_errors": findings.interpreter,
        "memory_errors_inside_generators": findings.generators,
    }
    REPORT.parent.mkdir(exist_ok=True)
    REPORT.write_text(json.dumps(summary, indent=2))
    with capsys.disabled():
        print(
            f"\nallocation failure: {sum(findings.tried.values())} points in {elapsed:.0f} s, "
            f"{len(findings.faults)} module faults, {len(findings.interpreter)} interpreter fatal errors, "
            f"{len(findings.generators)} MemoryErrors inside a generator "
            f"(details in {REPORT.relative_to(HERE.parent)})"
        )
    assert findings.faults == [], json.dumps(findings.faults, indent=2)[:20000]
    for name, (kind, _) in SCENARIOS.items():
        if kind == "all":
            assert findings.tried[name] >= findings.counts[name], f"{name}: not every point was tried"

"""The test-only native modules, never installed and never in a wheel: `zorvex_num_probe` (the
number core, tests/native/num_probe.cpp) and `zorvex_test_capi` (allocation failure and callables
that break the calling convention, tests/native/test_capi.c, for interpreters without
_testcapi).

On Linux they are built on first use by CMake (-DZORVEX_NUM_PROBE=ON -DZORVEX_TEST_CAPI=ON) into
build/test_modules. The Windows interpreter under Wine builds nothing: windows/test_modules.sh
cross-builds them and the Wine test stages put them on its path."""

from __future__ import annotations

import importlib
import os
import shutil
import subprocess
import sys
from pathlib import Path
from types import ModuleType

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "test_modules"
OPTIONS = ("-DZORVEX_NUM_PROBE=ON", "-DZORVEX_TEST_CAPI=ON")


def load(name: str) -> ModuleType | None:
    """The module, built (or brought up to date) first where this machine can build it; None where
    it cannot (the Windows interpreter, when the Wine stage did not put it on the path)."""
    try:
        return importlib.import_module(name)
    except ImportError:
        pass
    if sys.platform == "win32":
        return None
    build(name)
    if str(BUILD) not in sys.path:
        sys.path.insert(0, str(BUILD))
    return importlib.import_module(name)


def build(target: str) -> None:
    """Configures build/test_modules once and builds `target`, under a lock: the suite's parallel
    workers would otherwise configure the same tree at once and trip over each other's files."""
    import fcntl

    BUILD.parent.mkdir(parents=True, exist_ok=True)
    with open(BUILD.parent / "test_modules.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _build(target)


def _build(target: str) -> None:
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    tools = Path(sys.prefix) / "bin"
    cmake = shutil.which("cmake", path=str(tools)) or shutil.which("cmake") or "cmake"
    python = tools / "python"
    if not (BUILD / "CMakeCache.txt").exists():
        configure = [cmake, "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release", *OPTIONS]
        configure.append(f"-DPython_EXECUTABLE={python if python.exists() else sys.executable}")
        ninja = shutil.which("ninja", path=str(tools))
        if ninja:
            configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
        subprocess.run(configure, check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(
        [cmake, "--build", str(BUILD), "--target", target, "-j", "2"], check=True, env=env, stdout=subprocess.DEVNULL
    )


def capi() -> ModuleType:
    """The interpreter's _testcapi where it has one, else zorvex_test_capi (same names, same
    behaviour for what the suite uses)."""
    try:
        return importlib.import_module("_testcapi")
    except ImportError:
        module = load("zorvex_test_capi")
        if module is None:
            raise
        return module

"""Planted faults in one Python module of desk/ or host/, with mutmut (scripts/mutate.sh).

mutmut works in a copy of the tree, build/mutate/py/<module>/: the host's modules under src/,
where mutmut names them as the tests import them (`Orvane`, not `host.Orvane`), with host/ a link
to them so that the tests' paths and the commands they start see the same copies; the rest of the
tree copied beside them, so that a command the tests start finds its modules already built.

The tests run for a module are the test files that import it, or a module that imports it, or a
support module that does; mutmut narrows them for each mutant to the tests that called the changed function.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
# What mutmut copies itself (the module's package, the tests, pyproject.toml) and what a copy
# must not hold (the venv is linked; build output and caches stay behind).
MUTMUT_COPIES = {"desk", "host", "tests", "pyproject.toml"}
LEFT_BEHIND = {".venv", "build", ".cache", "out", "dist"}
TRAMPOLINE_NEEDS = ("mutmut", "mutmut-*.dist-info", "libcst")
# Test files left out of every run, with the reason.
LEFT_OUT = {
    # a sweep of the native modules' allocation points in child interpreters, minutes long; it
    # checks the C++, and its children do not import the mutated copy
    "tests/test_alloc_failure.py",
}
KILLED = {"killed", "caught by type check"}


def import_name(module: Path) -> str:
    """desk/money.py -> desk.money; host/Orvane.py -> Orvane (the host's folder is on the path)."""
    if module.parts[0] == "host":
        return module.stem
    return ".".join(module.with_suffix("").parts)


def names_module(text: str, name: str) -> bool:
    if "." in name:
        package, leaf = name.rsplit(".", 1)
        pattern = rf"\b{re.escape(name)}\b|from {re.escape(package)} import [^\n]*\b{leaf}\b"
    else:
        pattern = rf"^\s*(import|from) [^\n]*\b{re.escape(name)}\b"
    return re.search(pattern, text, re.MULTILINE) is not None


def importers(name: str) -> set[str]:
    """The modules of desk/ and host/ that import the module (their tests run it too)."""
    found = set()
    for path in [*(ROOT / "desk").rglob("*.py"), *(ROOT / "host").glob("*.py")]:
        other = import_name(path.relative_to(ROOT))
        if other != name and names_module(path.read_text(encoding="utf-8"), name):
            found.add(other)
    return found


def covering_tests(name: str) -> list[str]:
    """The test files that import the module or a module of desk/ or host/ that imports it, or
    import a support module that does."""
    sources = {p: p.read_text(encoding="utf-8") for p in TESTS.rglob("*.py")}
    names = {name} | importers(name)
    support = {
        p.stem
        for p, text in sources.items()
        if not p.name.startswith("test_") and any(names_module(text, n) for n in names)
    }
    found = []
    for path, text in sorted(sources.items()):
        if not path.name.startswith("test_"):
            continue
        if str(path.relative_to(ROOT)) in LEFT_OUT:
            continue
        if any(names_module(text, n) for n in names) or any(
            names_module(text, s) or names_module(text, f"support.{s}") for s in support
        ):
            found.append(str(path.relative_to(ROOT)))
    return found


def site_packages() -> Path:
    import mutmut

    return Path(mutmut.__file__).resolve().parent.parent


def lay_out(work: Path, module: Path, tests: list[str]) -> Path:
    """The copy of the tree that mutmut works in; returns the path of the module inside it."""
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shutil.copytree(ROOT / "host", work / "src", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(ROOT / "desk", work / "desk", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(TESTS, work / "tests", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(ROOT / "pyproject.toml", work / "pyproject.toml")
    mutants = work / "mutants"
    mutants.mkdir()
    for entry in ROOT.iterdir():
        if entry.name in MUTMUT_COPIES or entry.name in LEFT_BEHIND or entry.name.startswith(".git"):
            continue
        if entry.is_dir():
            shutil.copytree(entry, mutants / entry.name, symlinks=True)
        else:
            shutil.copy2(entry, mutants / entry.name)
    (mutants / ".venv").symlink_to(ROOT / ".venv")
    (mutants / "host").symlink_to("src")
    # A command the tests start may run another interpreter with the tree on its path (the
    # launchers' find_python): the mutated modules import mutmut's trampoline from there.
    for name in TRAMPOLINE_NEEDS:
        for found in site_packages().glob(name):
            (mutants / found.name).symlink_to(found)
    inside = Path("src", module.name) if module.parts[0] == "host" else module
    lines = [
        "[mutmut]",
        "source_paths =\n    src\n    desk",
        f"only_mutate = {inside}",
        "pytest_add_cli_args_test_selection =\n    " + "\n    ".join(tests),
        # the tests' own hang guard is five minutes; a mutant that loops is stopped by mutmut first
        "pytest_add_cli_args =\n    -p\n    no:xdist\n    -q\n    -m\n    not slow",
        # Each mutant in a process of its own that imports the modules itself: a child forked
        # from a process that has imported them shares its connection to the display (pyautogui
        # opens one at import), and children talking over it at once fail for no fault of the
        # mutant, which would count it killed.
        "process_isolation = forkserver",
        "forkserver_warmup = none",
    ]
    (work / "setup.cfg").write_text("\n".join(lines) + "\n", encoding="utf-8")
    return inside


def run_mutmut(work: Path, cores: int, minutes: float) -> bool:
    """Runs mutmut in its own process group; False when the time ran out first."""
    mutmut = Path(sys.executable).with_name("mutmut")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    started = time.monotonic()
    with subprocess.Popen(
        [str(mutmut), "run", "--max-children", str(cores)], cwd=work, env=env, start_new_session=True
    ) as proc:
        try:
            proc.wait(timeout=minutes * 60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            print(f"mutate: the budget of {minutes:g} minutes ran out after {time.monotonic() - started:.0f} s")
            return False
    return proc.returncode == 0


def results(work: Path) -> dict[str, str]:
    mutmut = Path(sys.executable).with_name("mutmut")
    out = subprocess.run(
        [str(mutmut), "results", "--all", "true"], cwd=work, capture_output=True, text=True, check=False
    ).stdout
    status = {}
    for line in out.splitlines():
        name, sep, state = line.strip().rpartition(": ")
        if sep and "__mutmut_" in name:
            status[name] = state
    return status


def show(work: Path, name: str) -> str:
    mutmut = Path(sys.executable).with_name("mutmut")
    out = subprocess.run([str(mutmut), "show", name], cwd=work, capture_output=True, text=True, check=False).stdout
    return "\n".join(
        line for line in out.splitlines() if line.startswith(("-", "+")) and not line.startswith(("---", "+++"))
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", type=int, default=2)
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("module", type=Path)
    args = parser.parse_args()
    name = import_name(args.module)
    tests = covering_tests(name)
    if not tests:
        print(f"mutate: no test file imports {name}")
        return 1
    work = ROOT / "build" / "mutate" / "py" / name
    print(f"mutate: {args.module}: {len(tests)} test files, {args.cores} processes, at most {args.minutes:g} minutes")
    lay_out(work, args.module, tests)
    finished = run_mutmut(work, args.cores, args.minutes)
    status = results(work)
    killed = [n for n, s in status.items() if s in KILLED]
    survived = sorted(n for n, s in status.items() if s == "survived")
    not_run = [n for n, s in status.items() if s in {"not checked", "skipped"}]
    other = sorted((n, s) for n, s in status.items() if s not in KILLED | {"survived", "not checked", "skipped"})
    for n in survived:
        print(f"survived {n}\n{show(work, n)}")
    for n, s in other:
        print(f"{s} {n}")
    print(
        f"mutate: {args.module}: {len(status)} mutants, {len(killed)} killed, {len(survived)} survived, "
        f"{len(other)} other (timeout, suspicious, no tests), {len(not_run)} not run"
        + ("" if finished else " (budget reached)")
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

"""Planted faults in C++ files (scripts/mutate.sh): every relational operator and every integer
constant of the named files, one at a time, each built and judged by the module's tests.

A relational operator is one that clang-format writes with a space on each side (`a < b`, not a
template's `<int>`): `<` becomes `<=`, `<=` `<`, `>` `>=`, `>=` `>`, `==` `!=` and `!=` `==`. An
integer constant n becomes n + 1. Comments, string and character literals and preprocessor lines
are left alone.

Each worker has its own copy of the tree under build/mutate/cpp/ with a CMake build of the
module the files belong to; a mutant's module is found first on the import path, the other
module is the installed one. A mutant is killed when the build refuses it or a test fails.
"""

from __future__ import annotations

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from mutate_py import covering_tests

ROOT = Path(__file__).resolve().parent.parent
VENV_BIN = Path(sys.executable).parent
WORK = ROOT / "build" / "mutate" / "cpp"
# The module built from each folder; common/ goes into both.
MODULE_OF = {"installer": ["Add_strategy_Zorvex"], "zorvex": ["Zorvex"], "common": ["Zorvex", "Add_strategy_Zorvex"]}
SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
RELATIONAL = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
INTEGER = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlLzZ]*)(?![\w.'])")
BUILD_SECONDS = 600
TEST_SECONDS = 600


@dataclass(frozen=True)
class Mutant:
    path: str  # relative to the root
    offset: int
    before: str
    after: str
    line: int

    def describe(self, text: str) -> str:
        source = text.splitlines()[self.line - 1].strip()
        return f"{self.path}:{self.line}: {self.before} -> {self.after}   | {source}"


def code_mask(text: str) -> list[bool]:
    """True for each character of code: not in a comment, a literal or a preprocessor line."""
    mask = [True] * len(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            end = text.find("\n", i)
            end = n if end < 0 else end
            while end < n and text[end - 1] == "\\":  # a continued directive
                nxt = text.find("\n", end + 1)
                end = n if nxt < 0 else nxt
            mask[i:end] = [False] * (end - i)
            i = end
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2 : open_paren]
            end = text.find(f'){delim}"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            end = j + 1
        else:
            i += 1
            continue
        mask[i:end] = [False] * (end - i)
        i = end
    return mask


def plus_one(literal: str) -> str:
    """The literal one larger, written in its own base (0x.., 0.. octal, decimal)."""
    digits = literal.replace("'", "")
    if digits[:2].lower() == "0x":
        return hex(int(digits, 16) + 1)
    if len(digits) > 1 and digits.startswith("0"):
        return "0" + format(int(digits, 8) + 1, "o")
    return str(int(digits) + 1)


def mutants_of(path: str, text: str) -> list[Mutant]:
    mask = code_mask(text)
    found = []
    for match in RELATIONAL.finditer(text):
        if mask[match.start()]:
            op = match.group(1)
            found.append(Mutant(path, match.start(), op, SWAP[op], text.count("\n", 0, match.start()) + 1))
    for match in INTEGER.finditer(text):
        if mask[match.start()]:
            found.append(
                Mutant(
                    path,
                    match.start(),
                    match.group(0),
                    plus_one(match.group(1)) + match.group(2),
                    text.count("\n", 0, match.start()) + 1,
                )
            )
    return sorted(found, key=lambda m: (m.path, m.offset))


def tree_files() -> list[str]:
    out = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return [f for f in out.split("\0") if f and (ROOT / f).is_file()]


class Worker:
    """A copy of the tree with its own CMake build of the targets."""

    def __init__(self, index: int, targets: list[str]) -> None:
        self.copy = WORK / f"w{index}"
        self.build = self.copy / "build" / "mutant"
        self.targets = targets

    def prepare(self) -> None:
        if self.copy.exists():
            shutil.rmtree(self.copy)
        for f in tree_files():
            dest = self.copy / f
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / f, dest)
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        subprocess.run(
            [
                str(VENV_BIN / "cmake"),
                "-S",
                str(self.copy),
                "-B",
                str(self.build),
                "-G",
                "Ninja",
                f"-DCMAKE_MAKE_PROGRAM={VENV_BIN / 'ninja'}",
                f"-DPython_EXECUTABLE={sys.executable}",
                "-DCMAKE_BUILD_TYPE=Release",
            ],
            env=env,
            check=True,
            stdout=subprocess.DEVNULL,
        )
        if not self.compile():
            raise SystemExit("mutate: the unchanged tree does not build")

    def check_baseline(self, tests: list[str]) -> None:
        if not self.passes(tests):
            raise SystemExit("mutate: the tests fail on the unchanged tree (is there a display?)")

    def compile(self) -> bool:
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        try:
            done = subprocess.run(
                [str(VENV_BIN / "ninja"), "-C", str(self.build), *self.targets],
                env=env,
                capture_output=True,
                timeout=BUILD_SECONDS,
                check=False,
            )
        except subprocess.TimeoutExpired:
            return False
        return done.returncode == 0

    def passes(self, tests: list[str]) -> bool:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(self.build), env.get("PYTHONPATH")]))
        cmd = [sys.executable, "-m", "pytest", "-x", "-q", "-p", "no:xdist", "-m", "not slow", *tests]
        try:
            done = subprocess.run(cmd, cwd=self.copy, env=env, capture_output=True, timeout=TEST_SECONDS, check=False)
        except subprocess.TimeoutExpired:
            return False
        return done.returncode == 0

    def judge(self, mutant: Mutant, tests: list[str]) -> str:
        target = self.copy / mutant.path
        original = target.read_text(encoding="utf-8")
        changed = original[: mutant.offset] + mutant.after + original[mutant.offset + len(mutant.before) :]
        target.write_text(changed, encoding="utf-8")
        try:
            if not self.compile():
                return "refused by the build"
            return "killed" if not self.passes(tests) else "survived"
        finally:
            target.write_text(original, encoding="utf-8")


def source_files(args: list[str]) -> list[str]:
    files = []
    for arg in args:
        path = (ROOT / arg).resolve()
        if path.is_dir():
            files += sorted(str(p.relative_to(ROOT)) for p in path.rglob("*") if p.suffix in {".cpp", ".hpp"})
        elif path.suffix in {".cpp", ".hpp"} and path.is_file():
            files.append(str(path.relative_to(ROOT)))
        else:
            raise SystemExit(f"mutate: not a C++ file or folder of the tree: {arg}")
    return files


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", type=int, default=2)
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--sample", type=int, default=0, help="run this many mutants, drawn at random (seed 37)")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    files = source_files(args.paths)
    folders = {Path(f).parts[0] for f in files}
    unknown = folders - MODULE_OF.keys()
    if unknown:
        raise SystemExit(f"mutate: no module is built from {', '.join(sorted(unknown))}/")
    targets = sorted({t for folder in folders for t in MODULE_OF[folder]})
    tests = sorted({t for target in targets for t in covering_tests(target)})
    texts = {f: (ROOT / f).read_text(encoding="utf-8") for f in files}
    everything = [m for f in files for m in mutants_of(f, texts[f])]
    chosen = everything
    if 0 < args.sample < len(everything):
        chosen = sorted(random.Random(37).sample(everything, args.sample), key=lambda m: (m.path, m.offset))
    print(
        f"mutate: {len(files)} files, {len(everything)} mutants, running {len(chosen)}; "
        f"targets {' '.join(targets)}; {len(tests)} test files; {args.cores} workers, at most {args.minutes:g} minutes"
    )
    workers = [Worker(i, targets) for i in range(args.cores)]
    for w in workers:
        w.prepare()
    workers[0].check_baseline(tests)
    deadline = time.monotonic() + args.minutes * 60
    queue = list(chosen)
    verdicts: dict[Mutant, str] = {}
    lock = threading.Lock()

    def work(worker: Worker) -> None:
        while time.monotonic() < deadline:
            with lock:
                if not queue:
                    return
                mutant = queue.pop(0)
            verdict = worker.judge(mutant, tests)
            with lock:
                verdicts[mutant] = verdict
                print(f"  {verdict}: {mutant.describe(texts[mutant.path])}", flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for file in files:
        mine = [m for m in chosen if m.path == file]
        if not any(m.path == file for m in everything):
            continue
        counts = {
            v: sum(1 for m in mine if verdicts.get(m) == v) for v in ("killed", "refused by the build", "survived")
        }
        print(
            f"mutate: {file}: {sum(1 for m in everything if m.path == file)} mutants, {len(mine)} chosen, "
            f"{counts['killed']} killed by the tests, {counts['refused by the build']} refused by the build, "
            f"{counts['survived']} survived, {sum(1 for m in mine if m not in verdicts)} not run"
        )
    for m in chosen:
        if verdicts.get(m) == "survived":
            print(f"survived: {m.describe(texts[m.path])}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

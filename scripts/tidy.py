"""Runs clang-tidy over every source file of a compile database, remembering verdicts.

    python scripts/tidy.py CLANG_TIDY BUILD_DIR

clang-tidy is slow (its static analyzer takes seconds a file), so each file's output is kept in
BUILD_DIR/tidy-cache under a key made of everything in the tree that can change it: the tool's version, the
check configuration, the file's compile command and text, the text of every C++ header of the
tree and the compiler's version (its standard headers). A file whose key is known is not checked
again; its stored findings are printed as if it had been. Exit status 1 when any file has
findings.
"""

from __future__ import annotations

import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HEADER_DIRS = ("common", "zorvex", "installer")
JOBS = min(4, os.cpu_count() or 1)  # the machine is shared
# clang-tidy's progress lines on stderr; everything else it prints is kept.
CHATTER = ("warnings generated", "warning generated", "warnings treated as errors", "warning treated as error")


def run(*cmd: str) -> str:
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


def shared_key(clang_tidy: str, compiler: str) -> bytes:
    h = hashlib.sha256()
    h.update(run(clang_tidy, "--version").encode())
    h.update(run(compiler, "--version").encode())
    h.update((ROOT / ".clang-tidy").read_bytes())
    for folder in HEADER_DIRS:
        for header in sorted((ROOT / folder).rglob("*.hpp")):
            h.update(str(header.relative_to(ROOT)).encode() + b"\0" + header.read_bytes() + b"\0")
    return h.digest()


def file_key(shared: bytes, entry: dict) -> str:
    h = hashlib.sha256(shared)
    h.update(json.dumps([entry["directory"], entry.get("command", entry.get("arguments"))]).encode())
    h.update(Path(entry["file"]).read_bytes())
    return h.hexdigest()


def check(clang_tidy: str, build_dir: Path, source: str) -> tuple[int, str, bool]:
    """(1 with findings else 0, the findings, whether the verdict may be kept)."""
    proc = subprocess.run(
        [clang_tidy, "-p", str(build_dir), "--quiet", source],
        capture_output=True,
        text=True,
        env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},
    )
    noise = [line for line in proc.stderr.splitlines() if line and not any(c in line for c in CHATTER)]
    # 0: clean, 1: findings; anything else (a crash, a signal) is not worth remembering.
    return int(proc.returncode != 0), proc.stdout + "".join(f"{line}\n" for line in noise), proc.returncode in (0, 1)


def main() -> int:
    if any(arg in ("-h", "--help") for arg in sys.argv[1:]):
        print(__doc__.strip())
        return 0
    if len(sys.argv) != 3:
        print("usage: python scripts/tidy.py CLANG_TIDY BUILD_DIR (bash scripts/lint.sh runs it)", file=sys.stderr)
        return 2
    clang_tidy, build_dir = sys.argv[1], Path(sys.argv[2])
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    command = entries[0].get("arguments") or shlex.split(entries[0]["command"])
    shared = shared_key(clang_tidy, command[0])
    cache = build_dir / "tidy-cache"
    cache.mkdir(exist_ok=True)

    def verdict(entry: dict) -> tuple[str, int, str]:
        stored = cache / f"{file_key(shared, entry)}.json"
        if stored.is_file():
            status, output = json.loads(stored.read_text())
        else:
            status, output, keep = check(clang_tidy, build_dir, entry["file"])
            if keep:  # written whole, then renamed: a parallel run never reads half a verdict
                partial = stored.with_suffix(f".{os.getpid()}.tmp")
                partial.write_text(json.dumps([status, output]))
                partial.replace(stored)
        return entry["file"], status, output

    with ThreadPoolExecutor(JOBS) as pool:
        results = sorted(pool.map(verdict, entries))
    # Verdicts no file of this tree can ask for any more are dropped.
    live = {f"{file_key(shared, entry)}.json" for entry in entries}
    for old in cache.glob("*.json"):
        if old.name not in live:
            old.unlink(missing_ok=True)
    failed = 0
    for _, status, output in results:
        sys.stdout.write(output)
        failed |= status
    return failed


if __name__ == "__main__":
    sys.exit(main())

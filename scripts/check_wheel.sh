#!/usr/bin/env bash
# usage: bash scripts/check_wheel.sh
#
# Builds the wheel as a user would and checks what it ships.
# A clean clone of the committed tree (HEAD; uncommitted changes are not in it) is built with
# `pip wheel .` in pip's own build isolation. The wheel must hold both modules, both stub
# packages and the licence, with the metadata of pyproject.toml; installed into a fresh venv
# (with what it needs and mypy, at the versions and hashes of requirements-dev.txt, and nothing of
# this tree), its modules must pass scripts/stubtest.py. Exit status 0 when all of it holds.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_if_asked "$@"
no_arguments "$@"

ensure_system_packages
ensure_venv
ensure_display
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-wheel.XXXXXX")
# Replaces ensure_display's trap, so it stops the display too.
trap 'rm -rf "$WORK"; [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true' EXIT

git clone -q "$ROOT" "$WORK/src"
(cd "$WORK/src" && env -u LD_PRELOAD "$VENV/bin/python" -m pip wheel -q --no-deps . -w "$WORK/dist" \
  2> >(grep -v "is ignored: it is neither" >&2))
wheel=$(ls "$WORK"/dist/zorvex-*.whl)
echo "check_wheel: built $(basename "$wheel")"

# Contents and metadata, against pyproject.toml of the same clone.
"$VENV/bin/python" - "$wheel" "$WORK/src/pyproject.toml" <<'EOF'
import sys
import tomllib
import zipfile
from email.parser import Parser

wheel, pyproject = sys.argv[1], sys.argv[2]
project = tomllib.load(open(pyproject, "rb"))["project"]
names = zipfile.ZipFile(wheel).namelist()
info = f"{project['name']}-{project['version']}.dist-info"
meta = Parser().parsestr(zipfile.ZipFile(wheel).read(f"{info}/METADATA").decode())
problems = []
for module in ("Zorvex", "Add_strategy_Zorvex"):
    if not any(n.startswith(f"{module}.") and n.endswith((".so", ".pyd")) for n in names):
        problems.append(f"no extension module {module}")
    if f"{module}-stubs/__init__.pyi" not in names:
        problems.append(f"no stub package {module}-stubs")
for lic in project.get("license-files", []):
    if f"{info}/licenses/{lic}" not in names:
        problems.append(f"no licence file {lic}")
expected = {
    "Name": project["name"],
    "Version": project["version"],
    "License-Expression": project["license"],
}
for field, value in expected.items():
    if meta[field] != value:
        problems.append(f"{field} is {meta[field]!r}, not {value!r}")
if sorted(meta.get_all("Requires-Dist") or []) != sorted(project["dependencies"]):
    problems.append(f"Requires-Dist is {meta.get_all('Requires-Dist')}, not {project['dependencies']}")
if sorted(meta["Requires-Python"].split(",")) != sorted(project["requires-python"].split(",")):
    problems.append(f"Requires-Python is {meta['Requires-Python']!r}, not {project['requires-python']!r}")
for problem in problems:
    print(f"check_wheel: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
echo "check_wheel: contents and metadata ok"

"$(find_python)" -m venv "$WORK/venv"
# The wheel and mypy with what they need, at the lock's versions and hashes: the lock's lines of
# those packages (found through the metadata of the development venv, which holds the whole lock)
# and the wheel itself with its own hash.
"$VENV/bin/python" - "$wheel" "$ROOT/requirements-dev.txt" >"$WORK/requirements.txt" <<'EOF'
import hashlib
import importlib.metadata as metadata
import re
import sys
import zipfile
from email.parser import Parser

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

wheel, lock = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(wheel) as archive:
    meta = next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))
    todo = Parser().parsestr(archive.read(meta).decode()).get_all("Requires-Dist") or []
todo = [*todo, "mypy"]
needed = set()
while todo:
    req = Requirement(todo.pop())
    if (req.marker and not req.marker.evaluate({"extra": ""})) or canonicalize_name(req.name) in needed:
        continue
    needed.add(canonicalize_name(req.name))
    todo += metadata.requires(req.name) or []
with open(wheel, "rb") as f:
    print(f"{wheel} --hash=sha256:{hashlib.sha256(f.read()).hexdigest()}")
for line in open(lock):
    if (match := re.match(r"([A-Za-z0-9_.-]+)==", line)) and canonicalize_name(match.group(1)) in needed:
        print(line.strip())
EOF
# Sources build with the lock's setuptools, so it comes first (as in env.sh).
env -u LD_PRELOAD "$WORK/venv/bin/python" -m pip install -q --require-hashes \
  -r <(grep -E '^(setuptools|wheel|packaging)==' "$ROOT/requirements-dev.txt") 2> >(grep -v "is ignored: it is neither" >&2)
env -u LD_PRELOAD "$WORK/venv/bin/python" -m pip install -q --require-hashes --no-build-isolation \
  -r "$WORK/requirements.txt" 2> >(grep -v "is ignored: it is neither" >&2)
"$WORK/venv/bin/python" "$WORK/src/scripts/stubtest.py"
echo "check_wheel: ok"

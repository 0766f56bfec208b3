"""Checks that a folder of wheels holds everything that requirements need on 64-bit Windows.

    deps.py WHEEL_DIR REQUIREMENTS_FILE... [--pyproject]

The roots are the requirements of the given files (and, with --pyproject, the runtime
requirements of pyproject.toml). Each requirement whose marker holds on Windows (evaluated with
a win32 environment, since pip on Linux would judge them for Linux) must be met by a wheel of the
folder, and so must, in turn, the requirements of that wheel. A requirements file may name
packages whose pin replaces pyproject's (`# wine-replaces: NAME`): their version is not held
against pyproject's. Exits 1 and names what is missing or of the wrong version.
"""

import re
import sys
import tomllib
import zipfile
from email.parser import Parser
from pathlib import Path

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name, parse_wheel_filename

ROOT = Path(__file__).resolve().parent.parent
WINDOWS = {
    "os_name": "nt",
    "sys_platform": "win32",
    "platform_system": "Windows",
    "platform_machine": "AMD64",
    "platform_release": "10",
    "platform_version": "10.0.19045",
    "implementation_name": "cpython",
    "platform_python_implementation": "CPython",
    "python_version": "3.12",
    "python_full_version": "3.12.9",
    "implementation_version": "3.12.9",
    "extra": "",
}


def requirement_lines(path: Path) -> tuple[list[str], set[str]]:
    lines, replaced = [], set()
    for line in path.read_text().splitlines():
        if match := re.match(r"#\s*wine-replaces:\s*(.+)", line.strip()):
            replaced |= {canonicalize_name(n) for n in match.group(1).split()}
        line = line.split("#", 1)[0].strip()
        if line:
            lines.append(line.split(" --hash", 1)[0])
    return lines, replaced


def main() -> int:
    wheel_dir = Path(sys.argv[1])
    roots: list[Requirement] = []
    replaced: set[str] = set()
    for arg in sys.argv[2:]:
        if arg == "--pyproject":
            project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
            roots += [Requirement(r) for r in project["dependencies"]]
        else:
            lines, names = requirement_lines(Path(arg))
            roots += [Requirement(r) for r in lines]
            replaced |= names
    wheels = {}
    for path in wheel_dir.glob("*.whl"):
        name, version, _, _ = parse_wheel_filename(path.name)
        wheels[name] = (version, path)

    problems, seen, todo = [], set(), [(r, "the roots") for r in roots]
    while todo:
        req, wanted_by = todo.pop()
        if req.marker is not None and not req.marker.evaluate(WINDOWS):
            continue
        name = canonicalize_name(req.name)
        if name not in wheels:
            problems.append(f"{req} (wanted by {wanted_by}) has no wheel")
            continue
        version, path = wheels[name]
        if name not in replaced and not req.specifier.contains(version, prereleases=True):
            problems.append(f"{req} (wanted by {wanted_by}) is met by {name} {version} only")
        if name in seen:
            continue
        seen.add(name)
        with zipfile.ZipFile(path) as archive:
            meta = next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))
            parsed = Parser().parsestr(archive.read(meta).decode())
        todo += [(Requirement(r), f"{name} {version}") for r in parsed.get_all("Requires-Dist") or []]
    unused = sorted(set(wheels) - seen)
    for problem in problems:
        print(f"windows_deps: {problem}", file=sys.stderr)
    if unused:
        print(f"windows_deps: not needed on Windows: {', '.join(unused)}", file=sys.stderr)
    return 1 if problems or unused else 0


if __name__ == "__main__":
    sys.exit(main())

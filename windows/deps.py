"""Checks that a folder of wheels holds everything that requirements need on 64-bit Windows.

    deps.py WHEEL_DIR REQUIREMENTS_FILE... [--pyproject]

The roots are the requirements of the given files (and, with --pyproject, the runtime
requirements of pyproject.toml). Each requirement whose marker holds on Windows (evaluated with
a win32 environment, since pip on Linux would judge them for Linux) must be met by a wheel of the
folder, and so must, in turn, the requirements of that wheel; every wheel of the folder must be
needed. Exits 1 and names what is missing or of the wrong version.
"""

import sys
import tomllib
import zipfile
from email.parser import Parser
from pathlib import Path

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name, parse_wheel_filename
from packaging.version import Version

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


def requirement_lines(path: Path) -> list[str]:
    lines = []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            lines.append(line.split(" --hash", 1)[0])
    return lines


def project_requirements() -> list[Requirement]:
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    return [Requirement(r) for r in project["dependencies"]]


def wheels_of(folders: list[Path]) -> dict[str, tuple[Version, Path]]:
    """name -> (version, wheel); an earlier folder's wheel wins over a later one's."""
    wheels: dict[str, tuple[Version, Path]] = {}
    for folder in reversed(folders):
        for path in folder.glob("*.whl"):
            name, version, _, _ = parse_wheel_filename(path.name)
            wheels[name] = (version, path)
    return wheels


def closure(roots: list[Requirement], wheels: dict[str, tuple[Version, Path]]) -> tuple[dict[str, Path], list[str]]:
    """The wheels that `roots` need on Windows, by name, and what is missing or of the wrong version."""
    problems: list[str] = []
    seen: dict[str, Path] = {}
    todo = [(r, "the roots") for r in roots]
    while todo:
        req, wanted_by = todo.pop()
        if req.marker is not None and not req.marker.evaluate(WINDOWS):
            continue
        name = canonicalize_name(req.name)
        if name not in wheels:
            problems.append(f"{req} (wanted by {wanted_by}) has no wheel")
            continue
        version, path = wheels[name]
        if not req.specifier.contains(version, prereleases=True):
            problems.append(f"{req} (wanted by {wanted_by}) is met by {name} {version} only")
        if name in seen:
            continue
        seen[name] = path
        with zipfile.ZipFile(path) as archive:
            meta = next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))
            parsed = Parser().parsestr(archive.read(meta).decode())
        todo += [(Requirement(r), f"{name} {version}") for r in parsed.get_all("Requires-Dist") or []]
    return seen, problems


def main() -> int:
    wheel_dir = Path(sys.argv[1])
    roots: list[Requirement] = []
    for arg in sys.argv[2:]:
        if arg == "--pyproject":
            roots += project_requirements()
        else:
            roots += [Requirement(r) for r in requirement_lines(Path(arg))]
    wheels = wheels_of([wheel_dir])
    seen, problems = closure(roots, wheels)
    unused = sorted(set(wheels) - set(seen))
    for problem in problems:
        print(f"windows_deps: {problem}", file=sys.stderr)
    if unused:
        print(f"windows_deps: not needed on Windows: {', '.join(unused)}", file=sys.stderr)
    return 1 if problems or unused else 0


if __name__ == "__main__":
    sys.exit(main())

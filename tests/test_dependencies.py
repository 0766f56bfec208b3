"""The wheel declares ranges; the tests install exact, hash-pinned versions from one lock per
platform, and the oldest release each range admits is one that a test stage runs."""

from __future__ import annotations

import re
import tomllib
from pathlib import Path

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name
from packaging.version import Version

ROOT = Path(__file__).resolve().parent.parent
PIN = re.compile(r"^([A-Za-z0-9_.-]+)==(\S+) --hash=sha256:[0-9a-f]{64}$")
LOCKS = ["requirements-dev.txt", "windows/lock.txt"]


def declared() -> dict[str, Requirement]:
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    return {canonicalize_name(r.name): r for r in map(Requirement, project["dependencies"])}


def pins(name: str) -> dict[str, Version]:
    found = {}
    for line in (ROOT / name).read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            match = PIN.match(line)
            assert match, f"{name}: not an exact, hash-pinned line: {line!r}"
            found[canonicalize_name(match.group(1))] = Version(match.group(2))
    return found


def test_runtime_dependencies_are_open_ranges_from_a_lower_bound() -> None:
    # A host keeps the releases it has: no exact pin and no cap.
    for name, req in declared().items():
        assert [s.operator for s in req.specifier] == [">="], f"{name}: {req}"


@pytest.mark.parametrize("lock", LOCKS)
def test_each_lock_pins_every_dependency_inside_its_range(lock: str) -> None:
    locked = pins(lock)
    for name, req in declared().items():
        assert name in locked, f"{lock} does not pin {name}"
        assert locked[name] in req.specifier, f"{lock}: {name} {locked[name]} is outside {req}"


def test_lower_bounds_are_the_releases_a_stage_runs() -> None:
    # windows/lowest.txt is what the frozen-host stage runs on and the pip stage keeps.
    lowest = pins("windows/lowest.txt")
    bounds = {name: Version(next(iter(req.specifier)).version) for name, req in declared().items()}
    assert lowest == bounds

"""A PATH that holds only the few commands a launcher needs before it finds its interpreter, for
running the commands of scripts/ as on a machine without CPython 3.12 (or without any Python)."""

from __future__ import annotations

import os
import shutil
from pathlib import Path

# What the launchers and scripts/env.sh call before they look for an interpreter.
BASE_COMMANDS = ("bash", "dirname", "cat", "sort", "tail")


def bare_path(folder: Path, **pythons: str) -> Path:
    """`folder` made a PATH of the base commands, and of each interpreter given by its name on
    PATH (python3=..., python3.12=...)."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in BASE_COMMANDS:
        found = shutil.which(name)
        assert found is not None, f"no {name} on this machine"
        (folder / name).symlink_to(found)
    for name, target in pythons.items():
        (folder / name.replace("_", ".")).symlink_to(target)
    return folder


def bare_env(path: Path, home: Path) -> dict[str, str]:
    """Only what a person's shell would hold: no interpreter of ours on the import path, no preload,
    no bytecode written into the tree."""
    env = {"PATH": str(path), "HOME": str(home), "PYTHONDONTWRITEBYTECODE": "1"}
    if "DISPLAY" in os.environ:
        env["DISPLAY"] = os.environ["DISPLAY"]
    return env

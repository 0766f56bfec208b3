"""Shared pieces of the installer's tests: the module imported against an empty interface folder,
copies of the host's interface files, and a file that fails midway through a write."""

from __future__ import annotations

import shutil
import sys
from pathlib import Path
from types import ModuleType
from typing import Any

WEB = Path(__file__).resolve().parent.parent / "host" / "web"
INTERFACE = ("index.html", "scripts.js")


def import_installer(folder: Path) -> ModuleType:
    """The installer, imported with the interface folder pointed at `folder` (as a frozen bundle
    names its own); once imported, later calls return the same module."""
    sys._MEIPASS = str(folder)  # type: ignore[attr-defined]
    try:
        import Add_strategy_Zorvex
    finally:
        del sys._MEIPASS  # type: ignore[attr-defined]
    return Add_strategy_Zorvex


def copy_interface(folder: Path) -> Path:
    """A fresh copy of the host's two interface files in `folder`, which is created."""
    folder.mkdir()
    for name in INTERFACE:
        shutil.copyfile(WEB / name, folder / name)
    return folder


def contents(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


class FailingWriter:
    """A text file that writes part of what it is given, then fails (as a full disk would)."""

    def __init__(self, file: Any, error: BaseException) -> None:
        self.file, self.error = file, error

    def writelines(self, lines: list[str]) -> None:
        self.file.writelines(lines[: len(lines) // 2])
        self.file.flush()
        raise self.error

    def close(self) -> None:
        self.file.close()

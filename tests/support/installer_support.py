"""Shared pieces of the installer's tests: the module imported against an empty interface folder,
copies of the host's interface files, a file that fails midway through a write, and a file held
open by another process."""

from __future__ import annotations

import contextlib
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from types import ModuleType
from typing import Any

WEB = Path(__file__).resolve().parents[2] / "host" / "web"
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


# Another process's hold on a file, as a browser, an editor or a virus scanner takes it: open for
# reading, sharing read and write but not delete (what Python's own open() does on Windows too).
_HOLDER = """
import sys
if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateFileW.restype = wintypes.HANDLE
    kernel32.CreateFileW.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, wintypes.LPVOID,
                                     wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE]
    GENERIC_READ, FILE_SHARE_READ, FILE_SHARE_WRITE, OPEN_EXISTING = 0x80000000, 1, 2, 3
    handle = kernel32.CreateFileW(sys.argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, None,
                                  OPEN_EXISTING, 0, None)
    if handle in (None, wintypes.HANDLE(-1).value):
        raise ctypes.WinError(ctypes.get_last_error())
else:
    held = open(sys.argv[1], "rb")
print("open", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def held_open(path: Path) -> Iterator[None]:
    """Another process holds `path` open for reading while the block runs."""
    holder = subprocess.Popen(
        [sys.executable, "-c", _HOLDER, str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "open\n"
        yield
    finally:
        holder.communicate("", timeout=60)
        assert holder.returncode == 0

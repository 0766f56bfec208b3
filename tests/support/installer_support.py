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

# The lines of the host's page and page script that the four fragments follow.
ANCHOR1 = '<option value="Silver Lattice">Silver Lattice</option> '
ANCHOR2 = " " * 40 + (
    '<input type="number" id="pinYourFavoriteNumber_center_input" name="pinYourFavoriteNumber_center" '
    'placeholder="Your favorite number" min="1" max="36">'
)
ANCHOR3 = "toggleQuadrantsOptions();"
ANCHOR4 = 'pinFavoriteNumberInput.value = "";'


def inserted(text: str, anchor: str, fragment: str, following: int) -> str:
    """`text` with `fragment` placed after the first line holding `anchor` and the `following`
    lines after it (which then stand twice), worked out line by line here."""
    lines = text.splitlines(keepends=True)
    i = next(n for n, line in enumerate(lines) if anchor in line)
    if following == 0:
        lines[i] = lines[i].rstrip("\n") + fragment
    else:
        repeated = lines[i + 1 : i + 1 + following]
        lines[i + 1 : i + 1] = [*repeated, fragment]
    return "".join(lines)


def expected_install(html: str, js: str, code: list[str]) -> tuple[str, str]:
    """The two files as the four insertions leave them."""
    html = inserted(inserted(html, ANCHOR1, code[0], 0), ANCHOR2, code[1], 1)
    js = inserted(inserted(js, ANCHOR3, code[2], 0), ANCHOR4, code[3], 3)
    return html, js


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
# reading, sharing read and write but not delete (what Python's own open() does on Windows too),
# or, as an editor that locks the file takes it, sharing reading only.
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
    sharing = FILE_SHARE_READ | (FILE_SHARE_WRITE if sys.argv[2] == "read-write" else 0)
    handle = kernel32.CreateFileW(sys.argv[1], GENERIC_READ, sharing, None, OPEN_EXISTING, 0, None)
    if handle in (None, wintypes.HANDLE(-1).value):
        raise ctypes.WinError(ctypes.get_last_error())
else:
    held = open(sys.argv[1], "rb")
print("open", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def held_open(path: Path, sharing: str = "read-write") -> Iterator[None]:
    """Another process holds `path` open for reading while the block runs, sharing it for reading
    and writing ("read-write") or for reading only ("read")."""
    holder = subprocess.Popen(
        [sys.executable, "-c", _HOLDER, str(path), sharing], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "open\n"
        yield
    finally:
        holder.communicate("", timeout=60)
        assert holder.returncode == 0

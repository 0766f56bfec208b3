"""One run at a time in an output folder: a lock file created exclusively, holding the owner's
process id. It works the same on Linux and Windows; a lock left by a process that no longer runs
is taken over."""

from __future__ import annotations

import os
import socket
import sys
import time
from pathlib import Path

LOCK_NAME = ".main_job.lock"


class Busy(Exception):
    """Another run holds the folder."""


def process_alive(pid: int) -> bool:
    if pid <= 0:
        return False
    if sys.platform == "win32":
        return _windows_process_alive(pid)
    try:
        os.kill(pid, 0)  # signal 0 only asks; on Windows os.kill would end the process
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _windows_process_alive(pid: int) -> bool:
    import ctypes
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.OpenProcess.restype = wintypes.HANDLE
    kernel32.OpenProcess.argtypes = (wintypes.DWORD, wintypes.BOOL, wintypes.DWORD)
    kernel32.GetExitCodeProcess.argtypes = (wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD))
    kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
    query_limited_information, still_active, access_denied = 0x1000, 259, 5
    handle = kernel32.OpenProcess(query_limited_information, False, pid)
    if not handle:
        return ctypes.get_last_error() == access_denied  # it exists, but is not ours to look at
    try:
        code = wintypes.DWORD()
        if not kernel32.GetExitCodeProcess(handle, ctypes.byref(code)):
            return True
        return code.value == still_active
    finally:
        kernel32.CloseHandle(handle)


class OutLock:
    """Held while a run uses the folder: `acquire` raises Busy when a live process holds it."""

    def __init__(self, folder: Path) -> None:
        self.path = folder / LOCK_NAME
        self.held = False

    def acquire(self) -> None:
        for _ in range(3):
            try:
                fd = os.open(self.path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
            except FileExistsError:
                self._take_over_if_stale()
                continue
            with os.fdopen(fd, "w") as file:
                file.write(f"{os.getpid()} {socket.gethostname()}\n")
            self.held = True
            return
        raise Busy(f"{self.path} could not be taken; try again")

    def _take_over_if_stale(self) -> None:
        owner = self._owner()
        if owner is None:
            if self._age() < 10:  # its owner has just created it and is writing its id
                raise Busy("another run is starting in this folder")
        else:
            pid, host = owner
            if host != socket.gethostname():
                raise Busy(f"another run (process {pid} on {host}) is using this folder")
            if process_alive(pid):
                raise Busy(f"another run (process {pid}) is using this folder")
        # The owner is gone: move its file aside under a name of our own, so that of two runs that
        # take it over at once only the first succeeds, then try the exclusive create again.
        if self._owner() != owner:
            return
        aside = self.path.with_name(f"{LOCK_NAME}.stale-{os.getpid()}")
        try:
            os.replace(self.path, aside)
            os.remove(aside)
        except FileNotFoundError:
            pass

    def _owner(self) -> tuple[int, str] | None:
        try:
            pid, host = self.path.read_text().split(maxsplit=1)
            return int(pid), host.strip()
        except (OSError, ValueError):
            return None

    def _age(self) -> float:
        try:
            return time.time() - self.path.stat().st_mtime
        except OSError:
            return 0.0

    def release(self) -> None:
        if self.held:
            self.held = False
            try:
                os.remove(self.path)
            except FileNotFoundError:
                pass

"""One run at a time in an output folder: a lock file that the run holds locked by the operating
system for as long as it uses the folder, with the owner's process id in it for the message.

Taking the lock is one step of the system's own (an exclusive, non-blocking lock of the open file:
`flock` on Linux, `LockFile` on Windows) that either takes it or finds it taken, so of two runs
that find the same stale lock only one gets it. The system lets go of the lock when its process
ends, however it ends, so a lock left by a run that crashed is taken over at once.
"""

from __future__ import annotations

import errno
import os
import socket
import sys
from pathlib import Path

LOCK_NAME = ".main_job.lock"
# Windows locks byte ranges, and a locked range cannot be read by anyone else: the lock is on a
# byte far past the owner's line, which stays readable for the message.
_LOCKED_BYTE = 1 << 20


class Busy(Exception):
    """Another run holds the folder."""


class LinkedLock(Exception):
    """A link stands at the lock file's name."""


def _try_lock(fd: int) -> bool:
    """Locks the open file for this holder, or answers False when another holds it."""
    if sys.platform == "win32":
        import msvcrt

        os.lseek(fd, _LOCKED_BYTE, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
        except OSError:
            # On a file just opened the one failure is a byte locked by another handle: EACCES
            # on Windows, with no errno at all under Wine.
            return False
        return True
    import fcntl

    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    return True


def _unlock(fd: int) -> None:
    if sys.platform == "win32":
        import msvcrt

        os.lseek(fd, _LOCKED_BYTE, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
    else:
        import fcntl

        fcntl.flock(fd, fcntl.LOCK_UN)


def _read_owner(text: str) -> tuple[int, str] | None:
    try:
        pid, host = text.split(maxsplit=1)
        return int(pid), host.strip()
    except ValueError:
        return None


class OutLock:
    """Held while a run uses the folder: `acquire` raises Busy when another run holds it."""

    def __init__(self, folder: Path) -> None:
        self.path = folder / LOCK_NAME
        self._fd: int | None = None

    @property
    def held(self) -> bool:
        return self._fd is not None

    def acquire(self) -> None:
        for _ in range(3):
            fd = self._open()
            try:
                taken = self._take(fd)
            except BaseException:
                os.close(fd)  # and with it the lock
                raise
            if taken:
                self._fd = fd
                return
            os.close(fd)
        raise Busy(f"{self.path} could not be taken; try again")

    def _open(self) -> int:
        """The lock file, opened without following a link: one planted at its name (another account
        may write the folder) would have the job truncate and then remove the file it points to."""
        linked = LinkedLock(f"its lock file {self.path} is a symbolic link, which the job does not follow")
        if os.path.islink(self.path):  # also where O_NOFOLLOW is unknown (Windows)
            raise linked
        flags = os.O_RDWR | os.O_CREAT | getattr(os, "O_BINARY", 0) | getattr(os, "O_NOFOLLOW", 0)
        try:
            return os.open(self.path, flags, 0o644)
        except OSError as error:
            if error.errno == errno.ELOOP:  # planted since the look
                raise linked from None
            raise

    def _take(self, fd: int) -> bool:
        """Locks the file open as `fd` and writes the owner's line into it; False when its holder
        removed it as it let go (the next one is then to be locked), Busy when another holds it."""
        if not _try_lock(fd):
            raise Busy(self._holder())
        if not self._names(fd):
            return False
        owner = _read_owner(self._read(fd))
        if owner is not None:
            # A line left by a run that no longer holds the lock: the lock decides, not whether its
            # process id is alive (the system gives ids again, to other programs). A run on another
            # machine is left its folder: its lock may not reach this one.
            pid, host = owner
            if host != socket.gethostname():
                raise Busy(f"another run (process {pid} on {host}) is using this folder")
        os.ftruncate(fd, 0)
        os.lseek(fd, 0, os.SEEK_SET)
        os.write(fd, f"{os.getpid()} {socket.gethostname()}\n".encode())
        return True

    def _names(self, fd: int) -> bool:
        """Whether the lock's path still names the file open as `fd`."""
        try:
            now, ours = os.lstat(self.path), os.fstat(fd)
        except FileNotFoundError:
            return False
        return (now.st_dev, now.st_ino) == (ours.st_dev, ours.st_ino)

    @staticmethod
    def _read(fd: int) -> str:
        os.lseek(fd, 0, os.SEEK_SET)
        return os.read(fd, 4096).decode(errors="replace")

    def _holder(self) -> str:
        try:
            owner = _read_owner(self.path.read_text(errors="replace"))
        except OSError:
            owner = None
        if owner is None:
            return "another run is starting in this folder"
        pid, host = owner
        if host != socket.gethostname():
            return f"another run (process {pid} on {host}) is using this folder"
        return f"another run (process {pid}) is using this folder"

    def release(self) -> None:
        fd, self._fd = self._fd, None
        if fd is None:
            return
        try:
            os.ftruncate(fd, 0)  # no owner named any more, whatever happens next
            if sys.platform != "win32":
                # Removed while still locked: a run that opened it meanwhile sees it is gone.
                os.remove(self.path)
        finally:
            _unlock(fd)
            os.close(fd)
        if sys.platform == "win32":
            # Windows removes no file that is open; one that another run has open is its to take.
            try:
                os.remove(self.path)
            except OSError:
                pass

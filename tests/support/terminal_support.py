"""A job run as a user runs it from a terminal: a child process on a pseudo-terminal of its own, in
a session of its own with that terminal as its controlling one, so that Ctrl-C typed there and the
terminal closing reach it as the kernel sends them."""

from __future__ import annotations

import fcntl
import os
import select
import subprocess
import termios
import threading
import time
from collections.abc import Callable, Sequence


class Terminal:
    """A child on a pseudo-terminal; what it prints is gathered in `text`."""

    def __init__(self, argv: Sequence[str], env: dict[str, str], cwd: str | None = None) -> None:
        master, slave = os.openpty()
        self._master: int | None = master
        self.process = subprocess.Popen(
            argv,
            stdin=slave,
            stdout=slave,
            stderr=slave,
            env=env,
            cwd=cwd,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )
        os.close(slave)
        self._chunks: list[bytes] = []
        self._closing = threading.Event()
        self._reader = threading.Thread(target=self._read, args=(master,), daemon=True)
        self._reader.start()

    def _read(self, fd: int) -> None:
        while not self._closing.is_set():
            # Never blocked in a read: the terminal is closed only once this thread lets go of it,
            # as a read in progress would hold it open and the hangup would not come.
            if not select.select([fd], [], [], 0.05)[0]:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the child has gone, or the terminal was closed
                return
            if not chunk:
                return
            self._chunks.append(chunk)

    @property
    def text(self) -> str:
        return b"".join(self._chunks).decode(errors="replace").replace("\r\n", "\n")

    def wait_for(self, ready: Callable[[], bool], timeout: float = 60) -> None:
        deadline = time.monotonic() + timeout
        while not ready():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"never ready; it printed:\n{self.text}")
            time.sleep(0.02)

    def ctrl_c(self) -> None:
        assert self._master is not None
        os.write(self._master, b"\x03")  # the terminal's intr character: SIGINT to its foreground group

    def close(self) -> None:
        """The terminal window closed: the kernel hangs up on the session."""
        master, self._master = self._master, None
        if master is not None:
            self._closing.set()
            self._reader.join()
            os.close(master)

    def finish(self, timeout: float = 60) -> int:
        try:
            code = self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                os.killpg(self.process.pid, 9)
                self.process.wait()
            self.close()
        return code

"""The exit status of the player's tools."""

from __future__ import annotations

from enum import IntEnum


class ExitCode(IntEnum):
    DONE = 0
    # The run or a write after it failed (a mail, a record, a picture, a chart), a replay differed,
    # or standard output was closed before the answer was printed in full; what was done is saved.
    FAILED = 1
    REFUSED = 2  # before anything was played or written (a damaged records file included)
    HUNG_UP = 129  # SIGHUP: its terminal was closed
    INTERRUPTED = 130  # Ctrl-C, as a shell reports a process that SIGINT ended
    TERMINATED = 143  # SIGTERM, a plain kill

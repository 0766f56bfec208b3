"""What the player's tools print: standard output that a closed reader (`| head`) ends quietly,
and text that any terminal encoding can show.

Once the reader of standard output has gone, every later print is dropped, so that the work
behind the printing (the saving of a run, its picture) goes on; the tool says so in one line on
standard error when it ends.
"""

from __future__ import annotations

import errno
import os
import sys
from typing import Any, TextIO


class Console:
    """Wraps a text stream: a closed pipe ends the printing, never the caller."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream
        self.closed_pipe = False

    def write(self, text: str) -> int:
        if not self.closed_pipe:
            try:
                return self._stream.write(text)
            except OSError as error:
                self._reader_gone_or_raise(error)
        return len(text)

    def flush(self) -> None:
        if not self.closed_pipe:
            try:
                self._stream.flush()
            except OSError as error:
                self._reader_gone_or_raise(error)

    def _reader_gone_or_raise(self, error: OSError) -> None:
        # A closed pipe is EPIPE on POSIX and EINVAL on Windows; any other fault is not ours to hide.
        if not (isinstance(error, BrokenPipeError) or error.errno in (errno.EPIPE, errno.EINVAL)):
            raise error
        self.closed_pipe = True
        # What is still buffered would fail again when the interpreter exits and flushes it.
        try:
            fd = self._stream.fileno()
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, fd)
            os.close(devnull)
        except (OSError, ValueError, AttributeError):
            pass

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)


def shown_anywhere(stream: Any) -> None:
    """Characters the stream's encoding lacks are written as escapes instead of failing."""
    reconfigure = getattr(stream, "reconfigure", None)
    if reconfigure is not None:
        try:
            reconfigure(errors="backslashreplace")
        except (ValueError, OSError):
            pass


def take_stdout() -> Console:
    """Installs the Console on sys.stdout (and the escapes on both streams) for this process."""
    shown_anywhere(sys.stdout)
    shown_anywhere(sys.stderr)
    console = sys.stdout if isinstance(sys.stdout, Console) else Console(sys.stdout)
    sys.stdout = console
    return console


def give_back(console: Console) -> None:
    if sys.stdout is console:
        sys.stdout = console._stream

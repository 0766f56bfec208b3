"""What the interpreter's own file operations give on this platform, so that a test states the
behaviour it expects on Linux and on Windows alike: the modules read and write text files with
`open`, and inherit the platform's line ends, default encoding and errors from it."""

from __future__ import annotations

import locale
import os
import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

WINDOWS = sys.platform == "win32"

# What text mode writes for each line feed: CR LF on Windows.
NL = os.linesep.encode()

# The default encoding of `open`: UTF-8 on Linux, the ANSI code page (cp1252 here) on Windows.
ENCODING = locale.getpreferredencoding(False)


def written(text: bytes) -> bytes:
    """`text` (LF line ends) as text mode writes it back on this platform."""
    return text.replace(b"\n", NL)


def _undecodable() -> bytes:
    # UTF-8 refuses 0xff; cp1252 maps almost every byte, but leaves 0x81 and 0x8d undefined.
    for candidate in (b"\xff\xfe", b"\x81\x8d", b"\x81\xff\x8d\xfe"):
        try:
            candidate.decode(ENCODING)
        except UnicodeDecodeError:
            return candidate
    raise RuntimeError(f"no byte sequence found that {ENCODING} cannot decode")


# Bytes that the default encoding cannot decode: a file starting with them cannot be read as text.
UNDECODABLE = _undecodable()

# What opening a folder as a file raises: IsADirectoryError (errno 21) on Linux, PermissionError
# (errno 13) on Windows.
FOLDER_ERROR: type[OSError] = PermissionError if WINDOWS else IsADirectoryError
FOLDER_ERRNO = 13 if WINDOWS else 21


def error_of(operation: Callable[[], object]) -> BaseException:
    """The exception that `operation` raises, as the interpreter raises it here."""
    try:
        operation()
    except BaseException as error:
        return error
    raise AssertionError(f"{operation} raised nothing")


def folder_error(path: Path) -> OSError:
    """The interpreter's own error for reading the folder `path` as a text file."""
    error = error_of(lambda: path.open().read())
    assert isinstance(error, FOLDER_ERROR) and error.errno == FOLDER_ERRNO, error
    return error


def _can_symlink() -> bool:
    # Windows lets only some accounts make symbolic links, and Wine 8.0 makes relative ones that
    # it cannot follow: try making one and reading through it.
    with tempfile.TemporaryDirectory() as folder:
        target, link = os.path.join(folder, "target"), os.path.join(folder, "link")
        try:
            with open(target, "w") as f:
                f.write("followed")
            os.symlink("target", link)
            with open(link) as f:
                return f.read() == "followed"
        except (OSError, NotImplementedError, AttributeError):
            return False


# Whether this process can make a relative symbolic link and read a file through it.
SYMLINKS = _can_symlink()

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

import pytest

WINDOWS = sys.platform == "win32"

# What text mode writes for each line feed: CR LF on Windows.
NL = os.linesep.encode()

# The default encoding of `open`: UTF-8 on Linux, the ANSI code page on Windows (cp1252 in the
# default Wine pass; cp932, cp1251 or UTF-8 in the code-page passes of windows/wine_codepages.sh).
ENCODING = locale.getpreferredencoding(False)


def written(text: bytes) -> bytes:
    """`text` (LF line ends) as text mode writes it back on this platform."""
    return text.replace(b"\n", NL)


def encoded(text: str) -> bytes:
    """`text` (LF line ends) as text mode writes it here: the default encoding, the line ends."""
    return written(text.encode(ENCODING))


def _decodes(data: bytes) -> bool:
    try:
        data.decode(ENCODING)
    except UnicodeDecodeError:
        return False
    return True


def _undecodable() -> bytes | None:
    # A byte that the default encoding cannot decode whatever follows it (a lead byte of cp932
    # alone is not enough: with the right byte after it, it is a character). UTF-8 refuses 0xff;
    # cp1252 leaves 0x81, 0x8d, 0x8f, 0x90 and 0x9d undefined, cp1251 only 0x98, cp932 0x85, 0x86,
    # 0xeb, 0xec and 0xef; cp1256 defines every byte.
    for byte in (0xFF, *range(0x80, 0xFF), *range(0x80)):
        lead = bytes([byte])
        if not _decodes(lead) and not any(_decodes(lead + bytes([after])) for after in range(256)):
            return lead
    return None


# Bytes that the default encoding cannot decode, wherever they stand: a file starting with them
# cannot be read as text. None where every byte decodes (cp1256): tests that need them skip.
UNDECODABLE = _undecodable()
NEEDS_UNDECODABLE = pytest.mark.skipif(UNDECODABLE is None, reason=f"every byte decodes in {ENCODING}")


def _encodes(text: str) -> bool:
    try:
        text.encode(ENCODING)
    except UnicodeEncodeError:
        return False
    return True


# Characters outside ASCII that the code pages differ on (Greek, Cyrillic, the euro sign, a kanji).
_SAMPLES = ("\u03a9", "\u0416", "\u20ac", "\u6f22", "\u00e9")
# One the default encoding can write, and one it cannot (None under UTF-8, which writes them all).
ENCODABLE = next(c for c in _SAMPLES if _encodes(c))
UNENCODABLE = next((c for c in _SAMPLES if not _encodes(c)), None)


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

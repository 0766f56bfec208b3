"""The mark the player's tools leave in every PNG they draw, so that a picture of theirs can be told
from a file of the player's that a chart is asked to replace."""

from __future__ import annotations

import os
import struct
import zlib
from pathlib import Path
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from PIL import PngImagePlugin

_KEY = "Software"
_MARK = "Zorvex desk"
_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_MARK_CHUNK = f"{_KEY}\0{_MARK}".encode("latin-1")  # a tEXt chunk: keyword, NUL, text


def marked() -> PngImagePlugin.PngInfo:
    """The PNG text chunk to save a picture with."""
    from PIL import PngImagePlugin

    info = PngImagePlugin.PngInfo()
    info.add_text(_KEY, _MARK)
    return info


def drawn_here(path: Path) -> bool:
    """Whether the file is a PNG that these tools drew: one that holds the mark's text chunk, whole.
    Read with the standard library, since the command line is checked before the tools' packages
    are installed (by an interpreter that may have no Pillow)."""
    try:
        with open(path, "rb") as png:
            if png.read(len(_SIGNATURE)) != _SIGNATURE:
                return False
            while len(head := png.read(8)) == 8:
                length, kind = struct.unpack(">I4s", head)
                if kind == b"IEND":
                    break
                if kind == b"tEXt" and length == len(_MARK_CHUNK):
                    data, crc = png.read(length), png.read(4)
                    if data == _MARK_CHUNK and crc == struct.pack(">I", zlib.crc32(kind + data)):
                        return True
                else:
                    png.seek(length + 4, os.SEEK_CUR)  # the chunk's data and its check sum
    except OSError:
        pass
    return False

"""The mark the player's tools leave in every PNG they draw, so that a picture of theirs can be told
from a file of the player's that a chart is asked to replace."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from PIL import PngImagePlugin

_KEY = "Software"
_MARK = "Zorvex desk"


def marked() -> PngImagePlugin.PngInfo:
    """The PNG text chunk to save a picture with."""
    from PIL import PngImagePlugin

    info = PngImagePlugin.PngInfo()
    info.add_text(_KEY, _MARK)
    return info


def drawn_here(path: Path) -> bool:
    """Whether the file is a PNG that these tools drew (Pillow is imported only then: the command
    line is checked before the tools' packages are installed). Without Pillow, as in that first
    check, it says yes: the command checks again once they are, and refuses then."""
    try:
        from PIL import Image
    except ImportError:
        return True

    try:
        with Image.open(path) as img:
            return img.format == "PNG" and getattr(img, "text", {}).get(_KEY) == _MARK
    except (OSError, ValueError, Image.DecompressionBombError):
        return False

"""Files written whole, under a fixed name in a folder that others may write to as well.

The content goes to a new file of a random name beside the target (created exclusively, so that
no link planted beside the target is ever written through), which then takes the target's place:
a link planted at the target's name is replaced, its own target left as it was, and a write that
fails (a full disk, Ctrl-C) leaves neither a half-written file nor a stray copy.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

# The copies' names end so: the checks for half-written files look for it.
PARTIAL_SUFFIX = ".part"


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


@contextmanager
def written_whole(path: Path) -> Iterator[Path]:
    """The new, empty file to write `path`'s content into; moved into place when the block ends."""
    fd, name = tempfile.mkstemp(prefix=f".{path.name}.", suffix=PARTIAL_SUFFIX, dir=path.parent)
    os.close(fd)
    temp = Path(name)
    try:
        yield temp
        os.chmod(temp, 0o666 & ~_umask())  # the permissions a plain open() would have given it
        os.replace(temp, path)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise

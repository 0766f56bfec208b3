"""The host's settings server, serving a folder from a thread of its own for one test module."""

from __future__ import annotations

import threading
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

from web.server import WebServer


@contextmanager
def serving(folder: Path, **options: float) -> Iterator[WebServer]:
    """The server on `folder` at a free port, answering until the block ends."""
    with WebServer(folder, 0, quiet=True, **options) as web:
        thread = threading.Thread(target=web.serve_forever, daemon=True)
        thread.start()
        yield web
        web.shutdown()
        thread.join()

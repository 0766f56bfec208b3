"""How a parallel pass (pytest-xdist, `--dist loadfile`) deals the tests out to its workers: a file
to a worker, so that what a file sets up once is made once and its tests run in file order in one
process; but the files of SPREAD test by test, to any worker.

The leak checks are such a file: each test counts the blocks of its own calls, in whichever
process runs it, and together they take minutes under Wine, where on one worker they would end
the pass alone."""

from __future__ import annotations

from pathlib import PurePosixPath
from typing import Any

import pytest

SPREAD = frozenset({"test_leaks.py"})


def spread_or_file(nodeid: str, file_scope: str) -> str:
    """The unit of work of a test: its own id in a file of SPREAD, its file's otherwise."""
    return nodeid if PurePosixPath(nodeid.split("::", 1)[0]).name in SPREAD else file_scope


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_make_scheduler(config: pytest.Config, log: Any) -> Any:
    if config.getvalue("dist") != "loadfile":
        return None
    from xdist.scheduler import LoadFileScheduling

    class SpreadFileScheduling(LoadFileScheduling):
        def _split_scope(self, nodeid: str) -> str:
            return spread_or_file(nodeid, super()._split_scope(nodeid))

    return SpreadFileScheduling(config, log)

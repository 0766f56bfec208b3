"""Parametrize ids that are the same in every process: a case's repr without the object addresses
that some reprs carry, so that the workers of a parallel run agree on the list of tests."""

from __future__ import annotations

import re
from typing import Any

_ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")


def case_id(value: Any) -> str:
    return _ADDRESS.sub("", repr(value))

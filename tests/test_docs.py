"""The developer documents point at tests that exist."""

from __future__ import annotations

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAMED_TEST = re.compile(r"`tests/(\w+\.py)::(test_\w+)`(?: \(case \"([^\"]+)\"\))?")


def test_every_test_the_behaviour_document_names_exists() -> None:
    text = (ROOT / "docs" / "behaviour.md").read_text(encoding="utf-8")
    named = NAMED_TEST.findall(text)
    assert named, "the document names no test"
    missing = []
    for file, function, case in named:
        source = (ROOT / "tests" / file).read_text(encoding="utf-8") if (ROOT / "tests" / file).exists() else ""
        if not re.search(rf"^def {function}\(", source, re.MULTILINE) or (case and f'"{case}"' not in source):
            missing.append(f"{file}::{function}" + (f" ({case})" if case else ""))
    assert missing == []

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


def test_the_folder_table_names_every_top_level_folder_and_every_module_of_the_desk() -> None:
    text = (ROOT / "CONTRIBUTING.md").read_text(encoding="utf-8")
    table = text.split("## Where things are", 1)[1].split("\n## ", 1)[0]
    rows = dict(re.findall(r"^\| `([\w./-]+)/` \| (.*) \|$", table, re.MULTILINE))
    tracked = {p.name for p in ROOT.iterdir() if p.is_dir() and not p.name.startswith(".")}
    ignored = {"build", "dist", "out", "screenshots", "__pycache__"}
    assert {name.split("/")[0] for name in rows} == tracked - ignored - {p for p in tracked if p.endswith(".egg-info")}
    desk = ROOT / "desk"
    parts = [p.name for p in desk.glob("*.py") if p.name != "__init__.py"]
    parts += [f"{p.name}/" for p in desk.iterdir() if p.is_dir() and (p / "__init__.py").exists()]
    assert [name for name in sorted(parts) if f"`{name}`" not in rows["desk"]] == []


def test_the_readme_links_every_page_of_the_docs() -> None:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    pages = sorted(p.name for p in (ROOT / "docs").glob("*.md"))
    assert [name for name in pages if f"](docs/{name})" not in text] == []


def test_no_tool_or_command_changes_the_import_path() -> None:
    # The launchers put host/ and the root on the path; a module that edits sys.path hides that.
    allowed = {"scripts/stubtest.py", "scripts/check_num_core.py"}
    edits = re.compile(r"sys\.path\s*(\[|\.insert|\.append|\.extend|=)|addsitedir")
    found = [
        path.relative_to(ROOT).as_posix()
        for folder in ("desk", "bench", "scripts", "windows")
        for path in sorted((ROOT / folder).rglob("*.py"))
        if edits.search(path.read_text(encoding="utf-8")) and path.relative_to(ROOT).as_posix() not in allowed
    ]
    assert found == []

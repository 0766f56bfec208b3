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


def test_only_the_command_line_modules_read_a_command_line() -> None:
    # The rest of the tools take the settings objects those modules build.
    readers = {"options.py", "advise_options.py", "option_builders.py"}
    found = {
        path.name: bool(re.search(r"^\s*(import argparse|from argparse import)", text, re.MULTILINE))
        or "Namespace" in text
        for path in sorted((ROOT / "desk").rglob("*.py"))
        for text in [path.read_text(encoding="utf-8")]
    }
    assert sorted(name for name, reads in found.items() if reads and name not in readers) == []


def test_the_players_guide_names_every_option_of_both_commands() -> None:
    from desk import advise_options, options

    guide = (ROOT / "docs" / "player-guide.md").read_text(encoding="utf-8")
    named = {
        option
        for parser in (options.build_parser(), advise_options.build_parser())
        for action in parser._actions
        for option in action.option_strings
        if option.startswith("--") and option != "--help"
    }
    assert sorted(option for option in named if f"`{option}" not in guide) == []

"""Importing Add_strategy_Zorvex registers the strategy in the host's web interface.

Every import runs in a fresh interpreter against temporary copies of the host's files, pointed
to by `sys._MEIPASS` as a frozen host bundle does, or found beside a copy of the module file.
"""

from __future__ import annotations

import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path

import pytest

from support.fuzz_support import load_installer
from support.installer_support import (
    ANCHOR1,
    ANCHOR2,
    ANCHOR3,
    ANCHOR4,
    WEB,
    contents,
    copy_interface,
    expected_install,
    held_open,
)
from support.platform_files import folder_error

# Runs right after the import; `before` holds the modules loaded before it.
REPORT = """
loaded = sorted(set(sys.modules) - before)
import json, os, sys
m = sys.modules["Add_strategy_Zorvex"]
names = [k for k in vars(m) if not k.startswith("__")]
print("REPORT" + json.dumps({
    "names": names, "os": m.os is os, "sys": m.sys is sys, "loaded": loaded,
    "code": [m.code1, m.code2, m.code3, m.code4],
    "base_path": m.base_path, "file_path_html": m.file_path_html, "file_path_js": m.file_path_js,
}))
"""


def run_python(code: str) -> str:
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    return done.stdout


def install(folder: Path, *, report: bool = False) -> str:
    """Imports the installer in a new interpreter with `sys._MEIPASS` = `folder`; returns its output."""
    code = f"import sys\nbefore = set(sys.modules)\nsys._MEIPASS = {str(folder)!r}\nimport Add_strategy_Zorvex\n"
    return run_python(code + (REPORT if report else ""))


def split_report(out: str) -> tuple[str, dict]:
    printed, _, data = out.partition("REPORT")
    return printed, json.loads(data)


@pytest.fixture
def interface(tmp_path: Path) -> Path:
    """A fresh copy of the host's two interface files."""
    return copy_interface(tmp_path / "bundle")


class Elements(HTMLParser):
    """Elements in document order with attributes, visible text, line and indentation."""

    def __init__(self, source: str) -> None:
        super().__init__(convert_charrefs=True)
        self.lines = source.split("\n")
        self.found: list[dict] = []
        self.open: list[str] = []
        self.unclosed_at_end: list[str] = []
        self.feed(source)
        self.close()

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        line = self.lines[self.getpos()[0] - 1]
        self.found.append(
            {
                "tag": tag,
                "attrs": dict(attrs),
                "text": "",
                "indent": len(line) - len(line.lstrip()),
                "line": self.getpos()[0],
                "parent": self.open[-1] if self.open else None,
                "depth": len(self.open),
            }
        )
        if tag not in ("input", "meta", "link"):
            self.open.append(self.found[-1]["attrs"].get("id") or tag)

    def handle_endtag(self, tag: str) -> None:
        assert self.open, f"</{tag}> closes nothing"
        self.open.pop()

    def handle_data(self, data: str) -> None:
        if self.found and data.strip():
            self.found[-1]["text"] += data.strip()


def test_fragments_and_attributes(interface: Path) -> None:
    printed, data = split_report(install(interface, report=True))
    assert data["names"] == [
        "os",
        "sys",
        "add_code_after_line",
        "add_code_after_two_lines",
        "add_code_after_three_lines",
        "delete_blocks_from_html_file",
        "delete_blocks_from_js_file",
        "code1",
        "code2",
        "code3",
        "code4",
        "base_path",
        "file_path_html",
        "file_path_js",
    ]
    assert data["os"] and data["sys"]
    assert data["loaded"] == ["Add_strategy_Zorvex"], "it needs no module beyond os and sys"
    assert data["base_path"] == str(interface)
    assert data["file_path_html"] == str(interface / "index.html")
    assert data["file_path_js"] == str(interface / "scripts.js")
    code1, _, code3, _ = data["code"]
    assert all(c.isascii() for c in data["code"])
    assert code1 == "\n" + " " * 44 + '<option value="Zorvex">Raise the Zorvex</option>\n'
    assert code3 == "\ntoggleZorvexOptions();\n"
    assert printed == ""


def test_settings_block_layout(interface: Path) -> None:
    code2 = split_report(install(interface, report=True))[1]["code"][1]
    assert code2.startswith("\n") and code2.endswith("</div>\n")
    lines = code2[1:-1].split("\n")
    assert lines.count("") == 1, "one blank line between the two blocks"
    parsed = Elements(code2)
    assert parsed.open == ["Zorvex_dozens_options"], "only the second container is left open"
    rows = [(e["tag"], e["attrs"], e["text"], e["indent"]) for e in parsed.found]
    assert rows == [
        ("div", {"id": "Zorvex_dozen_bet_container", "class": "hidden"}, "", 36),
        ("select", {"id": "Zorvex_dozen_bet", "name": "Zorvex_dozen_bet"}, "", 40),
        ("option", {"value": "", "disabled": None, "selected": None}, "Betting dozens option:", 44),
        ("option", {"value": "Zorvex FTW + Fathest Dozen"}, "F.T.W. and chase the loser dozen", 44),
        ("option", {"value": "Zorvex Static Dozen"}, "Static Dozens", 44),
        ("div", {"id": "Zorvex_dozens_options", "class": "input-row hidden"}, "", 36),
        ("div", {"id": "Zorvex_first_dozen_bet_container"}, "", 40),
        (
            "input",
            {
                "type": "number",
                "id": "Zorvex_first_dozen_bet",
                "name": "Zorvex_first_dozen_bet",
                "placeholder": "Select a dozen",
                "min": "1",
                "max": "3",
            },
            "",
            44,
        ),
        ("div", {"id": "Zorvex_second_dozen_bet_container"}, "", 40),
        (
            "input",
            {
                "type": "number",
                "id": "Zorvex_second_dozen_bet",
                "name": "Zorvex_second_dozen_bet",
                "placeholder": "Select another dozen",
                "min": "1",
                "max": "3",
            },
            "",
            44,
        ),
    ]
    # Every element on a line of its own; closing tags of containers on lines of their own too.
    assert len({e["line"] for e in parsed.found}) == len(parsed.found)
    closers = [(line.strip(), len(line) - len(line.lstrip())) for line in lines if line.strip().startswith("</")]
    assert closers == [("</select>", 40), ("</div>", 36), ("</div>", 40), ("</div>", 40)]


def test_page_script_layout(interface: Path) -> None:
    code4 = split_report(install(interface, report=True))[1]["code"][3]
    assert code4.startswith("\nfunction toggleZorvexOptions() {\n")
    assert code4.endswith('            ZorvexSecondDozenInput.setCustomValidity("");\n')
    lines = code4[1:-1].split("\n")
    assert all((len(line) - len(line.lstrip(" "))) % 4 == 0 for line in lines)
    comments = [line.strip() for line in lines if line.strip().startswith("//")]
    assert comments == ["// VALIDATION", "// MAIN STRATEGY CHANGE", "// Reset state", "// DOZENS SELECTION CHANGE"]
    for heading in ("// VALIDATION", "// MAIN STRATEGY CHANGE", "// DOZENS SELECTION CHANGE"):
        at = lines.index("    " + heading)
        assert lines[at - 1] == "", f"{heading} starts a group after a blank line"
    lookups = {
        "strategyDropdown": "option_menu_strategy",
        "ZorvexDozenOptions": "Zorvex_dozen_bet_container",
        "ZorvexDozens": "Zorvex_dozen_bet",
        "ZorvexDozensContainer": "Zorvex_dozens_options",
        "ZorvexFirstDozenInput": "Zorvex_first_dozen_bet",
        "ZorvexSecondDozenInput": "Zorvex_second_dozen_bet",
    }
    for constant, element in lookups.items():
        assert f'    const {constant} = document.getElementById("{element}");' in lines
    # Left open for the host's repeated lines: the `if` block, the listener call, the function.
    assert code4.count("{") - code4.count("}") == 3
    assert code4.count("(") - code4.count(")") == 1


def test_install_adds_each_fragment_once_and_closes_everything(interface: Path) -> None:
    before = contents(interface)
    printed, data = split_report(install(interface, report=True))
    assert printed == ""
    html, js = (interface / "index.html").read_text(), (interface / "scripts.js").read_text()
    assert (html, js) == expected_install(before["index.html"].decode(), before["scripts.js"].decode(), data["code"])
    for text, fragments in ((html, data["code"][:2]), (js, data["code"][2:])):
        for fragment in fragments:
            assert text.count(fragment) == 1
    # The menu entry directly after "Silver Lattice", inside the strategy menu.
    menu = [e for e in Elements(html).found if e["parent"] == "option_menu_strategy"]
    texts = [e["text"] for e in menu]
    assert texts[texts.index("Silver Lattice") + 1] == "Raise the Zorvex"
    assert Elements(html).open == []
    assert js.count("{") == js.count("}") and js.count("(") == js.count(")")
    assert js.count("toggleZorvexOptions();") == 1


def test_install_while_the_page_is_held_open(interface: Path) -> None:
    # A browser or editor showing the page: the strategy is registered all the same.
    before = contents(interface)
    with held_open(interface / "index.html"):
        printed, data = split_report(install(interface, report=True))
    assert printed == ""
    html, js = (interface / "index.html").read_text(), (interface / "scripts.js").read_text()
    assert (html, js) == expected_install(before["index.html"].decode(), before["scripts.js"].decode(), data["code"])
    assert sorted(contents(interface)) == ["index.html", "scripts.js"]


def test_second_import_in_a_new_process_changes_nothing(interface: Path) -> None:
    install(interface)
    once = contents(interface)
    assert install(interface) == ""
    # Even a fresh execution of the module in the same process leaves the files alone.
    code = (
        f"import sys\nsys._MEIPASS = {str(interface)!r}\nimport Add_strategy_Zorvex\n"
        "del sys.modules['Add_strategy_Zorvex']\nimport Add_strategy_Zorvex\n"
    )
    assert run_python(code) == ""
    assert contents(interface) == once


def test_partly_installed_files_get_the_missing_fragments(interface: Path) -> None:
    pristine = contents(interface)
    install(interface)
    full = contents(interface)
    # The host shipped a fresh scripts.js but kept the patched index.html.
    (interface / "scripts.js").write_bytes(pristine["scripts.js"])
    assert install(interface) == ""
    assert contents(interface) == full


def not_found(anchor: str) -> str:
    return f"Target line '{anchor}' not found in file. Code not added."


def left_unchanged(folder: Path, why: str) -> str:
    return f"An error occurred: {str(folder / 'scripts.js')!r} left unchanged: {why}"


def no_settings_block(folder: Path) -> str:
    return left_unchanged(
        folder, f"its page script needs the settings block, which {str(folder / 'index.html')!r} does not hold"
    )


NO_FUNCTION = (
    f"the function toggleZorvexOptions cannot go in (Target line '{ANCHOR4}' not found in file), and its call alone "
    "would stop the page's script"
)


@pytest.mark.parametrize(
    ("step", "name", "anchor", "near_miss", "present"),
    [
        # Each host line differs from its anchor by one character; the message names the anchor in full.
        (0, "index.html", ANCHOR1, ANCHOR1.rstrip(), [0, 1, 1, 1]),  # the trailing space matters
        # So do all forty leading spaces. Without the settings block the page script stays out: its
        # function would look up elements the page does not have.
        (1, "index.html", ANCHOR2, ANCHOR2[1:], [1, 0, 0, 0]),
        # The function alone is never called: the page runs as before.
        (2, "scripts.js", ANCHOR3, "toggleQuadrantsOptions( );", [1, 1, 0, 1]),
        # The call alone would stop the page's script: neither goes in.
        (3, "scripts.js", ANCHOR4, "pinFavoriteNumberInput.value = '';", [1, 1, 0, 0]),
    ],
)
def test_missing_anchor_skips_what_cannot_work_without_it(
    interface: Path, step: int, name: str, anchor: str, near_miss: str, present: list[int]
) -> None:
    page = interface / name
    text = page.read_text()
    assert text.count(anchor) == 1
    page.write_text(text.replace(anchor, near_miss))
    js_before = (interface / "scripts.js").read_bytes()
    printed, data = split_report(install(interface, report=True))
    expected = {
        0: [not_found(anchor)],
        1: [not_found(anchor), no_settings_block(interface)],
        2: [not_found(anchor)],
        3: [left_unchanged(interface, NO_FUNCTION)],
    }[step]
    assert printed.splitlines() == expected
    html, js = (interface / "index.html").read_text(), (interface / "scripts.js").read_text()
    counts = [
        html.count(data["code"][0]),
        html.count(data["code"][1]),
        js.count(data["code"][2]),
        js.count(data["code"][3]),
    ]
    assert counts == present
    if present[2:] == [0, 0]:
        assert (interface / "scripts.js").read_bytes() == js_before


def test_missing_files_are_reported_per_step(tmp_path: Path) -> None:
    out = install(tmp_path)
    html, js = tmp_path / "index.html", tmp_path / "scripts.js"
    assert out == (
        f"An error occurred: [Errno 2] No such file or directory: {str(html)!r}\n" * 2
        + f"An error occurred: [Errno 2] No such file or directory: {str(js)!r}\n" * 2
    )
    assert list(tmp_path.iterdir()) == []


def test_a_print_in_the_installers_namespace_gets_its_lines(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    # A host that gives the module its own `print` (to log, or to show the lines itself).
    lines: list[tuple[object, ...]] = []
    load_installer(tmp_path, print=lambda *args: lines.append(args))
    html = str(tmp_path / "index.html")
    assert (
        lines
        == [(f"An error occurred: [Errno 2] No such file or directory: {html!r}",)] * 2
        + [(f"An error occurred: [Errno 2] No such file or directory: {str(tmp_path / 'scripts.js')!r}",)] * 2
    )
    assert capsys.readouterr().out == ""


def test_unreadable_file_is_reported_not_skipped(interface: Path) -> None:
    (interface / "scripts.js").unlink()
    (interface / "scripts.js").mkdir()
    out = install(interface)
    # IsADirectoryError on Linux, PermissionError on Windows: the interpreter's own error.
    assert out.splitlines() == [f"An error occurred: {folder_error(interface / 'scripts.js')}"] * 2
    assert "Raise the Zorvex" in (interface / "index.html").read_text()


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="this platform makes no FIFOs (os.mkfifo)")
def test_a_fifo_for_a_page_is_refused_and_the_host_starts(interface: Path) -> None:
    # Opened for reading, a FIFO waits for a writer: the host's start would hang on it.
    html = interface / "index.html"
    html.unlink()
    os.mkfifo(html)
    out = install(interface)
    refused = f"{str(html)!r} is not a regular file"
    assert out.splitlines()[:2] == [f"An error occurred: {refused}"] * 2
    (js_line,) = out.splitlines()[2:]  # the page script waits for a page that can run it
    assert js_line.startswith(f"An error occurred: {str(interface / 'scripts.js')!r} left unchanged: ")
    assert js_line.endswith(f"({refused})")
    assert stat.S_ISFIFO(html.stat().st_mode) and sorted(p.name for p in interface.iterdir()) == [
        "index.html",
        "scripts.js",
    ]


@pytest.mark.parametrize("frozen", [False, True])
def test_interface_folder(tmp_path: Path, frozen: bool) -> None:
    """Beside the module file, unless a frozen bundle names its own folder."""
    module_dir, bundle_dir = tmp_path / "modules", tmp_path / "bundle"
    for folder in (module_dir, bundle_dir):
        copy_interface(folder)
    spec = importlib.util.find_spec("Add_strategy_Zorvex")
    assert spec is not None and spec.origin is not None
    shutil.copy(spec.origin, module_dir)
    code = f"import sys\nsys.path.insert(0, {str(module_dir)!r})\nbefore = set(sys.modules)\n"
    if frozen:
        code += f"sys._MEIPASS = {str(bundle_dir)!r}\n"
    code += "import Add_strategy_Zorvex\n" + REPORT
    printed, data = split_report(run_python(code))
    chosen, other = (bundle_dir, module_dir) if frozen else (module_dir, bundle_dir)
    assert printed == ""
    assert data["base_path"] == str(chosen)
    assert "Raise the Zorvex" in (chosen / "index.html").read_text()
    assert (other / "index.html").read_bytes() == (WEB / "index.html").read_bytes()

"""The five line-editing functions of Add_strategy_Zorvex, byte for byte on real files."""

from __future__ import annotations

import os
import types
from collections.abc import Callable, Iterator
from pathlib import Path
from types import ModuleType
from typing import Any, Self

import pytest

from support import patch_twins
from support.fuzz_support import Mutator
from support.installer_support import import_installer
from support.platform_files import NEEDS_UNDECODABLE, UNDECODABLE, written


@pytest.fixture(scope="module")
def mod(tmp_path_factory: pytest.TempPathFactory) -> ModuleType:
    """The module, imported with the interface folder pointed at an empty temporary folder."""
    return import_installer(tmp_path_factory.mktemp("no_interface"))


@pytest.fixture
def edit(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> Callable[..., tuple[bytes, str]]:
    """Writes `content` to a file, runs `func(path, *args)` and returns (new bytes, printed text)."""

    def run(func: Callable[..., None], content: bytes, *args: object) -> tuple[bytes, str]:
        path = tmp_path / "page.txt"
        path.write_bytes(content)
        capsys.readouterr()
        assert func(str(path), *args) is None
        out = capsys.readouterr().out
        assert sorted(os.listdir(tmp_path)) == ["page.txt"], "a temporary file was left behind"
        return path.read_bytes(), out

    return run


WORKED = b"L1\nT anchor\nN1\nN2\nN3\nL6\n"


@pytest.mark.parametrize(
    ("name", "content", "expected"),
    [
        # The worked example: L1, T, N1, N2, N3, L6 with the anchor on T.
        ("add_code_after_line", WORKED, b"L1\nT anchor<F>\nN1\nN2\nN3\nL6\n"),
        ("add_code_after_two_lines", WORKED, b"L1\nT anchor\nN1\n<F>\nN1\nN2\nN3\nL6\n"),
        ("add_code_after_three_lines", WORKED, b"L1\nT anchor\nN1\nN2\nN3\n<F>\nN1\nN2\nN3\nL6\n"),
        # CR LF and lone CR come back as the platform's line ends, untouched lines too.
        ("add_code_after_line", b"L1\r\nT anchor\r\nN1\r\n", b"L1\nT anchor<F>\nN1\n"),
        ("add_code_after_two_lines", b"L1\rT anchor\rN1\r", b"L1\nT anchor\nN1\n<F>\nN1\n"),
        # Anchor on the last line: the fragment follows it directly, nothing is repeated.
        ("add_code_after_line", b"L1\nT anchor", b"L1\nT anchor<F>\n"),
        ("add_code_after_two_lines", b"L1\nT anchor\n", b"L1\nT anchor\n<F>\n"),
        ("add_code_after_three_lines", b"L1\nT anchor", b"L1\nT anchor<F>\n"),
        # Exactly three lines after the anchor, the last without a line end.
        ("add_code_after_three_lines", b"T anchor\n}\n});\n}", b"T anchor\n}\n});\n}<F>\n}\n});\n}"),
        # Only the first line holding the anchor gets the fragment.
        ("add_code_after_line", b"anchor 1\nanchor 2\n", b"anchor 1<F>\nanchor 2\n"),
        ("add_code_after_two_lines", b"anchor\nanchor\nanchor\n", b"anchor\nanchor\n<F>\nanchor\nanchor\n"),
    ],
)
def test_insert_places_fragment(mod: ModuleType, edit, name: str, content: bytes, expected: bytes) -> None:
    result, out = edit(getattr(mod, name), content, "<F>\n", "anchor")
    assert (result, out) == (written(expected), "")


@pytest.mark.parametrize("name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"])
def test_empty_anchor_matches_the_first_line(mod: ModuleType, edit, name: str) -> None:
    result, _ = edit(getattr(mod, name), b"a\nb\nc\nd\n", "X\n", "")
    first_line = {
        "add_code_after_line": b"aX\n",
        "add_code_after_two_lines": b"a\nb\nX\n",
        "add_code_after_three_lines": b"a\nb\nc\nd\nX\n",
    }[name]
    assert result.startswith(written(first_line))


def test_anchor_is_matched_exactly_with_its_spaces(mod: ModuleType, edit) -> None:
    content = b"<option>Silver</option>\n<option>Silver</option> \n"
    result, _ = edit(mod.add_code_after_line, content, "\nNEW\n", "</option> ")
    assert result == written(b"<option>Silver</option>\n<option>Silver</option> \nNEW\n")


def test_a_direct_call_inserts_again(mod: ModuleType, edit, tmp_path: Path) -> None:
    once, _ = edit(mod.add_code_after_line, b"anchor\nend\n", "\nF\n", "anchor")
    mod.add_code_after_line(str(tmp_path / "page.txt"), "\nF\n", "anchor")
    assert (tmp_path / "page.txt").read_bytes() == written(b"anchor\nF\nF\nend\n")
    assert once == written(b"anchor\nF\nend\n")


@pytest.mark.parametrize(
    ("name", "content", "code", "target", "message"),
    [
        ("add_code_after_line", b"", "F", "anchor", "Target line 'anchor' not found in file. Code not added."),
        ("add_code_after_two_lines", b"a\nb\n", "F", "zz", "Target line 'zz' not found in file. Code not added."),
        # An empty file never tests the anchor; a number then fails where the not-found line is built.
        ("add_code_after_line", b"", "F", 5, 'An error occurred: can only concatenate str (not "int") to str'),
        (
            "add_code_after_line",
            b"a\n",
            "F",
            5,
            "An error occurred: 'in <string>' requires string as left operand, not int",
        ),
        # The three-line variant checks for one following line only.
        ("add_code_after_three_lines", b"anchor\n}\n", "F", "anchor", "An error occurred: list index out of range"),
        (
            "add_code_after_three_lines",
            b"anchor\n}\n});\n",
            "F",
            "anchor",
            "An error occurred: list index out of range",
        ),
        ("add_code_after_line", b"anchor\n", 7, "anchor", "An error occurred: write() argument must be str, not int"),
    ],
)
def test_insert_reports_and_leaves_file(mod: ModuleType, edit, name, content, code, target, message) -> None:
    result, out = edit(getattr(mod, name), content, code, target)
    assert (result, out) == (content, message + "\n")


@NEEDS_UNDECODABLE
def test_insert_reports_undecodable_file(mod: ModuleType, edit, tmp_path: Path) -> None:
    content = UNDECODABLE + b" anchor\n"
    probe = tmp_path / "probe"
    probe.write_bytes(content)
    with pytest.raises(UnicodeDecodeError) as info:
        probe.read_text()  # the platform's default encoding, as the function reads
    probe.unlink()
    result, out = edit(mod.add_code_after_two_lines, content, "F", "anchor")
    assert (result, out) == (content, f"An error occurred: {info.value}\n")


def test_insert_reports_missing_file(mod: ModuleType, tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    missing = tmp_path / "absent.html"
    mod.add_code_after_two_lines(str(missing), "F", "anchor")
    assert capsys.readouterr().out == f"An error occurred: [Errno 2] No such file or directory: {str(missing)!r}\n"
    assert not missing.exists()


@pytest.mark.parametrize(
    ("name", "args", "kwargs", "error"),
    [
        (
            "add_code_after_line",
            ("f", "c"),
            {},
            "add_code_after_line() missing 1 required positional argument: 'target_line'",
        ),
        (
            "add_code_after_two_lines",
            ("f", "c", "t", "x"),
            {},
            "add_code_after_two_lines() takes 3 positional arguments but 4 were given",
        ),
        (
            "add_code_after_three_lines",
            ("f",),
            {"code_to_add": "c", "anchor": "t"},
            "add_code_after_three_lines() got an unexpected keyword argument 'anchor'",
        ),
        (
            "delete_blocks_from_html_file",
            (),
            {},
            "delete_blocks_from_html_file() missing 2 required positional arguments: 'file_path' and 'start_markers'",
        ),
        (
            "delete_blocks_from_js_file",
            ("f",),
            {"file_path": "g"},
            "delete_blocks_from_js_file() got multiple values for argument 'file_path'",
        ),
    ],
)
def test_argument_errors_come_before_any_reading(mod: ModuleType, capsys, name, args, kwargs, error) -> None:
    with pytest.raises(TypeError) as info:
        getattr(mod, name)(*args, **kwargs)
    assert str(info.value) == error
    assert capsys.readouterr().out == ""


def test_keywords_bind_by_name(mod: ModuleType, tmp_path: Path) -> None:
    path = tmp_path / "page.txt"
    path.write_bytes(b"anchor\nnext\n")
    mod.add_code_after_two_lines(target_line="anchor", code_to_add="F\n", file_path=str(path))
    mod.delete_blocks_from_js_file(start_markers=["F"], file_path=path)  # a path object works too
    assert path.read_bytes() == written(b"anchor\nnext\nnext\n")


def test_documentation_texts(mod: ModuleType) -> None:
    for name in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"):
        assert getattr(mod, name).__doc__ is None
    assert mod.delete_blocks_from_html_file.__doc__ == (
        "\n    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
        "    until the corresponding closing tag.\n    \n"
        "    :param file_path: Path to the HTML file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n    "
    )
    assert mod.delete_blocks_from_js_file.__doc__ == (
        "\n    Removes all blocks of code in a file starting with any marker in start_markers until the next "
        "closing brace.\n    \n"
        "    :param file_path: Path to the JavaScript file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n    "
    )


HTML = b"""<p>keep 1</p>
<div id="zorvex">
  <div class="inner">
    <div></div>
  </div>
</div>
<p>keep 2</p>
"""


@pytest.mark.parametrize(
    ("content", "markers", "expected"),
    [
        # A nested block goes whole, from its marker line to the line that balances it.
        (HTML, ["zorvex"], b"<p>keep 1</p>\n<p>keep 2</p>\n"),
        # The first marker that hits decides; several blocks go in one call.
        (b"a\n<div id=x>\n</div>\nb\n<div id=y></div>\nc\n", ["id=y", "id=x"], b"a\nb\nc\n"),
        # A marker line without an opening ends its block at once: only that line goes.
        (b"a\nmarker\nb\n", ["marker"], b"a\nb\n"),
        # A second marker inside an open block restarts the count from its line.
        (b'<div id="a">\n<div id="b">\n</div>\n</div>\ntail\n', ["id="], b"</div>\ntail\n"),
        # Two openings on the marker line: the block ends where the closings outnumber them by two.
        (b"<div m><div>\n</div>\n<div></div></div></div>\nkept\n", ["m>"], b"kept\n"),
        # "</div>" counts once, never as an opening too.
        (b"<div m>\n</div>\nkept\n", ["m>"], b"kept\n"),
        # A block that never balances runs to the end of the file.
        (b"a\n<div m>\n<div>\nb\n", ["m>"], b"a\n"),
        # No markers: nothing removed, the file still rewritten (CR LF becomes the platform's).
        (b"a\r\n<div>\r\n", [], b"a\n<div>\n"),
        (b"", ["m"], b""),
    ],
)
def test_delete_html_blocks(mod: ModuleType, edit, content: bytes, markers: list[str], expected: bytes) -> None:
    result, out = edit(mod.delete_blocks_from_html_file, content, markers)
    assert (result, out) == (written(expected), "")


JS = b"""const a = 1;
function toggleZorvexOptions() {
    if (x) {
        s = "{";
    }
}
const b = 2;
"""


@pytest.mark.parametrize(
    ("content", "markers", "expected"),
    [
        # Braces count anywhere, strings included: the "{" keeps the block open to the end.
        (JS, ["toggleZorvexOptions"], b"const a = 1;\n"),
        (JS.replace(b'"{"', b'"x"'), ["toggleZorvexOptions"], b"const a = 1;\nconst b = 2;\n"),
        (b"x\nf() { g(); }\ny\n", ["f()"], b"x\ny\n"),
        # A marker inside the open block restarts the count: the outer closing brace stays.
        (b"function a() {\nfunction b() {\n}\n}\nz\n", ["function"], b"}\nz\n"),
    ],
)
def test_delete_js_blocks(mod: ModuleType, edit, content: bytes, markers: list[str], expected: bytes) -> None:
    result, out = edit(mod.delete_blocks_from_js_file, content, markers)
    assert (result, out) == (written(expected), "")


@pytest.mark.parametrize("name", ["delete_blocks_from_html_file", "delete_blocks_from_js_file"])
def test_delete_errors_reach_the_caller(mod: ModuleType, tmp_path: Path, capsys, name: str) -> None:
    func = getattr(mod, name)
    with pytest.raises(FileNotFoundError):
        func(str(tmp_path / "absent"), ["m"])
    path = tmp_path / "page.txt"
    path.write_bytes(b"a\nb\n")
    with pytest.raises(TypeError, match="requires string as left operand"):
        func(str(path), [3])
    with pytest.raises(TypeError, match="not iterable"):
        func(str(path), None)
    if UNDECODABLE is not None:  # None where every byte decodes (cp1256)
        path.write_bytes(UNDECODABLE + b"\n")
        with pytest.raises(UnicodeDecodeError):
            func(str(path), ["m"])
        assert path.read_bytes() == UNDECODABLE + b"\n"
    assert capsys.readouterr().out == ""


# --- lines whose tests change the list they are read from ------------------------------------------
# `open` may be replaced in the module's namespace, as in a Python module, and the lines its
# `readlines()` hands back may run code when they are tested: each function then gives what the
# same code in Python gives (patch_twins.py), or raises what it raises.


class TouchingLine(str):
    """A line whose `in` test empties the list that holds it, or adds a line to it."""

    owner: list[Any]
    grow: bool

    def __new__(cls, text: str, owner: list[Any], grow: bool = False) -> Self:
        line = super().__new__(cls, text)
        line.owner, line.grow = owner, grow
        return line

    def __contains__(self, item: object) -> bool:
        if self.grow:
            self.owner.append("grown\n")
        else:
            self.owner.clear()
        return str.__contains__(self, item)  # type: ignore[operator]


class ClearingMarkers:
    """Markers whose iteration empties the list of lines."""

    def __init__(self, owner: list[Any]) -> None:
        self.owner = owner

    def __iter__(self) -> Iterator[str]:
        self.owner.clear()
        yield "marker"


class LinesFile:
    def __init__(self, lines: list[Any]) -> None:
        self.lines = lines

    def readlines(self) -> list[Any]:
        return self.lines

    def close(self) -> None:
        pass

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        pass


PLAIN = ["L1\n", "T anchor <div marker>\n", "N1\n", "N2 </div>\n", "N3\n", "L6\n"]


def touching(where: int, how: str) -> Callable[[], tuple[list[Any], Any]]:
    """Makes the lines (and the markers) of one case afresh for each reader."""

    def make() -> tuple[list[Any], Any]:
        lines: list[Any] = list(PLAIN)
        markers: Any = ["marker"]
        if how == "markers":
            markers = ClearingMarkers(lines)
        elif how == "element":  # a line that is a list: `in` compares its items, one of which clears
            lines[where] = ["L", Mutator(lines, grow=False)]
        else:
            lines[where] = TouchingLine(lines[where], lines, grow=how == "grow")
        return lines, markers

    return make


LIST_CASES = {
    "the anchor's test clears": touching(1, "clear"),
    "an earlier line's test clears": touching(0, "clear"),
    "the last line's test clears": touching(5, "clear"),
    "the anchor's test adds a line": touching(1, "grow"),
    "an item's comparison clears": touching(0, "element"),
    "the markers' iteration clears": touching(0, "markers"),
}
FUNCTIONS = [
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_html_file",
    "delete_blocks_from_js_file",
]


class ReadingOpen:
    """`open` whose reading hands out `lines`, the very list; writing goes to the built-in open."""

    def __init__(self) -> None:
        self.lines: list[Any] = []

    def __call__(self, file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
        return LinesFile(self.lines) if mode == "r" else open(file, mode, *args, **kwargs)


def run_with_lines(func: Callable[..., None], path: Path, case, reader: ReadingOpen, capsys) -> Any:
    """Calls `func` on `path` with its `open` reading the case's lines; returns what it left."""
    reader.lines, markers = case()
    path.write_bytes(b"on disk\n")
    capsys.readouterr()
    args = (markers,) if func.__name__.startswith("delete") else ("<F>\n", "anchor")
    try:
        func(str(path), *args)
        error = None
    except Exception as exc:
        error = (type(exc), str(exc))
    return path.read_bytes(), capsys.readouterr().out, error


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("case", LIST_CASES.values(), ids=LIST_CASES.keys())
def test_lines_changed_while_they_are_tested(
    mod: ModuleType, tmp_path: Path, capsys, monkeypatch: pytest.MonkeyPatch, name: str, case
) -> None:
    reader = ReadingOpen()
    monkeypatch.setattr(mod, "open", reader, raising=False)
    monkeypatch.setattr(patch_twins, "open", reader, raising=False)
    expected = run_with_lines(getattr(patch_twins, name), tmp_path / "twin.txt", case, reader, capsys)
    result = run_with_lines(getattr(mod, name), tmp_path / "page.txt", case, reader, capsys)
    if expected[2] is not None:  # a failed write: the twin wrote in place, the module leaves the file whole
        expected = (b"on disk\n", *expected[1:])
    assert result == expected


class OddHex:
    """What a replaced `os.urandom` may hand back: its hex() is not a str."""

    def __init__(self, value: object) -> None:
        self.value = value

    def hex(self) -> object:
        return self.value


@pytest.mark.parametrize("value", [5, b"ab", None])
def test_a_replaced_os_whose_random_text_is_no_str(
    mod: ModuleType, edit, monkeypatch: pytest.MonkeyPatch, value: object
) -> None:
    # The temporary file beside the target is named after it as an f-string would name it.
    fake_os = types.SimpleNamespace(**{name: getattr(os, name) for name in dir(os) if not name.startswith("__")})
    fake_os.urandom = lambda n: OddHex(value)
    monkeypatch.setattr(mod, "os", fake_os)
    result, out = edit(mod.add_code_after_line, b"anchor\nend\n", "<F>", "anchor")
    assert (result, out) == (written(b"anchor<F>end\n"), "")

"""Fuzz of the functions that touch files: the form data reader and the installer's five line
editors, with bad contents (invalid or non-object JSON, binary and undecodable bytes), folders in
place of files, files that vanish between the size query and the read, and arguments of every type.
The insert functions report every ordinary error on the console and never raise; every file is
left either as it was or as the edit makes it, and no temporary file stays behind."""

from __future__ import annotations

import contextlib
import importlib.util
import os
import sys
import tempfile
import types
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Zorvex
from support.fake_host import patched
from support.fuzz_support import FUZZ, Raised, call, hostile, junk, load_installer
from support.platform_files import ENCODABLE, ENCODING, UNDECODABLE

# --- read_data_from_file ------------------------------------------------------------------------

CONTENTS = st.one_of(
    st.sampled_from(
        [
            b"",
            b" ",
            b"{}",
            b'{"Zorvex_dozen_bet": "Zorvex FTW + Fathest Dozen"}',
            b"[1, 2]",
            b"null",
            b"42",
            b'"text"',
            b"{",
            b"\xff\xfe\x00{}",
            b"\x00\x01\x02",
            b'{"a": NaN, "b": Infinity}',
            b"9" * 5000,
            b"[" * 100_000,
            '{"k": "\u00e9"}'.encode("latin-1"),
            # What the default encoding cannot decode, and its own text outside ASCII.
            *([UNDECODABLE + b"{}"] if UNDECODABLE else []),
            f'{{"k": "{ENCODABLE}"}}'.encode(ENCODING),
        ]
    ),
    st.binary(max_size=64),
    st.text(max_size=64).map(lambda t: t.encode("utf-8", "surrogatepass")),
)


class VanishingPath:
    """`os.path` whose size query deletes (or replaces by a folder) the file it has just measured."""

    def __init__(self, folder: bool) -> None:
        self.folder = folder

    def getsize(self, path: str) -> int:
        size = os.path.getsize(path)
        os.remove(path)
        if self.folder:
            os.mkdir(path)
        return size

    def __getattr__(self, name: str) -> Any:
        return getattr(os.path, name)


@contextlib.contextmanager
def scratch() -> Iterator[Path]:
    with tempfile.TemporaryDirectory() as folder:
        yield Path(folder)


@FUZZ
@given(content=CONTENTS, where=st.sampled_from(["file", "folder", "missing", "vanishing", "vanishing-to-folder"]))
def test_read_data_from_file(content: bytes, where: str) -> None:
    with scratch() as folder:
        path = folder / "form_data.txt"
        if where == "folder":
            path.mkdir()
        elif where != "missing":
            path.write_bytes(content)
        os_module: Any = os
        if where.startswith("vanishing"):
            os_module = types.SimpleNamespace(**{**vars(os), "path": VanishingPath(folder=where.endswith("folder"))})
        with patched(Zorvex, os=os_module):
            value, exc = call(Zorvex.read_data_from_file, str(path))
        if exc is None and where == "file" and content == b"":
            assert value is None


# Never an int or a bool here: the reader would take it for a file descriptor of this process.
@FUZZ
@given(
    path=st.one_of(
        junk().filter(lambda v: not isinstance(v, int)),
        hostile().filter(lambda v: not isinstance(v, int)),
        st.sampled_from(["", ".", "\x00", "a" * 5000, b"no such file"]),
    )
)
def test_read_data_from_file_path(path: Any) -> None:
    call(Zorvex.read_data_from_file, path)


# --- the installer ------------------------------------------------------------------------------

HTML_ANCHOR_1 = '<option value="Silver Lattice">Silver Lattice</option> '
HTML_ANCHOR_2 = (
    "                                        "
    '<input type="number" id="pinYourFavoriteNumber_center_input" name="pinYourFavoriteNumber_center" '
    'placeholder="Your favorite number" min="1" max="36">'
)
JS_ANCHOR_3 = "toggleQuadrantsOptions();"
JS_ANCHOR_4 = 'pinFavoriteNumberInput.value = "";'

LINES = st.one_of(
    st.sampled_from(
        [HTML_ANCHOR_1, HTML_ANCHOR_2, JS_ANCHOR_3, JS_ANCHOR_4, "</div>", "}", "});", "<div>", "{", "", "x", "\r"]
    ),
    st.text(max_size=20),
)
FILE_TEXT = st.lists(LINES, max_size=12).map(lambda ls: "\n".join(ls))
FILE_BYTES = st.one_of(
    FILE_TEXT.map(lambda t: t.encode("utf-8", "surrogatepass")),
    st.binary(max_size=40),
    st.just(b"\xff\xfe<div>\n"),
)


@pytest.fixture(scope="module")
def installer() -> Iterator[types.ModuleType]:
    with scratch() as folder:
        yield load_installer(folder)


def place_target(folder: Path, content: bytes, where: str) -> Path:
    """The target path as a file holding `content`, a folder in its place, or nothing at all."""
    path = folder / "target"
    if where == "file":
        path.write_bytes(content)
    elif where == "folder":
        path.mkdir()
    return path


def leftovers(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name not in ("target", "index.html", "scripts.js"))


INSERTS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
TEXT_ARGS = st.one_of(
    st.sampled_from([HTML_ANCHOR_1, JS_ANCHOR_3, JS_ANCHOR_4, "", "\n", "x"]),
    st.text(max_size=10),
    st.just("\udc80 lone surrogate"),  # cannot be written in any encoding
    junk(),
    hostile(),
)


@pytest.mark.parametrize("name", INSERTS)
@FUZZ
@given(
    content=FILE_BYTES,
    code=TEXT_ARGS,
    target=TEXT_ARGS,
    where=st.sampled_from(["file", "file", "file", "folder", "missing"]),
)
def test_insert_functions(
    installer: types.ModuleType,
    name: str,
    content: bytes,
    code: Any,
    target: Any,
    where: str,
    capsys: pytest.CaptureFixture[str],
) -> None:
    insert = getattr(installer, name)
    with scratch() as folder:
        path = place_target(folder, content, where)
        value, exc = call(insert, str(path), code, target)
        out = capsys.readouterr().out
        assert exc is None and value is None, "the insert functions report errors, they don't raise them"
        if where == "file" and ("An error occurred: " in out or "not found in file" in out):
            assert path.read_bytes() == content, "a failed insert changed the file"
        assert leftovers(folder) == []


DELETES = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
MARKERS = st.one_of(
    st.lists(st.sampled_from(["<div", "{", "x", "", "toggle"]), max_size=3),
    st.lists(st.one_of(st.text(max_size=4), junk(), hostile()), max_size=3),
    st.lists(st.text(max_size=3), max_size=3).map(tuple),
    st.lists(st.text(max_size=3), max_size=3).map(iter),
    junk(),
    hostile(),
)


@pytest.mark.parametrize("name", DELETES)
@FUZZ
@given(content=FILE_BYTES, markers=MARKERS, where=st.sampled_from(["file", "file", "folder", "missing"]))
def test_delete_functions(installer: types.ModuleType, name: str, content: bytes, markers: Any, where: str) -> None:
    delete = getattr(installer, name)
    with scratch() as folder:
        path = place_target(folder, content, where)
        _, exc = call(delete, str(path), markers)
        if exc is not None and where == "file":
            assert path.read_bytes() == content, "a failed delete changed the file"
        assert leftovers(folder) == []


@FUZZ
@given(
    html=st.one_of(FILE_BYTES, st.just(None), st.just("folder")),
    js=st.one_of(FILE_BYTES, st.just(None), st.just("folder")),
)
def test_install_at_import(html: Any, js: Any, capsys: pytest.CaptureFixture[str]) -> None:
    with scratch() as folder:
        for name, content in (("index.html", html), ("scripts.js", js)):
            if content == "folder":
                (folder / name).mkdir()
            elif content is not None:
                (folder / name).write_bytes(content)
        module = load_installer(folder)  # an import never fails on the host's files
        capsys.readouterr()
        assert leftovers(folder) == []
        for name, content in (("index.html", html), ("scripts.js", js)):
            data = (folder / name).read_bytes() if isinstance(content, bytes) else content
            if data != content:
                # What was written reads back as text: as UTF-8, or in the default encoding.
                try:
                    data.decode("utf-8")
                except UnicodeDecodeError:
                    (folder / name).read_text()
        del module


def test_install_when_sys_meipass_raises(capsys: pytest.CaptureFixture[str]) -> None:
    """A `sys._MEIPASS` that raises something other than AttributeError ends the import with it."""
    error = Raised("_MEIPASS")

    class Sys(types.ModuleType):
        def __getattr__(self, name: str) -> Any:
            if name == "_MEIPASS":
                raise error
            return getattr(sys, name)

    spec = importlib.util.find_spec("Add_strategy_Zorvex")
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    real = sys.modules["sys"]
    sys.modules["sys"] = Sys("sys")
    try:
        _, exc = call(spec.loader.exec_module, module)  # type: ignore[union-attr]
    finally:
        sys.modules["sys"] = real
    capsys.readouterr()
    assert exc is error

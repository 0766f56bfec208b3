"""Which encoding the five line-editing functions read and write a file in: UTF-8 for a file whose
bytes are UTF-8 with a character beyond ASCII (a byte-order mark included), else the platform's
default encoding, as a plain `open` gives it; and the lines they print where standard output
cannot encode them."""

from __future__ import annotations

import io
import sys
from pathlib import Path
from types import ModuleType

import pytest

from support.installer_support import import_installer
from support.platform_files import ENCODABLE, ENCODING, written


@pytest.fixture(scope="module")
def mod(tmp_path_factory: pytest.TempPathFactory) -> ModuleType:
    return import_installer(tmp_path_factory.mktemp("no_interface"))


def utf8(text: str) -> bytes:
    return written(text.encode("utf-8"))


# Text mode cuts lines at LF only, not at the other line breaks of Unicode (U+2028, form feed).
PAGE = "<p>ルーレット Ж\u2028\x0c</p>\nanchor\n<div m>\n</div>\nf {\n}\nend\n"
EDITS = {
    # The fragment holds a character no ANSI code page has: a UTF-8 file takes it.
    "add_code_after_line": (("\nNEW ✓\n", "anchor"), PAGE.replace("anchor\n", "anchor\nNEW ✓\n")),
    "add_code_after_two_lines": (("NEW ✓\n", "anchor"), PAGE.replace("<div m>\n", "<div m>\nNEW ✓\n<div m>\n")),
    "add_code_after_three_lines": (("NEW ✓\n", "anchor"), PAGE.replace("f {\n", "f {\nNEW ✓\n<div m>\n</div>\nf {\n")),
    "delete_blocks_from_html_file": ((["<div m>"],), PAGE.replace("<div m>\n</div>\n", "")),
    "delete_blocks_from_js_file": ((["f {"],), PAGE.replace("f {\n}\n", "")),
}


@pytest.mark.parametrize("mark", ["\ufeff", ""], ids=["with a byte-order mark", "without"])
@pytest.mark.parametrize("name", list(EDITS))
def test_a_utf8_file_is_read_and_written_as_utf8(mod: ModuleType, tmp_path: Path, capsys, name: str, mark: str) -> None:
    # CR LF in, the platform's line ends out, as text mode gives them; the mark stays, once.
    args, after = EDITS[name]
    page = tmp_path / "page.html"
    page.write_bytes((mark + PAGE).replace("\n", "\r\n").encode("utf-8"))
    getattr(mod, name)(str(page), *args)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == utf8(mark + after)


@pytest.mark.parametrize("before", [f"{ENCODABLE}\nanchor\n", "anchor\n"], ids=["in the code page", "ASCII"])
def test_a_page_that_is_not_utf8_stays_in_the_code_page(mod: ModuleType, tmp_path: Path, capsys, before: str) -> None:
    # A page in the platform's encoding (no UTF-8 beyond ASCII) is read and written in it, as before.
    page = tmp_path / "page.html"
    page.write_bytes(before.encode(ENCODING))
    mod.add_code_after_line(str(page), f"\n{ENCODABLE}\n", "anchor")
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == written(before.replace("anchor\n", f"anchor\n{ENCODABLE}\n").encode(ENCODING))


def test_a_line_that_the_output_cannot_encode_is_printed_escaped(
    mod: ModuleType, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    missing = tmp_path / "Пользователь ✓" / "index.html"
    out = io.TextIOWrapper(io.BytesIO(), encoding="cp1252", errors="strict")
    monkeypatch.setattr(sys, "stdout", out)
    mod.add_code_after_line(str(missing), "\nNEW", "anchor")
    mod.add_code_after_line(str(tmp_path / "mot" / "é.html"), "\nNEW", "anchor")  # cp1252 writes é itself
    out.flush()
    line = f"An error occurred: [Errno 2] No such file or directory: {str(missing)!r}"
    other = f"An error occurred: [Errno 2] No such file or directory: {str(tmp_path / 'mot' / 'é.html')!r}"
    escaped = line.encode("cp1252", "backslashreplace").decode("cp1252")
    assert "\\u041f" in escaped and "\\u2713" in escaped
    assert out.buffer.getvalue().decode("cp1252").splitlines() == [escaped, other]  # type: ignore[attr-defined]

"""A rewrite never leaves a half-written file: new content goes to a file beside the target,
which takes the target's place only once it is complete; where the system refuses that (Windows,
while another process holds the target open), it is written into the target itself, and any
failure puts the original bytes back."""

from __future__ import annotations

import builtins
import os
import stat
from pathlib import Path
from types import ModuleType
from typing import Any

import pytest

from support.installer_support import FailingWriter, held_open, import_installer
from support.platform_files import ENCODABLE, SYMLINKS, UNENCODABLE, WINDOWS, encoded, folder_error, written

DISK_FULL = OSError(28, "No space left on device")
CONTENT = b"<div>\nanchor\n</div>\n" + b"filler line\n" * 2000


@pytest.fixture(scope="module")
def mod(tmp_path_factory: pytest.TempPathFactory) -> ModuleType:
    return import_installer(tmp_path_factory.mktemp("no_interface"))


@pytest.fixture
def target(tmp_path: Path) -> Path:
    path = tmp_path / "index.html"
    path.write_bytes(CONTENT)
    return path


@pytest.fixture
def failing_open(mod: ModuleType, monkeypatch: pytest.MonkeyPatch):
    """Shadows `open` in the module, as a global of the same name would, so writes fail midway.
    Records what the target's folder holds at the moment the new content is written."""
    seen: list[list[str]] = []

    def install(error: BaseException, folder: Path) -> list[list[str]]:
        def fake_open(file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
            real = builtins.open(file, mode, *args, **kwargs)
            if "w" not in mode:
                return real
            # The new content is written through a descriptor of a file created beside the target.
            assert isinstance(file, int)
            seen.append(sorted(os.listdir(folder)))
            return FailingWriter(real, error)

        monkeypatch.setattr(mod, "open", fake_open, raising=False)
        return seen

    return install


def leftovers(path: Path) -> list[str]:
    return sorted(p.name for p in path.parent.iterdir() if p.name != path.name)


@pytest.mark.parametrize(
    ("name", "args", "error", "reported"),
    [
        # The insert functions report an ordinary error; the remove functions raise it.
        ("add_code_after_line", ("\nNEW", "anchor"), DISK_FULL, True),
        ("add_code_after_three_lines", ("NEW\n", "<div>"), DISK_FULL, True),
        ("delete_blocks_from_html_file", (["anchor"],), DISK_FULL, False),
        # An interrupt is never caught, and still cleans up.
        ("add_code_after_two_lines", ("NEW\n", "anchor"), KeyboardInterrupt(), False),
        ("delete_blocks_from_js_file", ([],), KeyboardInterrupt(), False),
    ],
)
def test_failure_while_writing_leaves_target_whole(
    mod, target: Path, failing_open, capsys, name, args, error, reported: bool
) -> None:
    seen = failing_open(error, target.parent)
    if reported:
        getattr(mod, name)(str(target), *args)
        assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    else:
        with pytest.raises(type(error)):
            getattr(mod, name)(str(target), *args)
        assert capsys.readouterr().out == ""
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []
    # While it was written, the new content lived in one more file in the target's own folder.
    assert len(seen) == 1 and len(seen[0]) == 2 and target.name in seen[0]


class OsWith:
    """The module's `os`, with some of its functions replaced."""

    def __init__(self, **replaced: Any) -> None:
        self._replaced = replaced

    def __getattr__(self, name: str) -> Any:
        return self._replaced[name] if name in self._replaced else getattr(os, name)


def test_temporary_file_never_takes_an_existing_name(mod, target: Path, monkeypatch, capsys) -> None:
    taken = target.with_name(f"{target.name}.{'00' * 6}.tmp")
    taken.write_bytes(b"another writer's file")
    draws = iter([b"\0" * 6, b"\1" * 6])
    monkeypatch.setattr(mod, "os", OsWith(urandom=lambda size: next(draws)))
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == ""
    assert taken.read_bytes() == b"another writer's file"
    assert leftovers(target) == [taken.name]
    assert b"anchor\nNEW\n" in target.read_bytes().replace(os.linesep.encode(), b"\n")


@pytest.mark.parametrize("name", ["O_WRONLY", "O_CREAT", "O_EXCL", "O_BINARY"])
def test_a_replaced_os_whose_open_flag_is_no_int(mod, target: Path, monkeypatch, capsys, name: str) -> None:
    # O_BINARY too, which the rewrite uses only where os has it (Windows).
    monkeypatch.setattr(mod, "os", OsWith(**{name: "x"}))
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == "An error occurred: 'str' object cannot be interpreted as an integer\n"
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


def test_encoding_failure_midway_leaves_target_whole(mod: ModuleType, target: Path, capsys) -> None:
    # A lone surrogate encodes in no text encoding; it comes after thousands of lines went out.
    lines = CONTENT.decode().splitlines(keepends=True)
    mod.add_code_after_line(str(target), "\udc80", lines[-1].rstrip("\n"))
    out = capsys.readouterr().out
    # The codec of the platform's default encoding names the character (utf-8 or cp1252's charmap).
    assert out.startswith("An error occurred: ") and "can't encode character '\\udc80'" in out
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755, 0o2750, 0o1644], ids=oct)
def test_rewrite_keeps_permission_bits(mod: ModuleType, target: Path, mode: int) -> None:
    target.chmod(mode)
    if not WINDOWS and stat.S_IMODE(target.stat().st_mode) != mode:
        pytest.skip(f"this file system or user cannot set the mode {mode:o} on a file")
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert b"anchor\nNEW\n" in target.read_bytes().replace(os.linesep.encode(), b"\n")
    # Windows keeps no POSIX bits: chmod only sets or clears the read-only flag, and a writable
    # file always reports 0o666.
    assert stat.S_IMODE(target.stat().st_mode) == (0o666 if WINDOWS else mode)


@pytest.mark.skipif(not SYMLINKS, reason="this process cannot make a symbolic link and read through it")
def test_rewrite_through_a_link_keeps_the_link(mod: ModuleType, target: Path) -> None:
    link = target.with_name("link.html")
    link.symlink_to(target.name)
    mod.delete_blocks_from_html_file(str(link), ["<div>"])
    assert link.is_symlink()
    assert target.read_bytes() == (b"filler line\n" * 2000).replace(b"\n", os.linesep.encode())


def test_rewrite_gives_a_hard_linked_page_its_own_copy(mod: ModuleType, target: Path) -> None:
    other = target.with_name("other.html")
    try:
        os.link(target, other)
    except OSError as error:
        pytest.skip(f"this file system makes no hard links ({error})")
    mod.delete_blocks_from_html_file(str(target), ["<div>"])
    assert other.read_bytes() == CONTENT and target.read_bytes() != CONTENT
    assert target.stat().st_nlink == other.stat().st_nlink == 1


def test_read_only_file_is_not_replaced(mod: ModuleType, target: Path, monkeypatch, capsys) -> None:
    target.chmod(0o444)
    if os.access(target, os.W_OK):
        # This process may write any file (root): os.access gives the answer an ordinary user gets.
        monkeypatch.setattr(mod, "os", OsWith(access=lambda path, how: how != os.W_OK))
    mod.add_code_after_line(str(target), "\nNEW", "anchor")
    assert capsys.readouterr().out == f"An error occurred: [Errno 13] Permission denied: {str(target)!r}\n"
    with pytest.raises(PermissionError):
        mod.delete_blocks_from_js_file(str(target), [])
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


# What each function leaves in the target: the anchor line with the fragment after it, or the
# file without its first block.
AFTER = {
    "add_code_after_line": (("\nNEW\n", "anchor"), CONTENT.replace(b"anchor\n", b"anchor\nNEW\n", 1)),
    "delete_blocks_from_html_file": ((["<div>"],), b"filler line\n" * 2000),
}


@pytest.mark.parametrize("name", list(AFTER))
def test_target_held_open_by_another_process(mod: ModuleType, target: Path, capsys, name: str) -> None:
    # Windows refuses to replace a file that another process holds open, and lets it be written
    # in place instead; elsewhere the other process keeps the old file and the replace goes ahead.
    args, after = AFTER[name]
    with held_open(target):
        getattr(mod, name)(str(target), *args)
        assert capsys.readouterr().out == ""
        assert target.read_bytes() == written(after)
        assert leftovers(target) == []


class WritesHalf:
    """A binary file that writes half of what it is given, then fails."""

    def __init__(self, file: Any, error: BaseException) -> None:
        self.file, self.error = file, error

    def write(self, data: bytes) -> None:
        self.file.write(data[: len(data) // 2])
        self.file.flush()
        raise self.error

    def close(self) -> None:
        self.file.close()


REPLACE_REFUSED = PermissionError(5, "Access is denied")


@pytest.fixture
def replace_refused(mod: ModuleType, monkeypatch: pytest.MonkeyPatch):
    """`os.replace` refused as Windows refuses it for a file held open; the writes into the target
    itself fail as the test says: the first `failures` of them (0: none) with `error`."""

    def refuse(src: Any, dst: Any) -> None:
        raise REPLACE_REFUSED

    def install(failures: int = 0, error: BaseException = DISK_FULL) -> None:
        left = [failures]

        def fake_open(file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
            real = builtins.open(file, mode, *args, **kwargs)
            if mode == "wb" and left[0] > 0:
                left[0] -= 1
                return WritesHalf(real, error)
            return real

        monkeypatch.setattr(mod, "os", OsWith(replace=refuse))
        monkeypatch.setattr(mod, "open", fake_open, raising=False)

    return install


@pytest.mark.parametrize("name", list(AFTER))
def test_refused_replace_writes_in_place(mod, target: Path, replace_refused, capsys, name: str) -> None:
    replace_refused()
    target.chmod(0o640)
    args, after = AFTER[name]
    getattr(mod, name)(str(target), *args)
    assert capsys.readouterr().out == ""
    assert target.read_bytes() == written(after)
    assert leftovers(target) == []
    assert stat.S_IMODE(target.stat().st_mode) == (0o666 if WINDOWS else 0o640)


@pytest.mark.parametrize(
    ("name", "error", "reported"),
    [
        # The insert functions report the write's error; the remove functions raise it.
        ("add_code_after_line", DISK_FULL, True),
        ("delete_blocks_from_html_file", DISK_FULL, False),
        # An interrupt midway through the write is never caught, and still puts the file back.
        ("add_code_after_line", KeyboardInterrupt(), False),
    ],
)
def test_failed_write_in_place_puts_the_original_back(
    mod, target: Path, replace_refused, capsys, name: str, error: BaseException, reported: bool
) -> None:
    replace_refused(failures=1, error=error)
    args, _ = AFTER[name]
    if reported:
        getattr(mod, name)(str(target), *args)
        assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    else:
        with pytest.raises(type(error)):
            getattr(mod, name)(str(target), *args)
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


def test_target_that_cannot_be_opened_for_writing_leaves_nothing_beside_it(
    mod, target: Path, monkeypatch: pytest.MonkeyPatch, capsys
) -> None:
    # An editor that locks the page shares it for reading only: the replace and every write are
    # refused, and the page was never touched.
    def refuse(src: Any, dst: Any) -> None:
        raise REPLACE_REFUSED

    def fake_open(file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> Any:
        if mode == "wb":
            raise PermissionError(13, "Permission denied", file)
        return builtins.open(file, mode, *args, **kwargs)

    monkeypatch.setattr(mod, "os", OsWith(replace=refuse))
    monkeypatch.setattr(mod, "open", fake_open, raising=False)
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == f"An error occurred: [Errno 13] Permission denied: {str(target)!r}\n"
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


def test_target_that_cannot_be_put_back_leaves_the_new_content_beside_it(
    mod, target: Path, replace_refused, capsys
) -> None:
    # Both the write and the writing back fail: what was meant to be written survives in the copy.
    replace_refused(failures=2)
    args, after = AFTER["add_code_after_line"]
    mod.add_code_after_line(str(target), *args)
    assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    [copy] = leftovers(target)
    assert target.with_name(copy).read_bytes() == written(after)
    assert target.read_bytes() == CONTENT[: len(CONTENT) // 2]


def test_replace_failing_otherwise_is_reported(mod, target: Path, monkeypatch, capsys) -> None:
    # Only a permission error means "held open"; any other failure of the replace is reported.
    def cross_device(src: Any, dst: Any) -> None:
        raise OSError(18, "Invalid cross-device link")

    monkeypatch.setattr(mod, "os", OsWith(replace=cross_device))
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == "An error occurred: [Errno 18] Invalid cross-device link\n"
    assert target.read_bytes() == CONTENT
    assert leftovers(target) == []


def test_folder_as_target(mod: ModuleType, tmp_path: Path, capsys) -> None:
    folder = tmp_path / "index.html"
    folder.mkdir()
    error = folder_error(folder)
    mod.add_code_after_line(str(folder), "\nNEW", "anchor")
    assert capsys.readouterr().out == f"An error occurred: {error}\n"
    with pytest.raises(type(error)):
        mod.delete_blocks_from_js_file(str(folder), [])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html"] and list(folder.iterdir()) == []


@pytest.mark.skipif(not hasattr(os, "mkfifo") or not os.path.exists(os.devnull), reason="no FIFOs or devices here")
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_file_that_is_not_a_regular_file_is_refused_before_it_is_read(
    mod: ModuleType, tmp_path: Path, capsys, kind: str
) -> None:
    if kind == "fifo":  # read, it would wait for a writer for ever
        path = tmp_path / "index.html"
        os.mkfifo(path)
    else:
        path = Path(os.devnull)
    mod.add_code_after_line(str(path), "\nNEW", "")
    assert capsys.readouterr().out == f"An error occurred: {str(path)!r} is not a regular file\n"
    with pytest.raises(OSError, match="is not a regular file"):
        mod.delete_blocks_from_js_file(str(path), [])
    assert not stat.S_ISREG(path.stat().st_mode) and [p.name for p in tmp_path.iterdir()] == ["index.html"] * (
        kind == "fifo"
    )


def test_path_outside_the_ansi_code_page(mod: ModuleType, tmp_path: Path, capsys) -> None:
    # Paths go to the file system as Unicode on Windows too, whatever the code page can encode.
    folder = tmp_path / "Ωμέγα ✓ 目录"
    folder.mkdir()
    target = folder / "index.html"
    target.write_bytes(CONTENT)
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == ""
    assert written(b"anchor\nNEW\n") in target.read_bytes()
    assert leftovers(target) == []


# Interface files as an editor may save them (UTF-8): read and written as UTF-8 whatever the
# default encoding. cp1252 decoded the first and wrote it back byte for byte before; it still is.
UTF8_PAGES = [
    pytest.param("<p>Ω — été</p>\n", id="cp1252-can-read-its-bytes"),
    pytest.param("<p>Ёлка</p>\n", id="bytes-cp1252-leaves-undefined"),  # Ё is D0 81 in UTF-8
]


@pytest.mark.parametrize("page", UTF8_PAGES)
def test_interface_file_saved_as_utf8(mod: ModuleType, tmp_path: Path, capsys, page: str) -> None:
    target = tmp_path / "index.html"
    target.write_bytes(("anchor\n" + page).encode("utf-8"))
    mod.add_code_after_line(str(target), "\nNEW\n", "anchor")
    assert capsys.readouterr().out == ""
    assert target.read_bytes() == written(b"anchor\nNEW\n" + page.encode("utf-8"))
    assert leftovers(target) == []


@pytest.mark.parametrize("char", [c for c in (ENCODABLE, UNENCODABLE) if c], ids=ascii)
def test_fragment_outside_ascii(mod: ModuleType, target: Path, capsys, char: str) -> None:
    mod.add_code_after_line(str(target), f"\n<p>{char}</p>\n", "anchor")
    out = capsys.readouterr().out
    if char == UNENCODABLE:
        # Text mode cannot write it in the default encoding: reported, the file whole, nothing left.
        assert out.startswith("An error occurred: ") and f"can't encode character '\\u{ord(char):04x}'" in out
        assert target.read_bytes() == CONTENT
    else:
        assert out == ""
        assert encoded(f"anchor\n<p>{char}</p>\n") in target.read_bytes()
    assert leftovers(target) == []

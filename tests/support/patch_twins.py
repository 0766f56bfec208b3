"""The installer's five line-editing functions in plain Python, written straight from their rules,
to check the module against on inputs where only the same code gives the answer (lines whose tests
change the list they are read from). `open` and `print` are looked up here at call time, so a test
can replace them as it replaces them in the module."""

from __future__ import annotations

from typing import Any


def _read_lines(file_path: Any) -> tuple[Any, str | None]:
    """The file's lines and the encoding to write them back in: UTF-8 for bytes that are UTF-8
    beyond ASCII, else the platform's (None), read in text mode."""
    with open(file_path, "rb") as file:
        data = file.read()
    if isinstance(data, bytes) and not data.isascii():
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            pass
        else:
            # Cut after each LF only, as text mode's readlines() cuts.
            parts = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
            return [part + "\n" for part in parts[:-1]] + [part for part in parts[-1:] if part], "utf-8"
    with open(file_path, "r") as file:  # noqa: UP015 - the mode the module passes too
        return file.readlines(), None


def _write_lines(file_path: Any, lines: list[Any], encoding: str | None) -> None:
    if encoding is None:
        with open(file_path, "w") as file:
            file.writelines(lines)
    else:
        with open(file_path, "w", encoding=encoding) as file:
            file.writelines(lines)


def _insert(file_path: Any, code_to_add: Any, target_line: Any, following: int) -> None:
    try:
        lines, encoding = _read_lines(file_path)
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if following == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif i + 1 < len(lines):
                    for k in range(1, following + 1):
                        new_lines.append(lines[i + k])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print("Target line '" + target_line + "' not found in file. Code not added.")
            return
        _write_lines(file_path, new_lines, encoding)
    except Exception as e:
        print(f"An error occurred: {e}")


def add_code_after_line(file_path: Any, code_to_add: Any, target_line: Any) -> None:
    _insert(file_path, code_to_add, target_line, 0)


def add_code_after_two_lines(file_path: Any, code_to_add: Any, target_line: Any) -> None:
    _insert(file_path, code_to_add, target_line, 1)


def add_code_after_three_lines(file_path: Any, code_to_add: Any, target_line: Any) -> None:
    _insert(file_path, code_to_add, target_line, 3)


def _delete(file_path: Any, start_markers: Any, opening: str, closing: str) -> None:
    lines, encoding = _read_lines(file_path)
    new_lines = []
    in_block = False
    open_tags = 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_block = True
            open_tags = 0
        if in_block:
            open_tags += line.count(opening) - line.count(closing)
            if open_tags <= 0:
                in_block = False
            continue
        new_lines.append(line)
    _write_lines(file_path, new_lines, encoding)


def delete_blocks_from_html_file(file_path: Any, start_markers: Any) -> None:
    _delete(file_path, start_markers, "<div", "</div>")


def delete_blocks_from_js_file(file_path: Any, start_markers: Any) -> None:
    _delete(file_path, start_markers, "{", "}")

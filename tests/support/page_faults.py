"""Host pages on which the installer cannot do all its work, each imported against as a host run by
Python from its own folder imports it: the module file beside the page, in a fresh interpreter.
Whatever fails, the page must still run: the page script goes in only with what it needs, a
UTF-8 page is read and written as UTF-8 in every code page, and no line the import prints makes
it fail. Used by tests/test_page_faults.py, on Linux and (windows/wine_page_faults.sh) under
Wine in the code pages cp1252 and cp932."""

from __future__ import annotations

import importlib.util
import os
import shutil
import stat
import subprocess
import sys
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

from support.installer_support import ANCHOR1, ANCHOR2, ANCHOR3, ANCHOR4, WEB, held_open, inserted
from support.platform_files import ENCODING, WINDOWS, written

# The import as a host that keeps the module beside its page makes it. As root every file may be
# written, so `os.access` gives the answer an ordinary user gets: a read-only file is not writable.
IMPORT = """
import os, stat
if hasattr(os, "geteuid") and os.geteuid() == 0:
    any_access = os.access
    def access(path, mode, *args, **kwargs):
        try:
            read_only = mode & os.W_OK and not os.stat(path).st_mode & stat.S_IWUSR
        except OSError:
            read_only = False
        return False if read_only else any_access(path, mode, *args, **kwargs)
    os.access = access
import Add_strategy_Zorvex
"""

JAPANESE = "ルーレットの設定"  # cp932 cannot decode its UTF-8 (0x9a in 'ル')
CYRILLIC = "Настройки рулетки"  # cp1252 leaves 0x9d, the second byte of its first letter, undefined
CP1252_READS = "Roulette – Café"  # noqa: RUF001 - an en dash on purpose; no byte that cp1252 leaves undefined
BOM = "\ufeff"


def html_path(folder: Path) -> Path:
    return folder / "index.html"


def js_path(folder: Path) -> Path:
    return folder / "scripts.js"


def error_line(text: str) -> str:
    return f"An error occurred: {text}"


def unchanged(folder: Path, why: str) -> str:
    return error_line(f"{str(js_path(folder))!r} left unchanged: {why}")


def no_settings_block(folder: Path) -> str:
    return unchanged(
        folder, f"its page script needs the settings block, which {str(html_path(folder))!r} does not hold"
    )


def denied(path: Path) -> str:
    return error_line(f"[Errno 13] Permission denied: {str(path)!r}")


def missing(path: Path) -> str:
    return error_line(f"[Errno 2] No such file or directory: {str(path)!r}")


def with_text(text: str, local: str) -> str:
    """The host's page or script with `local` text of its own, where each has a line for it."""
    page = text.replace("<h1>Nimbora Roulette</h1>", f"<h1>Nimbora Roulette · {local}</h1>")
    return page.replace("// Page logic of the strategy settings", f"// Page logic of the strategy settings ({local})")


def write_utf8(local: str, mark: str = "") -> Callable[[Path], None]:
    def prepare(folder: Path) -> None:
        for path in (html_path(folder), js_path(folder)):
            path.write_bytes((mark + with_text(path.read_text(encoding="utf-8"), local)).encode("utf-8"))

    return prepare


def replace_line(name: str, anchor: str, near_miss: str) -> Callable[[Path], None]:
    def prepare(folder: Path) -> None:
        path = folder / name
        path.write_bytes(path.read_bytes().replace(anchor.encode(), near_miss.encode()))

    return prepare


def read_only(folder: Path) -> None:
    # On Windows the read-only attribute, as `attrib +r` sets it.
    html_path(folder).chmod(stat.S_IREAD)


def without_page(folder: Path) -> None:
    html_path(folder).unlink()


def without_both(folder: Path) -> None:
    html_path(folder).unlink()
    js_path(folder).unlink()


@dataclass(frozen=True)
class Case:
    name: str
    prepare: Callable[[Path], None]
    lines: Callable[[Path], list[str]]  # what the import prints
    page_steps: int  # how many of the page's two fragments go in
    page_script: bool  # whether the page script goes in
    held: str | None = None  # index.html held by another process sharing it for this
    folder: str = "web"
    stdout_to_file: bool = False
    windows_only: bool = field(default=False)


NO_FUNCTION = (
    f"the function toggleZorvexOptions cannot go in (Target line '{ANCHOR4}' not found in file), and its call alone "
    "would stop the page's script"
)

CASES = [
    Case(
        "read-only page",
        read_only,
        lambda f: [denied(html_path(f))] * 2 + [no_settings_block(f)],
        page_steps=0,
        page_script=False,
    ),
    Case(
        "page held by an editor sharing reading only",
        lambda f: None,
        lambda f: [denied(html_path(f))] * 2 + [no_settings_block(f)],
        page_steps=0,
        page_script=False,
        held="read",
        windows_only=True,
    ),
    Case(
        "script writable, page missing",
        without_page,
        lambda f: (
            [missing(html_path(f))] * 2
            + [
                unchanged(
                    f,
                    f"its page script needs the settings block, and {str(html_path(f))!r} could not be read "
                    f"([Errno 2] No such file or directory: {str(html_path(f))!r})",
                )
            ]
        ),
        page_steps=0,
        page_script=False,
    ),
    Case(
        "page without anchor 2",
        replace_line("index.html", ANCHOR2, ANCHOR2[1:]),
        lambda f: [f"Target line '{ANCHOR2}' not found in file. Code not added.", no_settings_block(f)],
        page_steps=1,
        page_script=False,
    ),
    Case(
        "script without anchor 4",
        replace_line("scripts.js", ANCHOR4, "pinFavoriteNumberInput.value = '';"),
        lambda f: [unchanged(f, NO_FUNCTION)],
        page_steps=2,
        page_script=False,
    ),
    Case("utf-8 Japanese page", write_utf8(JAPANESE), lambda f: [], page_steps=2, page_script=True),
    Case("utf-8 page with a byte-order mark", write_utf8("BOM", BOM), lambda f: [], page_steps=2, page_script=True),
    Case("utf-8 Cyrillic page", write_utf8(CYRILLIC), lambda f: [], page_steps=2, page_script=True),
    # cp1252 decodes every byte of this one and wrote it back unchanged before UTF-8 was read as
    # such: its bytes must stay what they were.
    Case("utf-8 page that cp1252 also reads", write_utf8(CP1252_READS), lambda f: [], page_steps=2, page_script=True),
    Case(
        "Cyrillic folder without the files, output to a file",
        without_both,
        lambda f: [missing(html_path(f))] * 2 + [missing(js_path(f))] * 2,
        page_steps=0,
        page_script=False,
        folder="Пользователь",
        stdout_to_file=True,
    ),
]


@dataclass
class Outcome:
    printed: bytes
    stderr: str
    returncode: int
    encoding: str  # standard output's


def installer_file() -> Path:
    spec = importlib.util.find_spec("Add_strategy_Zorvex")
    assert spec is not None and spec.origin is not None
    return Path(spec.origin)


def set_up(case: Case, parent: Path) -> Path:
    """The case's folder in `parent`: the host's page files, as the case leaves them, and the module."""
    folder = parent / case.folder
    folder.mkdir()
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(WEB / name, folder / name)
    case.prepare(folder)
    shutil.copy(installer_file(), folder)
    return folder


def import_there(case: Case, folder: Path) -> Outcome:
    """Imports the installer in a new interpreter started in `folder`."""
    env = dict(os.environ)
    # Where standard output is UTF-8 (Linux), a code page that lacks the folder's letters, as the
    # ANSI code page cp1252 of a Windows console's redirected output does.
    if not WINDOWS:
        env["PYTHONIOENCODING"] = "cp1252"
    encoding = env.get("PYTHONIOENCODING", ENCODING)
    out = folder.parent / "printed.txt"
    with out.open("wb") as sink:
        stdout = sink if case.stdout_to_file else subprocess.PIPE
        done = subprocess.run(
            [sys.executable, "-c", IMPORT], cwd=folder, env=env, stdout=stdout, stderr=subprocess.PIPE, timeout=120
        )
    printed = out.read_bytes() if case.stdout_to_file else done.stdout
    out.unlink()
    return Outcome(printed, done.stderr.decode(ENCODING, "replace"), done.returncode, encoding)


def run(case: Case, parent: Path) -> tuple[Path, Outcome]:
    folder = set_up(case, parent)
    if case.held is None:
        return folder, import_there(case, folder)
    with held_open(html_path(folder), case.held):
        return folder, import_there(case, folder)


def as_printed(line: str, encoding: str) -> str:
    """`line` as standard output in `encoding` shows it: what it cannot encode, escaped."""
    return line.encode(encoding, "backslashreplace").decode(encoding)


def problems(case: Case, folder: Path, outcome: Outcome, code: list[str]) -> list[str]:
    """Where the import did not do what the case expects of it; nothing when it did."""
    found = []
    if (outcome.returncode, outcome.stderr) != (0, ""):
        found.append(f"the import failed ({outcome.returncode}): {outcome.stderr.strip()}")
    expected = [as_printed(line, outcome.encoding) for line in case.lines(folder)]
    printed = outcome.printed.decode(outcome.encoding).splitlines()
    if printed != expected:
        found.append(f"printed {printed}, not {expected}")
    pristine = folder.parent / "pristine"
    pristine.mkdir()
    pristine = set_up(case, pristine)
    if sorted(p.name for p in folder.iterdir()) != sorted(p.name for p in pristine.iterdir()):
        found.append(f"the folder holds {sorted(p.name for p in folder.iterdir())}")
    for path, wanted in zip((html_path(folder), js_path(folder)), expected_files(case, pristine, code), strict=True):
        if wanted is not None and path.read_bytes() != wanted:
            found.append(f"{path.name} is not as the steps that could run leave it")
    return found


def expected_files(case: Case, pristine: Path, code: list[str]) -> list[bytes | None]:
    """index.html and scripts.js as the case should leave them (None: a file it has not)."""
    steps = (
        ((ANCHOR1, code[0], 0), (ANCHOR2, code[1], 1))[: case.page_steps],
        ((ANCHOR3, code[2], 0), (ANCHOR4, code[3], 3)) if case.page_script else (),
    )
    files: list[bytes | None] = []
    for path, insertions in zip((html_path(pristine), js_path(pristine)), steps, strict=True):
        if not path.exists():
            files.append(None)
            continue
        if not insertions:
            files.append(path.read_bytes())
            continue
        text = path.read_bytes().decode("utf-8")
        for anchor, fragment, following in insertions:
            text = inserted(text, anchor, fragment, following)
        files.append(written(text.encode("utf-8")))
    return files

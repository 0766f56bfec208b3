"""The installer on host pages where it cannot do all its work (tests/page_faults.py): each case
prints what it says, leaves the files as the steps that could run leave them and no temporary file
beside them, and the page it leaves runs in headless Chromium with the host's own page script.

Where the browser is missing (the Windows interpreter), ZORVEX_PAGES_OUT names a folder that gets
a copy of each page left, for windows/wine_page_faults.sh to load from Linux."""

from __future__ import annotations

import contextlib
import importlib.util
import io
import os
import shutil
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from support.browser_support import CHROMEDRIVER, CHROMIUM, chromium, page_problems
from support.fuzz_support import load_installer
from support.page_faults import CASES, Case, problems, run
from support.platform_files import WINDOWS

BROWSER = importlib.util.find_spec("selenium") is not None and CHROMIUM is not None and CHROMEDRIVER is not None


@pytest.fixture(scope="module")
def code(tmp_path_factory: pytest.TempPathFactory) -> list[str]:
    with contextlib.redirect_stdout(io.StringIO()):
        installer = load_installer(tmp_path_factory.mktemp("no_interface"))
    return [installer.code1, installer.code2, installer.code3, installer.code4]


@pytest.fixture(scope="module")
def browser() -> Iterator[Any]:
    if not BROWSER:
        yield None
        return
    with chromium() as driver:
        yield driver


def keep_page(case: Case, folder: Path) -> None:
    out = os.environ.get("ZORVEX_PAGES_OUT")
    if out:
        kept = Path(out) / case.name.replace(" ", "-").replace(",", "")
        kept.mkdir(parents=True)
        for name in ("index.html", "scripts.js"):
            if (folder / name).exists():
                shutil.copyfile(folder / name, kept / name)


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_the_page_still_runs(case: Case, tmp_path: Path, code: list[str], browser: Any) -> None:
    if case.windows_only and not WINDOWS:
        pytest.skip("another process's sharing mode stops writes only on Windows")
    folder, outcome = run(case, tmp_path)
    assert problems(case, folder, outcome, code) == []
    if not (folder / "index.html").exists():
        return  # no page left to load
    if browser is None:
        keep_page(case, folder)
    else:
        assert page_problems(browser, folder) == []

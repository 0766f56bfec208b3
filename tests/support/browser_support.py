"""Headless Chromium for the page tests (Debian's chromium and chromium-driver, through selenium),
and the check that a page of the host runs: no console error, and the host's own set-up ran to
its end (the mark its page script sets last).

    python tests/browser_support.py FOLDER...

checks the pages left in each folder (index.html with its scripts.js), as the host's server
serves them, and prints one line per folder; it fails when any of them does not run.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import sys
import tempfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")

# What the host's page script sets once its own set-up has run to its end.
SET_UP_DONE = 'return document.documentElement.dataset.setUp === "done"'


@contextlib.contextmanager
def chromium() -> Iterator[Any]:
    """A headless Chromium that keeps the browser console's messages."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    assert CHROMIUM is not None and CHROMEDRIVER is not None, "needs Debian's chromium and chromium-driver"
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in (
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--window-size=1100,900",
        "--disable-dev-shm-usage",  # a container's small /dev/shm would crash the renderer
    ):
        options.add_argument(arg)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses its sandbox as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # A sanitizer run preloads its runtimes; the browser must not inherit them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    with tempfile.TemporaryDirectory(prefix="chromium-profile-") as profile:
        options.add_argument(f"--user-data-dir={profile}")
        driver = webdriver.Chrome(options=options, service=Service(executable_path=CHROMEDRIVER, env=env))
        try:
            yield driver
        finally:
            driver.quit()


def console_errors(driver: Any) -> list[str]:
    """The console's errors since the last look."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def page_problems(driver: Any, folder: Path) -> list[str]:
    """What keeps the page in `folder` from running, as the host's server serves it: console errors,
    and the host's set-up not run to its end."""
    from support.web_support import serving  # the stand-in host's server (host/ on the import path)

    console_errors(driver)  # what an earlier page left does not count
    with serving(folder) as web:
        driver.get(web.url)
        problems = console_errors(driver)
        if not driver.execute_script(SET_UP_DONE):
            problems.append("the host's own set-up did not run to its end")
    return problems


def main(folders: list[str]) -> int:
    failed = 0
    with chromium() as driver:
        for folder in folders:
            problems = page_problems(driver, Path(folder))
            print(f"{Path(folder).name}: {'; '.join(problems) if problems else 'runs, set-up done'}")
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

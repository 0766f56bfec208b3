"""The installed settings page in a real browser (headless Chromium), and the road from the
form to live play: the browser submits, the host's server writes form_data.txt, Zorvex reads it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip(
    "selenium.webdriver", reason="the browser tests need selenium and a browser (neither is in the Windows run)"
)
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.wait import WebDriverWait

import Zorvex
from support.browser_support import CHROMEDRIVER, CHROMIUM, SET_UP_DONE, chromium, console_errors
from support.installer_support import copy_interface
from support.web_support import serving
from web.server import WebServer

ROOT = Path(__file__).resolve().parent.parent
SCREENSHOTS = ROOT / "screenshots"

pytestmark = pytest.mark.skipif(
    CHROMIUM is None or CHROMEDRIVER is None,
    reason="needs Debian's chromium and chromium-driver (the test command installs them)",
)

MISMATCH = "The second choice must be different from the first one!"


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """Copies of the host's page files, patched by importing the installer in a new interpreter."""
    folder = copy_interface(tmp_path_factory.mktemp("installed") / "web")
    code = f"import sys\nsys._MEIPASS = {str(folder)!r}\nimport Add_strategy_Zorvex\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    return folder


@pytest.fixture(scope="module")
def appdata(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    """APPDATA for the host's server and for live play, for this module's tests."""
    folder = tmp_path_factory.mktemp("appdata")
    saved = os.environ.get("APPDATA")
    os.environ["APPDATA"] = str(folder)
    yield folder
    if saved is None:
        del os.environ["APPDATA"]
    else:
        os.environ["APPDATA"] = saved


@pytest.fixture(scope="module")
def server(installed: Path, appdata: Path) -> Iterator[WebServer]:
    with serving(installed) as web:
        yield web


@pytest.fixture(scope="module")
def browser() -> Iterator[Any]:
    with chromium() as driver:
        yield driver


@pytest.fixture
def page(browser: Any, server: WebServer, appdata: Path) -> Iterator[Any]:
    """The installed page, freshly loaded; the test fails on any console error it caused."""
    form_data = appdata / "Nimbora_Roulette" / "form_data.txt"
    form_data.unlink(missing_ok=True)
    console_errors(browser)  # drop what an earlier page left; errors while this one loads count
    browser.get(server.url)
    assert browser.execute_script(SET_UP_DONE), "the host's own set-up ran to its end"
    yield browser
    assert console_errors(browser) == []


def by_id(driver: Any, element_id: str) -> Any:
    return driver.find_element(By.ID, element_id)


def choose(driver: Any, select_id: str, visible_text: str) -> None:
    Select(by_id(driver, select_id)).select_by_visible_text(visible_text)


def type_dozens(driver: Any, first: str, second: str) -> None:
    for element_id, value in (("Zorvex_first_dozen_bet", first), ("Zorvex_second_dozen_bet", second)):
        field = by_id(driver, element_id)
        field.clear()
        field.send_keys(value)
    by_id(driver, "strategy_form").click()  # leaving the field fires its change event


def state(driver: Any) -> dict[str, Any]:
    return driver.execute_script("""
        const el = (id) => document.getElementById(id);
        const shown = (id) => getComputedStyle(el(id)).display !== "none";
        return {
            settings: shown("Zorvex_dozen_bet_container"), dozens: shown("Zorvex_dozens_options"),
            option: el("Zorvex_dozen_bet").selectedIndex,
            first: el("Zorvex_first_dozen_bet").value, second: el("Zorvex_second_dozen_bet").value,
            required: [el("Zorvex_first_dozen_bet").required, el("Zorvex_second_dozen_bet").required],
            messages: [el("Zorvex_first_dozen_bet").validationMessage,
                       el("Zorvex_second_dozen_bet").validationMessage],
        };
    """)


def submit_and_wait(driver: Any) -> None:
    by_id(driver, "save_settings").click()
    WebDriverWait(driver, 30, poll_frequency=0.05).until(
        lambda d: d.execute_script(
            'return location.search === "?saved"'
            ' && !document.getElementById("saved_notice").classList.contains("hidden")'
        )
    )


def test_menu_entry_follows_silver_lattice(page: Any) -> None:
    texts = [o.text for o in Select(by_id(page, "option_menu_strategy")).options]
    assert texts[texts.index("Silver Lattice") + 1] == "Raise the Zorvex"
    assert texts.count("Raise the Zorvex") == 1
    assert state(page)["settings"] is False


def test_choosing_the_strategy_shows_the_dozen_options(page: Any) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    options = [
        (o.text, o.get_attribute("value"), o.get_attribute("disabled") is not None)
        for o in Select(by_id(page, "Zorvex_dozen_bet")).options
    ]
    assert options == [
        ("Betting dozens option:", "", True),
        ("F.T.W. and chase the loser dozen", "Zorvex FTW + Fathest Dozen", False),
        ("Static Dozens", "Zorvex Static Dozen", False),
    ]
    assert state(page) | {"messages": None} == {
        "settings": True,
        "dozens": False,
        "option": 0,
        "first": "",
        "second": "",
        "required": [False, False],
        "messages": None,
    }


def test_static_dozens_require_two_different_dozens(page: Any) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", "Static Dozens")
    now = state(page)
    assert (now["dozens"], now["required"]) == (True, [True, True])
    type_dozens(page, "2", "2")
    assert state(page)["messages"] == ["", MISMATCH]
    type_dozens(page, "2", "3")
    assert state(page)["messages"] == ["", ""]
    # Follow-the-winner needs no dozens: the fields go away empty and optional.
    choose(page, "Zorvex_dozen_bet", "F.T.W. and chase the loser dozen")
    assert state(page) | {"messages": None} == {
        "settings": True,
        "dozens": False,
        "option": 1,
        "first": "",
        "second": "",
        "required": [False, False],
        "messages": None,
    }


def test_leaving_the_strategy_hides_and_clears_everything(page: Any) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", "Static Dozens")
    type_dozens(page, "1", "1")
    assert state(page)["messages"][1] == MISMATCH
    choose(page, "option_menu_strategy", "Quadrants")
    assert state(page) == {
        "settings": False,
        "dozens": False,
        "option": 0,
        "first": "",
        "second": "",
        "required": [False, False],
        "messages": ["", ""],
    }
    assert by_id(page, "quadrants_options_container").is_displayed()


def test_screenshot_of_the_settings_block(page: Any) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", "Static Dozens")
    type_dozens(page, "1", "3")
    page.find_element(By.TAG_NAME, "h1").click()  # closes the select's open list, as a user's click would
    SCREENSHOTS.mkdir(exist_ok=True)
    shot = SCREENSHOTS / "installed_page_settings.png"
    assert page.save_screenshot(str(shot))
    assert shot.stat().st_size > 10_000


def test_equal_dozens_block_the_submit(page: Any, appdata: Path) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", "Static Dozens")
    type_dozens(page, "3", "3")
    by_id(page, "save_settings").click()
    assert page.execute_script("return document.getElementById('strategy_form').checkValidity()") is False
    assert page.execute_script("return location.search") == ""
    assert not (appdata / "Nimbora_Roulette" / "form_data.txt").exists()


@pytest.mark.parametrize(
    ("option", "dozens", "triple"),
    [
        ("Static Dozens", ("1", "3"), ("Zorvex Static Dozen", "1", "3")),
        ("F.T.W. and chase the loser dozen", None, ("Zorvex FTW + Fathest Dozen", "", "")),
    ],
)
def test_submitted_settings_reach_the_strategy(page: Any, appdata: Path, option, dozens, triple) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", option)
    if dozens:
        type_dozens(page, *dozens)
    submit_and_wait(page)
    form_data = appdata / "Nimbora_Roulette" / "form_data.txt"
    stored = json.loads(form_data.read_text())
    assert stored["option_menu_strategy"] == "Zorvex" and stored["Zorvex_dozen_bet"] == triple[0]
    assert Zorvex.process_data(Zorvex.read_data_from_file(str(form_data))) == triple


class RecordingOrvane:
    """The host's Orvane, with every call on the way recorded."""

    def __init__(self, real: Any) -> None:
        self._real = real
        self.calls: list[tuple[str, tuple[Any, ...]]] = []

    def __getattr__(self, name: str) -> Any:
        target = getattr(self._real, name)
        if not callable(target):
            return target

        def recorded(*args: Any, **kwargs: Any) -> Any:
            self.calls.append((name, args))
            return target(*args, **kwargs)

        return recorded


@pytest.mark.usefixtures("live_host")
def test_whole_road_from_the_browser_to_the_table(page: Any, appdata: Path, monkeypatch) -> None:
    choose(page, "option_menu_strategy", "Raise the Zorvex")
    choose(page, "Zorvex_dozen_bet", "Static Dozens")
    type_dozens(page, "1", "3")
    submit_and_wait(page)
    orvane = RecordingOrvane(Zorvex.Orvane)
    monkeypatch.setattr(Zorvex, "Orvane", orvane)
    Zorvex.Zorvex_Strategy("Casino", "Table 1", "USD", 1, 1000, 10, 200, 0, "player@example.org", 1, False)
    form_data = appdata / "Nimbora_Roulette" / "form_data.txt"
    assert form_data.read_bytes() == b"", "the settings are consumed by the run"
    dozens = {args[2] for name, args in orvane.calls if name == "click_on_twelve"}
    assert dozens == {1, 3}

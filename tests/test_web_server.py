"""The host's settings server without a browser: what it serves, what it stores, what it refuses."""

from __future__ import annotations

import http.client
import json
from collections.abc import Iterator
from pathlib import Path
from urllib.parse import urlencode

import pytest

from support.web_support import serving
from web.server import WebServer

WEB = Path(__file__).resolve().parent.parent / "host" / "web"
FORM = {
    "option_menu_strategy": "Zorvex",
    "Zorvex_dozen_bet": "Zorvex Static Dozen",
    "Zorvex_first_dozen_bet": "1",
    "Zorvex_second_dozen_bet": "3",
    "quadrants_option": "",
}


@pytest.fixture(scope="module")
def server() -> Iterator[WebServer]:
    with serving(WEB) as web:
        yield web


@pytest.fixture(autouse=True)
def appdata(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The server looks APPDATA up at each submit."""
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    return tmp_path / "appdata"


def request(server: WebServer, method: str, path: str, body: bytes = b"", headers: dict[str, str] | None = None):
    connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=30)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


@pytest.mark.parametrize(
    ("path", "status", "served"),
    [
        ("/", 200, "index.html"),
        ("/index.html?saved", 200, "index.html"),
        ("/scripts.js", 200, "scripts.js"),
        ("/server.py", 404, None),
        ("/../web/server.py", 404, None),
        ("/%2e%2e/web/index.html", 404, None),
    ],
)
def test_serves_the_page_files_only(server: WebServer, path: str, status: int, served: str | None) -> None:
    got, headers, body = request(server, "GET", path)
    assert got == status
    if served:
        assert body == (WEB / served).read_bytes()
        assert headers["Content-Type"].endswith("charset=utf-8")


def own(server: WebServer) -> dict[str, str]:
    return {"Origin": server.url.rstrip("/"), "Content-Type": "application/x-www-form-urlencoded"}


NO_ORIGIN = {"Content-Type": "application/x-www-form-urlencoded"}
FOREIGN = {"Origin": "http://example.org"}


@pytest.mark.parametrize(
    ("headers", "body", "status"),
    [
        ({}, urlencode(FORM).encode(), 303),
        # A tool on this machine sends no Origin; only browsers say which page a post comes from.
        (None, urlencode(FORM).encode(), 303),
        # Another site's page posting here, directly or through a name pointed at 127.0.0.1.
        (FOREIGN, urlencode(FORM).encode(), 403),
        ({"Origin": "null"}, urlencode(FORM).encode(), 403),
        ({"Host": "example.org:8765"}, urlencode(FORM).encode(), 403),
        ({}, b"Zorvex_dozen_bet=\xff", 400),
        ({}, b"x=" + b"1" * (64 * 1024), 413),
    ],
)
def test_submit(server: WebServer, appdata: Path, headers: dict[str, str] | None, body: bytes, status: int) -> None:
    sent = NO_ORIGIN if headers is None else own(server) | headers
    got, answer, _ = request(server, "POST", "/submit", body, sent)
    folder = appdata / "Nimbora_Roulette"
    assert got == status
    if status == 303:
        assert answer["Location"] == "/?saved"
        assert json.loads((folder / "form_data.txt").read_text()) == FORM
        assert [p.name for p in folder.iterdir()] == ["form_data.txt"], "no temporary file left behind"
    else:
        assert not folder.exists()


def test_submit_without_appdata_is_an_error(server: WebServer, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("APPDATA")
    got, _, _ = request(server, "POST", "/submit", urlencode(FORM).encode(), own(server))
    assert got == 500

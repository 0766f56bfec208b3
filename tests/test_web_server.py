"""The host's settings server without a browser: what it serves, what it stores, what it refuses."""

from __future__ import annotations

import http.client
import json
import socket
import time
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
        # Browsers name the page with every post; only another program leaves the Origin out.
        (None, urlencode(FORM).encode(), 403),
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


def raw_post(server: WebServer, head: bytes, body: bytes, *, close: bool) -> bytes:
    """What the server answers a post sent as these bytes; `close`: the client then half-closes,
    else it goes quiet. b"" when the server closes without an answer."""
    with socket.create_connection(("127.0.0.1", server.server_address[1]), timeout=30) as client:
        client.sendall(head + body)
        if close:
            client.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := client.recv(4096):
            answer += chunk
        return answer


def post_head(server: WebServer, length: int) -> bytes:
    host = f"127.0.0.1:{server.server_address[1]}"
    fields = {"Host": host, "Origin": f"http://{host}", "Content-Length": str(length)}
    return b"POST /submit HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in fields.items()).encode() + b"\r\n"


def test_a_form_cut_short_is_refused_and_nothing_is_stored(server: WebServer, appdata: Path) -> None:
    body = urlencode(FORM).encode()
    answer = raw_post(server, post_head(server, len(body)), body[:-18], close=True)
    assert answer.startswith(b"HTTP/1.0 400 ")
    assert not (appdata / "Nimbora_Roulette").exists()


@pytest.mark.parametrize("stalls", ["before the request", "in the form"])
def test_a_stalled_client_is_let_go_after_the_idle_timeout(appdata: Path, stalls: str) -> None:
    body = urlencode(FORM).encode()
    with serving(WEB, idle_timeout=0.3) as web:
        start = time.monotonic()
        if stalls == "before the request":  # closed without an answer
            assert raw_post(web, b"", b"", close=False) == b""
        else:
            assert raw_post(web, post_head(web, len(body)), body[:9], close=False).startswith(b"HTTP/1.0 408 ")
        assert time.monotonic() - start < 10
    assert not (appdata / "Nimbora_Roulette").exists()


def test_submit_without_appdata_is_an_error(server: WebServer, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("APPDATA")
    got, _, _ = request(server, "POST", "/submit", urlencode(FORM).encode(), own(server))
    assert got == 500

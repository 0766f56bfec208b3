"""The host's web interface server: serves the settings page and stores what the user submits.

On submit the form values are written as one JSON object to ``form_data.txt`` in the folder
``Nimbora_Roulette`` under ``APPDATA``, where strategy modules read them when a run starts.
Only the page it serves may submit: a post that another site's page makes the browser send is refused.

Run it as ``python host/web/server.py [--root FOLDER] [--port PORT]``; it listens on 127.0.0.1 only.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

APP_FOLDER = "Nimbora_Roulette"
FORM_DATA_FILE = "form_data.txt"
# The only files the server hands out, by URL path.
PAGES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/scripts.js": ("scripts.js", "text/javascript; charset=utf-8"),
}
SUBMIT_PATH = "/submit"
# A settings form is a few hundred bytes; anything far larger is not one.
MAX_FORM_BYTES = 64 * 1024
# A page's browser sends a request at once; a connection idle this long (seconds) is closed, so
# that stalled clients do not hold a thread each.
IDLE_TIMEOUT = 5.0


def form_data_path(environ: dict[str, str] | os._Environ[str] = os.environ) -> Path:
    """Where the submitted settings go; APPDATA must be set."""
    appdata = environ.get("APPDATA")
    if not appdata:
        raise RuntimeError("APPDATA is not set: there is no folder for the form data")
    return Path(appdata) / APP_FOLDER / FORM_DATA_FILE


def store_form(values: dict[str, str], path: Path) -> None:
    """Writes `values` as one JSON object, replacing the file whole so that no reader sees half of it."""
    path.parent.mkdir(parents=True, exist_ok=True)
    # A new file of a random name (O_EXCL): a link planted beside the file is never written through.
    handle, temp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=path.parent)
    try:
        with open(handle, "w") as file:
            json.dump(values, file)
        os.replace(temp, path)
    except BaseException:
        Path(temp).unlink(missing_ok=True)
        raise


def parse_form(body: bytes) -> dict[str, str]:
    """The fields of an urlencoded form, in page order; a repeated name keeps its last value."""
    text = body.decode("utf-8")  # the page submits UTF-8 (accept-charset)
    return dict(parse_qsl(text, keep_blank_values=True, strict_parsing=False))


class Handler(BaseHTTPRequestHandler):
    server: WebServer

    def setup(self) -> None:
        super().setup()
        self.connection.settimeout(self.server.idle_timeout)  # every read and write of the request

    # do_GET and do_POST: the names the base class dispatches to.
    def do_GET(self) -> None:
        page = PAGES.get(urlsplit(self.path).path)
        if page is None:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        name, content_type = page
        try:
            content = (self.server.root / name).read_bytes()
        except OSError:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(content)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(content)

    def do_POST(self) -> None:
        if urlsplit(self.path).path != SUBMIT_PATH:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        if not self.from_own_page():
            self.send_error(HTTPStatus.FORBIDDEN, "Settings are taken from this server's own page only")
            return
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.send_error(HTTPStatus.LENGTH_REQUIRED)
            return
        if not 0 <= length <= MAX_FORM_BYTES:
            self.send_error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE)
            return
        try:
            body = self.rfile.read(length)
        except TimeoutError:
            self.send_error(HTTPStatus.REQUEST_TIMEOUT)
            return
        if len(body) != length:  # the client closed before the whole form came: none of it is kept
            self.send_error(HTTPStatus.BAD_REQUEST, "The form ended before its Content-Length")
            return
        try:
            values = parse_form(body)
        except UnicodeDecodeError:
            self.send_error(HTTPStatus.BAD_REQUEST, "The form is not UTF-8")
            return
        try:
            store_form(values, form_data_path())
        except (OSError, RuntimeError) as error:
            self.log_error("could not store the form data: %s", error)
            self.send_error(HTTPStatus.INTERNAL_SERVER_ERROR, "The settings could not be stored")
            return
        # Post/redirect/get: a reload of the page does not submit the settings again.
        self.send_response(HTTPStatus.SEE_OTHER)
        self.send_header("Location", "/?saved")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def from_own_page(self) -> bool:
        """False for a request that another site's page had the browser send here: its Origin names
        that site, or its Host names another server whose address was pointed at this one. A post
        without an Origin is refused too: browsers send one with every post of a form, so only
        another program leaves it out, and the page is the one way to submit settings."""
        own = self.server.hosts
        if self.headers.get("Host", "") not in own:
            return False
        return self.headers.get("Origin") in {f"http://{host}" for host in own}

    def log_message(self, format: str, *args: object) -> None:
        if not self.server.quiet:
            super().log_message(format, *args)


class WebServer(ThreadingHTTPServer):
    """Serves the page files of `root` on 127.0.0.1."""

    daemon_threads = True

    def __init__(self, root: Path, port: int = 0, *, quiet: bool = False, idle_timeout: float = IDLE_TIMEOUT) -> None:
        self.root = Path(root)
        self.quiet = quiet
        self.idle_timeout = idle_timeout
        super().__init__(("127.0.0.1", port), Handler)

    @property
    def hosts(self) -> set[str]:
        """The Host header values under which the page reaches this server."""
        port = self.server_address[1]
        return {f"127.0.0.1:{port}", f"localhost:{port}"}

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}/"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Serve the host's settings page on 127.0.0.1.")
    parser.add_argument(
        "--root",
        type=Path,
        default=Path(__file__).resolve().parent,
        help="folder holding index.html and scripts.js (default: this file's folder)",
    )
    parser.add_argument("--port", type=int, default=8765, help="port to listen on (0 picks a free one)")
    args = parser.parse_args(argv)
    try:
        target = form_data_path()
    except RuntimeError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    with WebServer(args.root, args.port) as server:
        print(f"Serving {args.root} at {server.url}; settings go to {target}", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

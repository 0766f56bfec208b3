"""The stand-in host's live statistics window during a real live run: goal, start and loss-limit
lines with their values, the step and the stake, round axis ticks, spin labels that agree with the
results read, and the outcome at the end; screenshots of it on a virtual display of the test's own,
so that no other window (another test's, another process's) can come into them."""

from __future__ import annotations

import os
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import Live_Graph
from casino_table import scripted
from desk.job_play import stakes_of_steps
from desk.twins import STATIC

SCREENSHOTS = Path(__file__).resolve().parent.parent / "screenshots"
# The screenshots grab an X display of the test's own (Xvfb): the Windows interpreter checks the
# window's texts only.
SHOTS = sys.platform != "win32"
# Two losses (30, then 0), so the third bet is the stake of step 3; then wins up to the goal.
RESULTS = [30, 0, 5, 14, 7, 20, 3, 15, 9, 22, 1, 13]


def texts(window: Live_Graph.LiveGraph, tag: str | None = None) -> list[str]:
    c = window.canvas
    items = c.find_withtag(tag) if tag else c.find_all()
    return [c.itemcget(i, "text") for i in items if c.type(i) == "text"]


def grab(window: Live_Graph.LiveGraph, path: Path) -> Path | None:
    if not SHOTS:
        return None
    from PIL import ImageGrab

    window.root.update()
    root = window.root
    box = (
        root.winfo_rootx(),
        root.winfo_rooty(),
        root.winfo_rootx() + root.winfo_width(),
        root.winfo_rooty() + root.winfo_height(),
    )
    shot = ImageGrab.grab(bbox=box, xdisplay=os.environ["DISPLAY"])
    path.parent.mkdir(exist_ok=True)
    shot.save(path)
    return path


@pytest.fixture(scope="session")
def display_of_our_own() -> str:
    """A virtual display for these tests alone. It lives as long as this process: Xlib ends a
    process whose display goes away, and Tk keeps its connection to a display until the process
    exits. A shell watches our end of a pipe and ends the server when it closes, as it does when
    this process ends, however it ends."""
    numbers_read, numbers_write = os.pipe()
    watch_read, watch_write = os.pipe()
    server = subprocess.Popen(
        [
            "sh",
            "-c",
            'Xvfb -displayfd "$1" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & server=$!; '
            'read -r _; kill "$server"',
            "sh",
            str(numbers_write),
        ],
        stdin=watch_read,
        pass_fds=(numbers_write,),
    )
    os.close(numbers_write)
    os.close(watch_read)
    _KEPT_OPEN.append(watch_write)  # closed only when the process ends
    with os.fdopen(numbers_read) as numbers:
        number = numbers.readline().strip()
    assert number, f"Xvfb did not start (the shell's exit status {server.poll()})"
    return f":{number}"


_KEPT_OPEN: list[int] = []


@pytest.fixture
def own_display(display_of_our_own: str, monkeypatch: pytest.MonkeyPatch) -> str:
    """DISPLAY is the display of our own for the test; yields the one it replaces, which the rest
    of the suite (and anything else on the machine) may be drawing on."""
    shared = os.environ.get("DISPLAY", "")
    monkeypatch.setenv("DISPLAY", display_of_our_own)
    return shared


# Another process's window over the whole screen, raised above everything every 20 ms: on a shared
# display it covers the live window, so a screenshot of that part of the screen shows none of it.
COVER = """
import tkinter as tk
root = tk.Tk()
root.overrideredirect(True)
root.geometry(f"{root.winfo_screenwidth()}x{root.winfo_screenheight()}+0+0")
root.configure(background="#000000")
def above():
    root.lift()
    root.after(20, above)
above()
root.update()
print("drawing", flush=True)
root.mainloop()
"""


@pytest.fixture
def cover(own_display: str) -> Iterator[None]:
    """A window of another process drawn over the display that the suite shares."""
    painter = subprocess.Popen(
        [sys.executable, "-c", COVER],
        env={**os.environ, "DISPLAY": own_display},
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert painter.stdout is not None and painter.stdout.readline() == "drawing\n", "the cover did not open"
        yield
    finally:
        painter.kill()
        painter.wait()


@pytest.mark.parametrize(
    "drawn_over",
    [
        pytest.param(False, id="alone"),
        pytest.param(
            True,
            id="another process drawing on the shared display",
            marks=pytest.mark.skipif(not SHOTS, reason="the window drawn over shows in screenshots of X only (Xvfb)"),
        ),
    ],
)
def test_the_window_shows_what_a_player_watches(
    live_host: Any, monkeypatch: pytest.MonkeyPatch, request: pytest.FixtureRequest, tmp_path: Path, drawn_over: bool
) -> None:
    if SHOTS:
        request.getfixturevalue("cover" if drawn_over else "own_display")
    shots = tmp_path if drawn_over else SCREENSHOTS  # the pictures to look at come from the plain case
    monkeypatch.setattr(Live_Graph, "shown", Live_Graph.shown)  # given back after the test
    Live_Graph.configure(goal=100, max_loss=500, currency="USD", steps=stakes_of_steps(1))
    seen: list[dict[str, Any]] = []
    real_keep_alive, real_run = Live_Graph.LiveGraph.keep_alive, Live_Graph.LiveGraph.run

    def keep_alive(self: Live_Graph.LiveGraph) -> None:
        real_keep_alive(self)
        seen.append({"spins": list(self.spins), "status": texts(self)[1], "stake": self.bet_amount})
        if len(seen) == 4:  # the third bet: two losses behind it
            seen[-1]["shot"] = grab(self, shots / "live_window_playing.png")

    def run(self: Live_Graph.LiveGraph) -> None:
        seen.append(
            {
                "end": texts(self),
                "levels": texts(self, "level"),
                "yticks": texts(self, "ytick"),
                "xticks": texts(self, "xtick"),
                "shot": grab(self, shots / "live_window_end.png"),
            }
        )
        real_run(self)

    monkeypatch.setattr(Live_Graph.LiveGraph, "keep_alive", keep_alive)
    monkeypatch.setattr(Live_Graph.LiveGraph, "run", run)
    table = live_host.open(wheel=scripted(RESULTS))
    live_host.play(table, 1, 1000, 100, 500, [STATIC, 1, 2], live_stats=True)

    spins, _ = live_host.graph()
    read = spins[-1] - 1
    *playing, end = seen
    # While playing: the results read so far, the step worked out from the stake, the stake itself.
    for frame in playing[1:-1]:
        assert frame["status"].startswith(f"Results read {frame['spins'][-1]} ")
    third = playing[3]
    assert third["stake"] == 96 and "Step 3" in third["status"] and "Stake 96 USD" in third["status"]
    # At the end: the outcome, counted in the results read, and the labelled levels.
    assert f"Won: final balance {live_host.last_run()['final_balance']} USD" in end["end"][1]
    assert end["end"][1].endswith(f"after {read} results read")
    assert end["levels"] == ["start 1000 USD", "goal 1100 USD", "loss limit 500 USD"]
    ticks = [float(t) for t in end["yticks"]]
    step = ticks[1] - ticks[0]
    assert step in (25, 50, 100, 200, 250) and all(t % step == 0 for t in ticks)
    assert all(float(t).is_integer() for t in end["xticks"])
    for frame in (third, end) if SHOTS else ():
        from PIL import Image

        with Image.open(frame["shot"]) as img:
            colours = {img.getpixel((x, y))[:3] for x in range(0, img.width, 3) for y in range(0, img.height, 3)}
        assert (0x58, 0xA6, 0xFF) in colours and (0xF8, 0x51, 0x49) in colours, "goal and loss-limit lines drawn"

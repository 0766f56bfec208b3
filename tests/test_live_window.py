"""The stand-in host's live statistics window during a real live run: goal, start and loss-limit
lines with their values, the step and the stake, round axis ticks, spin labels that agree with the
results read, and the outcome at the end; screenshots of it under the virtual display."""

from __future__ import annotations

import os
import sys
from pathlib import Path
from typing import Any

import pytest

import Live_Graph
import Zorvex
from casino_table import scripted
from desk.play import stakes_of_steps
from live_support import STATIC

SCREENSHOTS = Path(__file__).resolve().parent.parent / "screenshots"
# Two losses (30, then 0), so the third bet is the stake of step 3; then wins up to the goal.
RESULTS = [30, 0, 5, 14, 7, 20, 3, 15, 9, 22, 1, 13]


def texts(window: Live_Graph.LiveGraph, tag: str | None = None) -> list[str]:
    c = window.canvas
    items = c.find_withtag(tag) if tag else c.find_all()
    return [c.itemcget(i, "text") for i in items if c.type(i) == "text"]


def grab(window: Live_Graph.LiveGraph, name: str) -> Path:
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
    SCREENSHOTS.mkdir(exist_ok=True)
    path = SCREENSHOTS / name
    shot.save(path)
    return path


@pytest.mark.skipif(sys.platform == "win32", reason="the screenshot grabs the X display (Xvfb)")
def test_the_window_shows_what_a_player_watches(live_host: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(Live_Graph, "shown", Live_Graph.shown)  # given back after the test
    Live_Graph.configure(goal=100, max_loss=500, currency="USD", steps=stakes_of_steps(Zorvex, 1))
    seen: list[dict[str, Any]] = []
    real_keep_alive, real_run = Live_Graph.LiveGraph.keep_alive, Live_Graph.LiveGraph.run

    def keep_alive(self: Live_Graph.LiveGraph) -> None:
        real_keep_alive(self)
        seen.append({"spins": list(self.spins), "status": texts(self)[1], "stake": self.bet_amount})
        if len(seen) == 4:  # the third bet: two losses behind it
            seen[-1]["shot"] = grab(self, "live_window_playing.png")

    def run(self: Live_Graph.LiveGraph) -> None:
        seen.append(
            {
                "end": texts(self),
                "levels": texts(self, "level"),
                "yticks": texts(self, "ytick"),
                "xticks": texts(self, "xtick"),
                "shot": grab(self, "live_window_end.png"),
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
    assert end["levels"] == ["start 1000", "goal 1100", "loss limit 500"]
    ticks = [float(t) for t in end["yticks"]]
    step = ticks[1] - ticks[0]
    assert step in (25, 50, 100, 200, 250) and all(t % step == 0 for t in ticks)
    assert all(float(t).is_integer() for t in end["xticks"])
    for frame in (third, end):
        from PIL import Image

        with Image.open(frame["shot"]) as img:
            colours = {img.getpixel((x, y))[:3] for x in range(0, img.width, 3) for y in range(0, img.height, 3)}
        assert (0x58, 0xA6, 0xFF) in colours and (0xF8, 0x51, 0x49) in colours, "goal and loss-limit lines drawn"

"""A wheel that calls back into an estimate nests runs until the guard refuses one: the guard reads
the calling thread's own stack, so the nesting ends in RecursionError on any stack the host runs
it on (a thread with a small stack, an executable that reserves less than python.exe), never in a
stack overflow. Each case runs in a child process, which an overflow would kill."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from support.platform_files import WINDOWS

HOST_DIR = Path(__file__).resolve().parent.parent / "host"

CHILD = textwrap.dedent(
    """
    import sys, threading, types
    import Zorvex

    depth = 0

    def spin_wheel():
        global depth
        depth += 1
        return Zorvex.Zorvex_Simulator(1, 1000, 100, 500)

    host = types.ModuleType("Percentages")
    host.spin_wheel = spin_wheel
    Zorvex.Percentages = host

    def nest():
        try:
            Zorvex.Zorvex_Simulator(1, 1000, 100, 500)
        except RecursionError:
            print("RecursionError", depth, flush=True)

    size = int(sys.argv[1])
    if size:
        threading.stack_size(size)
        thread = threading.Thread(target=nest)
        thread.start()
        thread.join()
    else:
        nest()
    """
)

# The smallest stack on which an estimate still runs at all is the guard's reserve plus what the
# interpreter uses below it; these are small stacks a host could give.
THREAD_STACKS = [1 << 20, 256 << 10] if WINDOWS else [1 << 20, 192 << 10, 128 << 10]


def nest(executable: str, stack: int) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), env.get("PYTHONPATH", "")]))
    return subprocess.run(
        [executable, "-c", CHILD, str(stack)], capture_output=True, text=True, env=env, timeout=240, check=False
    )


def assert_recursion_error(done: subprocess.CompletedProcess[str]) -> None:
    assert done.returncode == 0, f"the nesting ended the process ({done.returncode:#x}): {done.stderr[-2000:]}"
    word, depth = done.stdout.split()
    assert word == "RecursionError" and int(depth) > 0


@pytest.mark.parametrize("stack", THREAD_STACKS, ids=lambda size: f"{size >> 10} KiB thread")
def test_nesting_on_a_thread_with_a_small_stack_ends_in_recursion_error(stack: int) -> None:
    assert_recursion_error(nest(sys.executable, stack))


def with_stack_reserve(executable: Path, reserve: int, target: Path) -> Path:
    """A copy of the Windows executable whose header reserves `reserve` bytes of main-thread stack."""
    image = bytearray(executable.read_bytes())
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header : header + 4] == b"PE\0\0"
    optional = header + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B  # PE32+
    struct.pack_into("<Q", image, optional + 72, reserve)  # SizeOfStackReserve
    target.write_bytes(image)
    return target


@pytest.mark.skipif(not WINDOWS, reason="edits a Windows executable's header")
def test_nesting_on_an_executable_with_a_1_mb_stack_ends_in_recursion_error() -> None:
    # Beside the original, where it finds its DLL and its standard library.
    original = Path(sys.executable)
    copy = original.with_name("python-stack-1mb.exe")
    if not copy.exists():
        with_stack_reserve(original, 1 << 20, copy.with_suffix(".tmp"))
        shutil.move(copy.with_suffix(".tmp"), copy)
    assert_recursion_error(nest(str(copy), 0))

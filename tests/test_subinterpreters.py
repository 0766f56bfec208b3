"""One interpreter per process: both modules keep interned names (and Zorvex the built-in `round`) in
process-wide statics, so a subinterpreter that checks its extensions must refuse them with
ImportError before any of their code runs, rather than share those objects with it."""

from __future__ import annotations

import importlib.util
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from support.installer_support import contents, copy_interface

HOST_DIR = Path(__file__).resolve().parent.parent / "host"

# Run in a child process, which a subinterpreter that goes wrong cannot take the suite down with.
# The code the subinterpreter runs: it imports both modules and prints what each import gave.
CODE = """
import json, sys
sys.path[:0] = {path!r}
sys._MEIPASS = {folder!r}
seen = {{}}
for name in ("Zorvex", "Add_strategy_Zorvex"):
    try:
        __import__(name)
        seen[name] = "imported"
    except ImportError as exc:
        seen[name] = [str(exc), name in sys.modules]
print(json.dumps(seen), flush=True)
"""

# Through _testcapi, with a shared GIL, so that only the modules' own declaration decides (an own
# GIL refuses any module that does not declare support for it).
TESTCAPI = textwrap.dedent(
    """
    import sys, _testcapi
    folder, use_main_obmalloc, code = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
    sys.exit(_testcapi.run_in_subinterp_with_config(
        code.format(path=sys.path, folder=folder), use_main_obmalloc=use_main_obmalloc, allow_fork=False,
        allow_exec=False, allow_threads=True, allow_daemon_threads=False, check_multi_interp_extensions=True, gil=1))
    """
)

# Through _xxsubinterpreters, which every 3.12 build has (the embeddable Windows one has no
# _testcapi): an isolated interpreter, with its own allocator and GIL, checks its extensions.
XXSUBINTERPRETERS = textwrap.dedent(
    """
    import sys, _xxsubinterpreters as interpreters
    folder, code = sys.argv[1], sys.argv[3]
    interp = interpreters.create(isolated=True)
    try:
        interpreters.run_string(interp, code.format(path=sys.path, folder=folder))
    finally:
        interpreters.destroy(interp)
    """
)


def has(module: str) -> bool:
    return importlib.util.find_spec(module) is not None


WAYS = [
    pytest.param(TESTCAPI, True, id="_testcapi, main allocator"),
    pytest.param(TESTCAPI, False, id="_testcapi, own allocator"),
    pytest.param(XXSUBINTERPRETERS, False, id="_xxsubinterpreters, isolated"),
]


@pytest.mark.parametrize(("script", "use_main_obmalloc"), WAYS)
def test_a_checking_subinterpreter_gets_import_error(tmp_path: Path, script: str, use_main_obmalloc: bool) -> None:
    if script is TESTCAPI and not has("_testcapi"):
        pytest.skip("no _testcapi in this interpreter (the Windows embeddable one): _xxsubinterpreters checks instead")
    folder = copy_interface(tmp_path / "interface")
    before = contents(folder)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), env.get("PYTHONPATH", "")]))
    proc = subprocess.run(
        [sys.executable, "-c", script, str(folder), "1" if use_main_obmalloc else "0", CODE],
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    seen = json.loads(proc.stdout.strip().splitlines()[-1])
    assert seen == {
        name: [f"module {name} does not support loading in subinterpreters", False]
        for name in ("Zorvex", "Add_strategy_Zorvex")
    }
    assert contents(folder) == before  # the installer never ran

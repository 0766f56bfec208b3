"""One interpreter per process: both modules keep interned names (and Zorvex the built-in `round`) in
process-wide statics, so a subinterpreter that checks its extensions must refuse them with
ImportError before any of their code runs, rather than share those objects with it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from installer_support import contents, copy_interface

pytest.importorskip("_testcapi", reason="this interpreter has no _testcapi (the Windows embeddable package has none)")

HOST_DIR = Path(__file__).resolve().parent.parent / "host"

# Run in a child process, which a subinterpreter that goes wrong cannot take the suite down with.
SCRIPT = textwrap.dedent(
    """
    import json, sys, _testcapi
    folder, use_main_obmalloc = sys.argv[1], sys.argv[2] == "1"
    code = f'''
    import json, sys
    sys.path[:0] = {sys.path!r}
    sys._MEIPASS = {folder!r}
    seen = {{}}
    for name in ("Zorvex", "Add_strategy_Zorvex"):
        try:
            __import__(name)
            seen[name] = "imported"
        except ImportError as exc:
            seen[name] = [str(exc), name in sys.modules]
    print(json.dumps(seen), flush=True)
    '''
    # A shared GIL, so that only the modules' own declaration decides (an own GIL refuses any
    # module that does not declare support for it).
    sys.exit(_testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=use_main_obmalloc, allow_fork=False, allow_exec=False, allow_threads=True,
        allow_daemon_threads=False, check_multi_interp_extensions=True, gil=1))
    """
)


@pytest.mark.parametrize("use_main_obmalloc", [True, False])
def test_a_checking_subinterpreter_gets_import_error(tmp_path: Path, use_main_obmalloc: bool) -> None:
    folder = copy_interface(tmp_path / "interface")
    before = contents(folder)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), env.get("PYTHONPATH", "")]))
    proc = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(folder), "1" if use_main_obmalloc else "0"],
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

"""Checks the installed typing stubs of both modules against the modules themselves.

    python scripts/stubtest.py [extra stubtest arguments]

Runs mypy's stubtest on `Zorvex` and `Add_strategy_Zorvex` as installed in this interpreter's
site-packages (modules and stubs alike), in this process, with the stand-in host on `sys.path`
(the strategy module imports the host's modules at load). A display is needed for the same
reason: the strategy module imports pyautogui and tkinter.

stubtest cannot read the parameters of a builtin function that has no text signature (it skips
them silently), so a second pass checks each stub signature against the binding itself: it calls
every function with one argument left out, with a keyword it doesn't have, and so on, and expects
the interpreter's TypeError naming the right parameter. Such calls fail before a function's body
runs, so nothing is played, simulated or written.

Importing the installer patches `index.html` and `scripts.js` in its base folder. A frozen bundle
of the host sets `sys._MEIPASS`, which the installer prefers to its own folder; pointing it at an
empty temporary folder keeps the real files, and the installed package, untouched.
"""

from __future__ import annotations

import ast
import importlib
import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ["Zorvex", "Add_strategy_Zorvex"]
ALLOWLIST = ROOT / "stubs" / "stubtest-allowlist.txt"


def stub_file(module: str) -> Path:
    for entry in sys.path:
        candidate = Path(entry or ".") / f"{module}-stubs" / "__init__.pyi"
        if candidate.is_file():
            return candidate
    raise FileNotFoundError(f"no installed stubs for {module}")


def type_error(func: object, *args: object, **kwargs: object) -> str | None:
    """The TypeError text of `func(*args, **kwargs)`, or None when the call binds."""
    try:
        func(*args, **kwargs)  # type: ignore[operator]
    except TypeError as e:
        return str(e)
    except Exception:
        return None  # the body ran: the binding took the arguments
    return None


def binding_problems(module: str) -> list[str]:
    """Where the runtime binding of a function disagrees with its stub signature."""
    runtime = importlib.import_module(module)
    tree = ast.parse(stub_file(module).read_text())
    problems = []
    for node in tree.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        name, a = f"{module}.{node.name}", node.args
        func = getattr(runtime, node.name)
        if a.vararg or a.kwarg or a.kwonlyargs or a.defaults or (a.posonlyargs and a.args):
            problems.append(f"{name}: stub signature not checked (only all-positional-only or all-named)")
            continue
        if a.posonlyargs:  # exactly this many positional arguments and no keyword
            n = len(a.posonlyargs)
            if (msg := type_error(func, **{a.posonlyargs[0].arg: None})) is None or "keyword" not in msg:
                problems.append(f"{name}: takes a keyword argument, the stub says positional-only")
            if type_error(func, *[None] * (n + 1)) is None:
                problems.append(f"{name}: takes {n + 1} positional arguments, the stub says {n}")
            if n == 1 and type_error(func) is None:
                problems.append(f"{name}: takes no argument, the stub says 1")
            continue
        params = [p.arg for p in a.args]
        for missing in params:
            kwargs = {p: None for p in params if p != missing}
            msg = type_error(func, **kwargs)
            if msg is None or f"'{missing}'" not in msg:
                problems.append(f"{name}: a call without {missing!r} gave {msg!r}, not a TypeError naming it")
        msg = type_error(func, **dict.fromkeys(params), zz_not_a_parameter=None)
        if msg is None or "zz_not_a_parameter" not in msg:
            problems.append(f"{name}: an unknown keyword gave {msg!r}")
        if type_error(func, *[None] * (len(params) + 1)) is None:
            problems.append(f"{name}: takes {len(params) + 1} positional arguments, the stub says {len(params)}")
    return problems


def main() -> int:
    if any(arg in ("-h", "--help") for arg in sys.argv[1:]):
        print(__doc__.strip(), end="\n\nmypy's stubtest, whose options the extra arguments are:\n\n", flush=True)
    sys.path.insert(0, str(ROOT / "host"))
    # Nothing of the source tree may shadow the installed modules or stubs (the check isolates the
    # installed wheel; the stand-in host is the one thing it needs beside it).
    sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() not in (ROOT, ROOT / "scripts")]
    cwd = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="zorvex-stubtest-") as sandbox:
        sys._MEIPASS = sandbox  # type: ignore[attr-defined]
        os.chdir(sandbox)  # nothing in the working folder can stand in for the installed package
        try:
            return run(sandbox)
        finally:
            os.chdir(cwd)


def run(sandbox: str) -> int:
    from mypy import stubtest

    sys.argv = ["stubtest", *MODULES, "--allowlist", str(ALLOWLIST), *sys.argv[1:]]
    status = stubtest.main()
    for module in MODULES:
        try:
            problems = binding_problems(module)
        except Exception as e:  # a module that does not import was reported by stubtest
            problems = [f"{module}: binding not checked: {type(e).__name__}: {e}"]
        for problem in problems:
            print(f"error: {problem}")
        status = status or int(bool(problems))
    installer = sys.modules.get("Add_strategy_Zorvex")
    if installer is not None and getattr(installer, "base_path", sandbox) != sandbox:
        print(f"stubtest: the installer ran outside the sandbox: {installer.base_path}", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())

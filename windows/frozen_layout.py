"""Lays out a one-folder frozen host from the stand-in host, as a bundler leaves it on disk:

    frozen_layout.py [--without NAME,...] INTERPRETER DEST WHEEL_DIR...

DEST (made anew) gets python.org's embeddable interpreter from INTERPRETER with its
python312._pth in force (its import path is the folder and its zipped standard library, nothing
else), Tcl/Tk and tkinter, the host's modules (host/*.py) and interface files (host/web), the
host's program (windows/frozen_host_main.py) and the runtime dependencies that pyproject.toml
declares, with what they need on Windows, unpacked from their wheels. A wheel of an earlier
WHEEL_DIR wins over a later one's, so the first folder chooses the releases. The plug-in's own
modules are not part of it: the README's steps put them in. --without leaves the named
packages out (but not what they need): a bundle whose builder forgot them.
"""

import shutil
import sys
import zipfile
from pathlib import Path

from deps import closure, project_requirements, wheels_of

ROOT = Path(__file__).resolve().parent.parent


def main() -> int:
    args = sys.argv[1:]
    without = set(args[1].split(",")) if args[:1] == ["--without"] else set()
    args = args[2:] if without else args
    interpreter, dest = Path(args[0]), Path(args[1])
    shutil.rmtree(dest, ignore_errors=True)
    # The interpreter's files, not the site-packages of the Wine runs, their set-up stamps nor the
    # half-written files of the runs that may go on beside this one.
    shutil.copytree(interpreter, dest, ignore=shutil.ignore_patterns("Lib", ".*", "*.off", "*.tmp"))
    shutil.copyfile(interpreter / "python312._pth.off", dest / "python312._pth")
    for module in (ROOT / "host").glob("*.py"):
        shutil.copyfile(module, dest / module.name)
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(ROOT / "host" / "web" / name, dest / name)
    shutil.copyfile(ROOT / "windows" / "frozen_host_main.py", dest / "frozen_host_main.py")

    needed, problems = closure(project_requirements(), wheels_of([Path(d) for d in args[2:]]))
    for problem in problems:
        print(f"frozen_layout: {problem}", file=sys.stderr)
    if problems:
        return 1
    needed = {name: wheel for name, wheel in needed.items() if name not in without}
    for _, wheel in sorted(needed.items()):
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(dest)
    print(
        "frozen_layout: dependencies "
        + ", ".join(sorted(w.name.split("-")[0] + " " + w.name.split("-")[1] for w in needed.values()))
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Run by every interpreter of the sanitizer run (scripts/sanitize.sh puts this folder on the path).

The sanitizer runtimes are preloaded into this interpreter. Children must not inherit them (a
browser, a display server or pip would run under the sanitizer and fail), but a child interpreter
must get them back, or it could not load the instrumented modules. So the preload is taken out of
the environment here, and `sys.executable` becomes a wrapper that puts it back for that one child.
"""

import os
import sys

if os.environ.pop("LD_PRELOAD", None) is not None and os.environ.get("ZORVEX_SANITIZER_PYTHON"):
    sys.executable = os.environ["ZORVEX_SANITIZER_PYTHON"]

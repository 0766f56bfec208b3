"""The stand-in host's start in the release cycle (windows/release_cycle.sh): what the host does
with the plug-in when it starts, printing nothing when all is well:

    python.exe release_host.py [--bundle] [--hold READY STOP]

--bundle sets sys._MEIPASS to this file's folder first, as a one-folder bundle's start-up does.
Then it imports Add_strategy_Zorvex (which registers the strategy in the page once) and Zorvex,
and checks that both came from this folder, the page's. With --hold it then writes the file
READY and runs until the file STOP exists: a host that is still open. A problem is one line and
exit status 1.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if "--bundle" in sys.argv:
    sys._MEIPASS = HERE  # type: ignore[attr-defined]

import Add_strategy_Zorvex  # noqa: E402
import Zorvex  # noqa: E402

for module in (Add_strategy_Zorvex, Zorvex):
    where = os.path.dirname(os.path.abspath(module.__file__ or ""))
    if os.path.normcase(where) != os.path.normcase(HERE):
        print(f"host: {module.__name__} came from {where}, not from the page's folder {HERE}")
        sys.exit(1)
if "--hold" in sys.argv:
    ready, stop = sys.argv[sys.argv.index("--hold") + 1 :][:2]
    open(ready, "w").close()
    while not os.path.exists(stop):
        time.sleep(0.1)

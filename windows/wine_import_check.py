"""Run by the Windows interpreter under Wine (windows/wine_check.sh): the modules that the
Windows wheel installed into site-packages load and answer, with the stand-in host on the path.

    python.exe wine_import_check.py WEB_DIR

WEB_DIR holds copies of the stand-in host's index.html and scripts.js; the installer finds them
through sys._MEIPASS, as in a frozen host, and must register the strategy there.
"""

import os
import sys
import sysconfig

web = sys.argv[1]
site = os.path.normcase(sysconfig.get_paths()["purelib"])
sys._MEIPASS = web  # type: ignore[attr-defined]

import Add_strategy_Zorvex  # noqa: E402
import Zorvex  # noqa: E402

problems = []
for module in (Zorvex, Add_strategy_Zorvex):
    where = os.path.normcase(os.path.dirname(module.__file__ or ""))
    name = f"{module.__name__}.cp312-win_amd64.pyd"
    print(f"{module.__name__}: {module.__file__}")
    if where != site or os.path.basename(module.__file__ or "") != name:
        problems.append(f"{module.__name__} was loaded from {module.__file__}, not {name} in {site}")

answers = (Zorvex.bet_amount_per_step(9), Zorvex.get_dozen(12.5), Zorvex.get_dozen(13))
print("bet_amount_per_step(9), get_dozen(12.5), get_dozen(13):", *answers)
if answers != (10240, 0, 2):
    problems.append(f"the answers are {answers}, not (10240, 0, 2)")

for file_name, fragment in (("index.html", "Raise the Zorvex"), ("scripts.js", "toggleZorvexOptions();")):
    with open(os.path.join(web, file_name), "rb") as f:
        data = f.read()
    if fragment.encode() not in data:
        problems.append(f"{file_name}: the installer did not add {fragment!r}")
    if b"\r\n" not in data:
        problems.append(f"{file_name}: no CR LF line ends after the installer's text-mode rewrite")

print(sys.version)
for problem in problems:
    print(f"wine_import_check: {problem}")
sys.exit(1 if problems else 0)

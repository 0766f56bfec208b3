"""The stand-in host's program in a one-folder frozen layout (windows/frozen_host.sh), started by
python.org's python.exe in that folder under Wine:

    python.exe frozen_host_main.py

As a frozen bundle's start-up does, it first sets sys._MEIPASS to the bundle's folder (its own).
Then it does what the host does with the plug-in: imports Add_strategy_Zorvex, which registers
the strategy in the folder's page; imports Zorvex; plays a short live run on the stand-in table
and asks for a success estimate. It prints where every module came from and the page's line
ends, and exits 1 when a module came from outside the folder or a step did not happen.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys._MEIPASS = HERE  # type: ignore[attr-defined]

import Add_strategy_Zorvex  # noqa: E402
import Zorvex  # noqa: E402

problems: list[str] = []


def inside(path: str) -> bool:
    return os.path.normcase(os.path.commonpath([HERE, os.path.abspath(path)])) == os.path.normcase(HERE)


# The page: registered by the import, written in text mode (CR LF).
for name, fragment in (("index.html", b"Raise the Zorvex"), ("scripts.js", b"toggleZorvexOptions();")):
    with open(os.path.join(HERE, name), "rb") as f:
        data = f.read()
    crlf = data.count(b"\r\n") == data.count(b"\n")
    print(
        f"page: {name}: {'registered' if fragment in data else 'NOT registered'}, "
        f"{'CR LF line ends' if crlf else 'not CR LF throughout'}"
    )
    if fragment not in data or not crlf:
        problems.append(f"{name} is not registered with CR LF line ends")

# Where the plug-in and everything it imported at load came from.
print(f"Zorvex.__file__: {Zorvex.__file__}")
print(f"Add_strategy_Zorvex.__file__: {Add_strategy_Zorvex.__file__}")
for name in (
    "numpy",
    "PIL",
    "PIL.ImageTk",
    "imageio",
    "imageio.v3",
    "pynput",
    "pynput.mouse",
    "pyautogui",
    "tkinter",
    "_tkinter",
    "Orvane",
    "Percentages",
    "Live_Graph",
    "Nimbora_Roulette",
):
    module = sys.modules.get(name)
    where = getattr(module, "__file__", None) if module is not None else None
    version = getattr(module, "__version__", "")
    print(f"  {name} {version}".rstrip() + f": {where}")
    if where is None:
        problems.append(f"{name} was not imported")
outside = sorted(
    f"{name}: {file}"
    for name, module in list(sys.modules.items())
    if (file := getattr(module, "__file__", None)) and not inside(file)
)
problems += [f"imported from outside the folder: {line}" for line in outside]
if not all(inside(entry) for entry in sys.path):
    problems.append(f"the import path leaves the folder: {sys.path}")

# A short live run on the stand-in table, with the dozen settings from the form data file.
from decimal import Decimal  # noqa: E402

import casino_table  # noqa: E402
import Orvane  # noqa: E402
import Percentages  # noqa: E402
from table_clock import TableClock  # noqa: E402

run = os.path.join(HERE, "run")
os.environ["APPDATA"] = os.path.join(run, "appdata")
os.environ.setdefault("ZORVEX_FROM_ADDR", "zorvex@example.invalid")  # the report mail's sender
form = os.path.join(run, "appdata", "Nimbora_Roulette", "form_data.txt")
os.makedirs(os.path.dirname(form), exist_ok=True)
with open(form, "w") as form_file:
    json.dump(
        {"Zorvex_dozen_bet": "Zorvex FTW + Fathest Dozen", "Zorvex_first_dozen_bet": "", "Zorvex_second_dozen_bet": ""},
        form_file,
    )
Orvane.configure(records=os.path.join(run, "records.sqlite3"), outbox=os.path.join(run, "outbox"), smtp=None, run_id=1)
clock = TableClock(speed=None)
casino_table.casino.reset(clock)
table = casino_table.casino.open(
    "Orvane_Demo", "Table 1", currency="USD", seed=7, bankroll=1000.0, limits=casino_table.Limits(dozen=Decimal("5000"))
)
Zorvex.time = clock  # type: ignore[attr-defined]  # a name of the module's namespace, not in its stubs
Percentages.seed(7)
Zorvex.Zorvex_Strategy("Orvane_Demo", "Table 1", "USD", 1.0, 1000.0, 20.0, 500.0, 0, "player@example.invalid", 1, False)
bankroll = casino_table.to_money(table.bankroll)
print(f"live run: {len(table.log)} spins played, the table's bankroll {bankroll} USD (started with 1000, goal 20)")
if not table.log:
    problems.append("the live run played no spin")

percentage = Zorvex.Zorvex_Percentage(1.0, 1000.0, 20.0, 500.0, "frozen host", False)
print(f"estimate: {percentage} % of 10,000 simulated runs reach the goal")
if not 0 < percentage < 100:
    problems.append(f"the estimate is {percentage}")

for problem in problems:
    print(f"frozen host: {problem}")
sys.exit(1 if problems else 0)

#!/usr/bin/env bash
# usage: bash scripts/mutate.sh desk/MODULE.py | host/MODULE.py | C++ FILE... | C++ FOLDER
#
# Planted faults: how many small changes to one module the tests notice. A developer's check, not
# part of the test command and not a gate.
#
#   bash scripts/mutate.sh desk/money.py          a Python module of desk/ or host/, with mutmut
#   bash scripts/mutate.sh installer/patch.cpp    C++ files (or a folder), with scripts/mutate_cpp.py
#
# Python: mutmut plants its mutants in a copy of the tree under build/mutate/ and runs, for each,
# the tests that call the changed function (found in one traced run of the test files that import
# the module). C++: every relational operator and integer constant of the files, one at a time,
# each built in its own copy of the tree and judged by the module's test files.
#
# CPU budget: ZORVEX_MUTATE_CORES processes at a time (default 2) and ZORVEX_MUTATE_MINUTES of
# wall time (default 20); what the time does not reach is reported as not run. Prints the
# mutants, killed, survivors (each with its change) and not run.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_if_asked "$@"

CORES=${ZORVEX_MUTATE_CORES:-2}
MINUTES=${ZORVEX_MUTATE_MINUTES:-20}

usage() {
  echo "usage: bash scripts/mutate.sh desk/MODULE.py | host/MODULE.py | C++ FILE... | C++ FOLDER" >&2
  exit 2
}
[ "$#" -ge 1 ] || usage

ensure_system_packages
ensure_venv
build_and_install
ensure_display
cd "$ROOT"

case "$1" in
  *.py) ;;
  *)
    # (not exec: the display started above is stopped when this shell exits)
    "$VENV/bin/python" "$ROOT/scripts/mutate_cpp.py" --cores "$CORES" --minutes "$MINUTES" "$@"
    exit $?
    ;;
esac

[ "$#" -eq 1 ] || usage
module=$1
case "$module" in
  desk/*.py | host/*.py) [ -f "$module" ] || { echo "mutate: no such module: $module" >&2; exit 2; } ;;
  *) echo "mutate: a Python module of desk/ or host/, not $module" >&2; exit 2 ;;
esac
"$VENV/bin/python" "$ROOT/scripts/mutate_py.py" --cores "$CORES" --minutes "$MINUTES" "$module"

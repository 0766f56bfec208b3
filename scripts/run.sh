#!/usr/bin/env bash
# The main job: one live run of the strategy on the simulated casino table, its report, the
# success estimate and the optimal base unit for the same settings, and a PNG of the balance
# graph. Options: bash scripts/run.sh --help. Outputs go to out/main_job/ (or --out DIR).
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# Paths on the command line are the caller's: it works from the project root below.
export ZORVEX_CALLER_DIR="$PWD"

use_desk_path
# The help needs no build: the options are read before anything is imported.
if help_asked "$@"; then print_tool_help desk.play; fi
python=$(find_python)

# The command line and the settings are checked before anything is built, so a mistake answers at
# once (the host's Python modules need only the standard library).
ZORVEX_CHECK_ONLY=1 "$python" -m desk.play "$@" || exit $?

ensure_system_packages
ensure_venv
build_and_install
# Without a display of its own the run gets a virtual one: the window is drawn there, unseen,
# and closes soon after the run.
if [ -z "${DISPLAY:-}" ]; then export ZORVEX_VIRTUAL_DISPLAY=1; fi
ensure_display

cd "$ROOT"
# The job takes this process's place: a signal sent to the launcher (SIGTERM, SIGHUP) is the job's,
# which saves what it did, and the virtual display ends with it.
exec "$VENV/bin/python" -m desk.play "$@"

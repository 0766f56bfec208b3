#!/usr/bin/env bash
# The advisor: the exact chance that a simulated run reaches its goal, for each base unit of a table
# (or --base-units U...), beside the module's estimate, with the expected spins and profit and the
# base unit the module's search would propose; a PNG chart in out/advisor/. Nothing is played.
# Options: bash scripts/advise.sh --help.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# Paths on the command line are the caller's: it works from the project root below.
export ZORVEX_CALLER_DIR="$PWD"

# The help and the checks of the settings need no build (the host's modules need only the
# standard library), so a mistake answers at once.
use_desk_path
if help_asked "$@"; then print_tool_help desk.advise; fi
python=$(find_python)
ZORVEX_CHECK_ONLY=1 "$python" -m desk.advise "$@" || exit $?

ensure_system_packages
ensure_venv >&2
build_and_install >&2
ensure_display

cd "$ROOT"
# The advisor takes this process's place: a signal sent to the launcher is its own.
exec "$VENV/bin/python" -m desk.advise "$@"

#!/usr/bin/env bash
# The benchmarks, from a fresh machine: venv, build, display, then bench/estimate.py (the success
# estimate), bench/exact_odds.py (the exact odds) and bench/plan_map.py (the plan map on one core
# and on every core); their arguments pass through, e.g. --rounds 3.
# They print ratios measured in one run, so figures from different machines or days are never
# compared; the exact odds also have a wall-clock target on one core.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

ensure_system_packages
ensure_venv
build_and_install
ensure_display

use_desk_path
cd "$ROOT"
status=0
"$VENV/bin/python" bench/estimate.py "$@" || status=$?
"$VENV/bin/python" bench/exact_odds.py "$@" || status=$?
"$VENV/bin/python" bench/plan_map.py "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# usage: bash scripts/bench.sh [--rounds N]
#
# The benchmarks, from a fresh machine: venv, build, display, then bench/estimate.py (the success
# estimate), bench/exact_odds.py (the exact odds), bench/best_plan.py (the best plan of one bet
# per spin) and bench/plan_map.py (the plan map on one core and on every core); their arguments
# pass through, e.g. --rounds 3.
# They print ratios measured in one run, so figures from different machines or days are never
# compared; the exact odds also have a wall-clock target on one core. --rounds N: how often each is
# timed (default 7 alternations of the estimate's variants, 3 timings of each exact-odds setting).
# What each one times and what it measured: docs/benchmarks.md.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_if_asked "$@"

ensure_system_packages
ensure_venv
build_and_install
ensure_display

use_desk_path
cd "$ROOT"
status=0
"$VENV/bin/python" bench/estimate.py "$@" || status=$?
"$VENV/bin/python" bench/exact_odds.py "$@" || status=$?
"$VENV/bin/python" bench/best_plan.py "$@" || status=$?
"$VENV/bin/python" bench/plan_map.py "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# The benchmark of the success estimate, from a fresh machine: venv, build, display, then
# bench/estimate.py (its arguments pass through, e.g. --rounds 3). It prints ratios measured in
# one run, so figures from different machines or days are never compared.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

ensure_system_packages
ensure_venv
build_and_install
ensure_display

cd "$ROOT"
"$VENV/bin/python" bench/estimate.py "$@"

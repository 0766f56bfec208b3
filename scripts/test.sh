#!/usr/bin/env bash
# The whole test suite, from a fresh machine: venv, packages, build, display, tests.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

ensure_system_packages browser
ensure_venv
build_and_install
ensure_display

cd "$ROOT"
"$VENV/bin/python" -m pytest "$@"

#!/usr/bin/env bash
# usage: bash scripts/test.sh [PYTEST ARGUMENTS]
#
# Without arguments, the whole test command, from a fresh machine: venv, packages, build, display,
# the pytest suite, the number core's long check, the lint and format checks, the check of the
# installed typing stubs and of the wheel, the Windows stages (ZORVEX_SKIP_WINDOWS=1 leaves them
# out) and the suite against the sanitizer build (ZORVEX_SKIP_SANITIZE=1 leaves it out); the pytest
# stages on ZORVEX_TEST_WORKERS processes (default: every core). Exit status 0 when all pass.
#
# With arguments, the build, then pytest alone with them, in one process unless they say otherwise:
#   bash scripts/test.sh tests/test_stakes.py
#   bash scripts/test.sh -k replay -x
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if help_asked "$@"; then
  # Its usage, then pytest's options, which its arguments are.
  script_usage "${BASH_SOURCE[0]}"
  echo
  if [ -x "$VENV/bin/python" ] && "$VENV/bin/python" -c "import pytest" 2>/dev/null; then
    echo "pytest's own options:"
    cd "$ROOT" && exec "$VENV/bin/python" -m pytest --help
  fi
  echo "pytest's own options are listed here once .venv is built (bash scripts/test.sh builds it)."
  exit 0
fi

ensure_system_packages browser
ensure_venv
build_and_install
ensure_display

cd "$ROOT"
# With pytest arguments the developer gets pytest alone, in one process unless the arguments say
# otherwise (-n 4); the other stages have their own commands (docs/testing.md). Without
# arguments every stage runs, as in CI, the pytest stages on all cores (pytest_parallel_args).
if [ "$#" -gt 0 ]; then
  "$VENV/bin/python" -m pytest "$@"
  exit 0
fi
# shellcheck disable=SC2046  # the arguments are words
"$VENV/bin/python" -m pytest $(pytest_parallel_args)
# The number core against the interpreter on about 12 million doubles (half a minute).
"$VENV/bin/python" "$ROOT/scripts/check_num_core.py"
bash "$ROOT/scripts/lint.sh"
"$VENV/bin/python" "$ROOT/scripts/stubtest.py"
# The wheel a user would build, installed alone into a fresh venv, passes the same stub check.
bash "$ROOT/scripts/check_wheel.sh"
# The same tests against the sanitizer build (ZORVEX_SKIP_SANITIZE=1 leaves it out): with the
# Windows stages, at once with their Wine programs, which leave cores idle while they wait for
# Wine's server (windows/tests.sh runs it among them); without them, alone at the end.
sanitize_beside_wine=1
[ "${ZORVEX_SKIP_SANITIZE:-0}" != 1 ] || sanitize_beside_wine=0
# --- Windows: cross-build, checks, wheel, Wine (ZORVEX_SKIP_WINDOWS=1 leaves it out) ---
[ "${ZORVEX_SKIP_WINDOWS:-0}" = 1 ] || ZORVEX_SANITIZE_BESIDE_WINE=$sanitize_beside_wine bash "$ROOT/windows/tests.sh"
# --- end of Windows ---
# shellcheck disable=SC2046  # the arguments are words
[ "$sanitize_beside_wine" = 0 ] || [ "${ZORVEX_SKIP_WINDOWS:-0}" != 1 ] || bash "$ROOT/scripts/sanitize.sh" $(pytest_parallel_args)

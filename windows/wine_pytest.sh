#!/usr/bin/env bash
# The pytest suite in python.org's CPython 3.12 under Wine, against the shipped (zig) build that
# the Windows wheel installed (windows/build.sh, then windows/wine_check.sh):
#
#   bash windows/wine_pytest.sh [pytest arguments]
#
# Tests that need what Wine lacks (a browser, bash, Xvfb, the sanitizer build) skip themselves,
# each saying why; everything else runs as on Linux, asserting what Windows does where it differs.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel
bash "$ROOT/windows/test_modules.sh" >/dev/null

cd "$ROOT"
# The test-only modules (the number-core probe, the C-API checks), on this run's path only.
PYTHONPATH="$(win_path "$WIN_BUILD/test-modules")${PYTHONPATH:+;$PYTHONPATH}"
export PYTHONPATH
# The whole suite takes about a quarter of an hour there; an hour means it hangs.
WINE_PYTHON_TIMEOUT=3600 wine_python -m pytest -p no:cacheprovider -rs "$@"

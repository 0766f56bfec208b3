#!/usr/bin/env bash
# usage: bash scripts/wine_pytest.sh [PYTEST ARGUMENTS]   (or bash windows/wine_pytest.sh ...)
#
# The pytest suite in python.org's CPython 3.12 under Wine, against the shipped (zig) build that
# the Windows wheel installed (windows/build.sh, then windows/wine_check.sh; bash
# scripts/windows_tests.sh runs all of it once). bash scripts/test.sh --help lists pytest's options.
#
# Tests that need what Wine lacks (a browser, bash, Xvfb, the sanitizer build) skip themselves,
# each saying why; everything else runs as on Linux, asserting what Windows does where it differs.
# Without arguments the test files are spread over the cores this process may use, as in the
# Linux stages (pytest_parallel_args: pytest-xdist, a file to a worker but the leak checks test by
# test, each worker an interpreter of its own with its own temporary folders), up to
# ZORVEX_WINE_TEST_WORKERS (4): one wineserver, a single thread, serves every Windows process of
# the prefix, and with 15 workers on a loaded 15-core machine it ran at half a core while workers
# waited, and the pass lost workers ("node down") once. With arguments pytest runs as they say.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
usage_if_asked "$@"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel
bash "$ROOT/windows/test_modules.sh" >/dev/null

cd "$ROOT"
# The test-only modules (the number-core probe, the C-API checks), on this run's path only.
PYTHONPATH="$(win_path "$WIN_BUILD/test-modules")${PYTHONPATH:+;$PYTHONPATH}"
export PYTHONPATH
# Two workers to a core: a worker waits for the server most of the time (on 2 cores, two of them
# and the server kept less than one busy).
workers=${ZORVEX_TEST_WORKERS:-$(nproc)}
[ "$workers" -le 1 ] || workers=$((2 * workers))
[ "$workers" -le "${ZORVEX_WINE_TEST_WORKERS:-4}" ] || workers=${ZORVEX_WINE_TEST_WORKERS:-4}
# shellcheck disable=SC2046  # the arguments are words
[ "$#" -gt 0 ] || set -- $(ZORVEX_TEST_WORKERS=$workers pytest_parallel_args)
# The whole suite takes about a quarter of an hour there in one process; an hour means it hangs.
WINE_PYTHON_TIMEOUT=3600 wine_python -m pytest -p no:cacheprovider -rs "$@"

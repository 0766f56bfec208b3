#!/usr/bin/env bash
# The Windows stages of the test command, each timed:
#
#   bash windows/tests.sh
#
# 1. build: both modules cross-built (zig, the shipped build; mingw-w64 GCC, the link check),
#    their exports and DLLs checked, the Windows wheel assembled (windows/build.sh);
# 2. wheel under Wine: the wheel installed into python.org's interpreter, both modules imported
#    there (windows/wine_check.sh);
# 3. pytest under Wine: the whole suite in that interpreter, against the modules of the wheel
#    (windows/wine_pytest.sh), with the test-only modules cross-built beside it
#    (windows/test_modules.sh);
# 4. the number core's long check under Wine (windows/wine_num_core.sh);
# 5. the file tests under the code pages cp932, cp1251 and UTF-8 (windows/wine_codepages.sh);
# 6. the README's install steps for a one-folder frozen host, on the declared lower bounds of the
#    dependencies (windows/frozen_host.sh), and for a host run by CPython 3.12, with its own pip
#    (windows/pip_host.sh).
#
# Downloads, the interpreter and the Wine prefix are kept in .cache/windows, so only the first
# run is slow. ZORVEX_SKIP_WINDOWS=1 makes scripts/test.sh leave all of it out.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_venv
export ZORVEX_VENV_READY=1
timings=()

stage() {
  # $1: name, then the command.
  local name=$1 started
  shift
  started=$(date +%s.%N)
  echo "== windows stage: $name"
  "$@"
  timings+=("$name: $(seconds_since "$started") s")
}

stage "cross-build, checks, wheel" bash "$ROOT/windows/build.sh"
stage "test-only modules cross-built" bash "$ROOT/windows/test_modules.sh"
stage "wheel under Wine" bash "$ROOT/windows/wine_check.sh"
stage "pytest under Wine" bash "$ROOT/windows/wine_pytest.sh"
stage "number core under Wine" bash "$ROOT/windows/wine_num_core.sh"
stage "file tests under cp932, cp1251, UTF-8" bash "$ROOT/windows/wine_codepages.sh"
stage "frozen host under Wine" bash "$ROOT/windows/frozen_host.sh"
stage "pip-installed host under Wine" bash "$ROOT/windows/pip_host.sh"

echo "== windows stages done:"
printf '   %s\n' "${timings[@]}"

#!/usr/bin/env bash
# usage: bash scripts/sanitize.sh [PYTEST ARGUMENTS]
#
# The whole test suite (fuzz included) against a build of both modules with AddressSanitizer and
# UndefinedBehaviorSanitizer. Fails on a failing test and on any sanitizer report, also one
# written by a child process. Extra arguments go to pytest (bash scripts/test.sh --help lists
# them), e.g. bash scripts/sanitize.sh tests/test_stakes.py -x.
#
# The instrumented modules go to build/sanitize/site, which is put first on PYTHONPATH, so the
# normal venv (and its normal build) stays as it is. The interpreter itself is not instrumented:
# it runs with the sanitizer runtimes preloaded and with PYTHONMALLOC=malloc, so that every object
# allocation goes through the sanitizer's allocator. Leak detection is off (the interpreter's
# exit-time allocations would drown it); tests/test_leaks.py covers leaks in the normal build.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_if_asked "$@"

ensure_system_packages browser
ensure_venv
ensure_display

SAN="$ROOT/build/sanitize"
REPORTS="$SAN/reports"

# Configure and build with CMake directly (incremental); no LD_PRELOAD reaches the compilers.
env -u LD_PRELOAD "$VENV/bin/cmake" -S "$ROOT" -B "$SAN/cmake" -G Ninja \
  -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVEX_SANITIZE=ON -DPython_EXECUTABLE="$VENV/bin/python" >/dev/null
env -u LD_PRELOAD "$VENV/bin/cmake" --build "$SAN/cmake" -j 2 >/dev/null
rm -rf "$SAN/site"
env -u LD_PRELOAD "$VENV/bin/cmake" --install "$SAN/cmake" --prefix "$SAN/site" >/dev/null
cp "$ROOT/scripts/sanitize_site/sitecustomize.py" "$SAN/site/"

# A child interpreter started through sys.executable gets the runtimes back (see sitecustomize.py);
# Chromium, Xvfb, pip and the like never see them.
CXX_DRIVER="${CXX:-g++}"
PRELOAD="$("$CXX_DRIVER" -print-file-name=libasan.so) $("$CXX_DRIVER" -print-file-name=libstdc++.so)"
cat >"$SAN/python" <<WRAPPER
#!/bin/sh
LD_PRELOAD="\$ZORVEX_SANITIZER_PRELOAD" exec "$VENV/bin/python" "\$@"
WRAPPER
chmod +x "$SAN/python"

rm -rf "$REPORTS"
mkdir -p "$REPORTS"

export ZORVEX_SANITIZER_PRELOAD="$PRELOAD"
export ZORVEX_SANITIZER_PYTHON="$SAN/python"
export PYTHONPATH="$SAN/site${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=0:log_path=$REPORTS/asan:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
export ZORVEX_FUZZ_PROFILE="${ZORVEX_FUZZ_PROFILE:-sanitize}"

cd "$ROOT"
# The modules under test must be the instrumented ones.
# shellcheck disable=SC2016  # a Python program: its text is for the interpreter, not the shell
PYTHONPATH="$ROOT/host:$PYTHONPATH" "$SAN/python" -c '
import sys, Zorvex, Add_strategy_Zorvex
import subprocess
for m in (Zorvex, Add_strategy_Zorvex):
    assert m.__file__.startswith(sys.argv[1]), m.__file__
# Other children see no preload; a child interpreter loads the instrumented module again.
assert subprocess.run(["sh", "-c", "printf %s \"$LD_PRELOAD\""], capture_output=True, text=True).stdout == ""
child = subprocess.run([sys.executable, "-c", "import Zorvex; print(Zorvex.__file__)"], capture_output=True, text=True)
assert child.stdout.startswith(sys.argv[1]), (child.stdout, child.stderr)
' "$SAN/site" >/dev/null  # the installer reports the interface files it finds missing there

status=0
"$SAN/python" -m pytest "$@" || status=$?

# An allocation too large for any memory is refused (allocator_may_return_null) and becomes the
# interpreter's MemoryError, as the tests expect; the runtime notes each one with a warning line.
# Any other line of a report is a finding.
REFUSED='^==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$'
found=0
for report in "$REPORTS"/*; do
  [ -e "$report" ] || continue
  if grep -qvE "$REFUSED" "$report"; then
    [ "$found" = 1 ] || echo "sanitizer reports:" >&2
    found=1
    echo "--- $report" >&2
    cat "$report" >&2
  fi
done
[ "$found" = 0 ] || exit 1
exit "$status"

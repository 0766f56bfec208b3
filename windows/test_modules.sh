#!/usr/bin/env bash
# Cross-builds the test-only modules for 64-bit Windows with the shipped toolchain (zig), into
# build/windows/test-modules, which only the Wine test stages put on the interpreter's path:
#
#   bash windows/test_modules.sh        (after windows/build.sh, whose headers and import library it uses)
#
# - zorvex_num_probe: the number core as compiled for Windows, for tests/test_num_core.py and the
#   long check (scripts/check_num_core.py);
# - zorvex_test_capi: what the embeddable interpreter's missing _testcapi gave the suite.
# Neither is in the wheel: the wheel is assembled from build/windows/zig alone.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

[ -n "${ZORVEX_VENV_READY:-}" ] || ensure_venv
PYDIR="$WIN_BUILD/python"
[ -f "$PYDIR/libpython312.dll.a" ] || { echo "test_modules: run windows/build.sh first" >&2; exit 1; }

export ZORVEX_ZIG
ZORVEX_ZIG=$("$VENV/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
export ZIG_GLOBAL_CACHE_DIR="$WIN_CACHE/zig-cache" ZIG_LOCAL_CACHE_DIR="$WIN_CACHE/zig-cache"

dir="$WIN_BUILD/test-modules"
started=$(date +%s.%N)
# The Wine stages that run at once each ask for these modules: one build at a time.
exec 9>"$WIN_BUILD/test-modules.lock"
flock 9
if [ ! -f "$dir/build.ninja" ]; then
  env -u LD_PRELOAD "$VENV/bin/cmake" -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/windows/zig-windows.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DZORVEX_NUM_PROBE=ON -DZORVEX_TEST_CAPI=ON \
    -DPython_EXECUTABLE="$(find_python)" -DPython_INCLUDE_DIR="$PYDIR/include" -DPython_LIBRARY="$PYDIR/libpython312.dll.a" \
    >"$WIN_BUILD/test-modules-configure.log" 2>&1 || { cat "$WIN_BUILD/test-modules-configure.log" >&2; exit 1; }
fi
if ! env -u LD_PRELOAD "$VENV/bin/cmake" --build "$dir" -j "${ZORVEX_WINDOWS_JOBS:-4}" \
  --target zorvex_num_probe zorvex_test_capi >"$WIN_BUILD/test-modules-build.log" 2>&1; then
  cat "$WIN_BUILD/test-modules-build.log" >&2
  exit 1
fi
"$VENV/bin/python" "$ROOT/windows/check_pe.py" --allow 'python312.dll' 'KERNEL32.dll' 'api-ms-win-crt-*.dll' \
  -- "$dir"/*.cp312-win_amd64.pyd
echo "test_modules: built in $(seconds_since "$started") s"

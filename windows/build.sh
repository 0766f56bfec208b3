#!/usr/bin/env bash
# usage: bash scripts/build_windows.sh [prepare|zig|gcc]   (or bash windows/build.sh ...)
#
# Cross-builds both modules for 64-bit Windows from the same CMakeLists.txt, checks what was
# built and assembles the Windows wheel:
#
# - prepare: the interpreter's headers and an import library, in build/windows/python;
# - zig: zig (clang, libc++, the UCRT), the build that ships, in build/windows/zig, and from it
#   build/windows/dist/zorvex-<version>-cp312-cp312-win_amd64.whl;
# - gcc: Debian's mingw-w64 GCC linked with auto-import off, a link check only, in
#   build/windows/gcc.
# Without an argument all three run, in this order; windows/tests.sh runs the two builds at once.
#
# Both link an import library made from the real python312.dll of python.org's embeddable
# interpreter, and compile against CPython 3.12's Include/ with the Windows pyconfig.h of windows/.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
usage_if_asked "$@"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

JOBS="${ZORVEX_WINDOWS_JOBS:-4}"
PYDIR="$WIN_BUILD/python"
implib="$PYDIR/libpython312.dll.a"

prepare() {
  ensure_mingw_packages
  [ -n "${ZORVEX_VENV_READY:-}" ] || ensure_venv
  ensure_interpreter
  mkdir -p "$PYDIR"

  # The interpreter's headers with the Windows pyconfig.h in place of the Linux one (a copy:
  # Python.h includes "pyconfig.h" from its own folder first).
  local linux_include
  linux_include=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
  if [ "$(cat "$PYDIR/include.from" 2>/dev/null)" != "$linux_include" ]; then
    rm -rf "$PYDIR/include"
    cp -Rp "$linux_include" "$PYDIR/include"
    rm "$PYDIR/include/pyconfig.h"
    echo "$linux_include" >"$PYDIR/include.from"
  fi
  cmp -s "$ROOT/windows/pyconfig.h" "$PYDIR/include/pyconfig.h" || cp "$ROOT/windows/pyconfig.h" "$PYDIR/include/pyconfig.h"

  # The import library, from the exports of the real python312.dll (DATA marks the data symbols,
  # which can only be reached through their import pointers).
  if [ ! -f "$implib" ] || [ "$WIN_PYTHON/python312.dll" -nt "$implib" ]; then
    (cd "$PYDIR" && gendef - "$WIN_PYTHON/python312.dll" >python312.def 2>/dev/null)
    x86_64-w64-mingw32-dlltool -m i386:x86-64 -d "$PYDIR/python312.def" -D python312.dll -l "$implib"
    echo "build_windows: import library from python312.dll: $(grep -c '^[A-Za-z_]' "$PYDIR/python312.def") exports," \
      "$(grep -c ' DATA' "$PYDIR/python312.def") of them data"
  fi
}

build_with() {
  # $1: build folder name, $2: toolchain file.
  local dir="$WIN_BUILD/$1" started
  [ -f "$implib" ] || { echo "build_windows: run windows/build.sh prepare first" >&2; return 1; }
  [ -n "${ZORVEX_VENV_READY:-}" ] || ensure_venv
  started=$(date +%s.%N)
  if [ ! -f "$dir/build.ninja" ]; then
    env -u LD_PRELOAD "$VENV/bin/cmake" -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/windows/$2" -DCMAKE_BUILD_TYPE=Release \
      -DPython_EXECUTABLE="$(find_python)" -DPython_INCLUDE_DIR="$PYDIR/include" -DPython_LIBRARY="$implib" \
      >"$WIN_BUILD/$1-configure.log" 2>&1 || { cat "$WIN_BUILD/$1-configure.log" >&2; return 1; }
  fi
  if ! env -u LD_PRELOAD "$VENV/bin/cmake" --build "$dir" -j "$JOBS" >"$WIN_BUILD/$1-build.log" 2>&1; then
    cat "$WIN_BUILD/$1-build.log" >&2
    return 1
  fi
  echo "build_windows: $1 build done in $(seconds_since "$started") s"
}

# The build that ships: each file exports exactly its PyInit_<module> and needs only the
# interpreter, the kernel and the UCRT; the wheel is assembled from it.
zig_build() {
  export ZORVEX_ZIG
  ZORVEX_ZIG=$("$VENV/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
  export ZIG_GLOBAL_CACHE_DIR="$WIN_CACHE/zig-cache" ZIG_LOCAL_CACHE_DIR="$WIN_CACHE/zig-cache"
  build_with zig zig-windows.cmake
  "$VENV/bin/python" "$ROOT/windows/check_pe.py" --allow 'python312.dll' 'KERNEL32.dll' 'api-ms-win-crt-*.dll' \
    -- "$WIN_BUILD"/zig/*.cp312-win_amd64.pyd
  "$VENV/bin/python" "$ROOT/windows/wheel.py" "$WIN_BUILD/zig" "$WIN_BUILD/dist"
}

# The link check: its runtime is static (no libstdc++/libgcc DLL), and it must be able to fail:
# a data symbol declared without dllimport (as a wrong pyconfig.h would declare it) does not link
# with these flags.
gcc_build() {
  ensure_mingw_packages
  build_with gcc mingw-gcc-windows.cmake
  local control="$WIN_BUILD/link-control"
  mkdir -p "$control"
  printf 'struct PyObject;\nextern "C" PyObject _Py_NoneStruct;\nextern "C" __declspec(dllexport) void* f() { return &_Py_NoneStruct; }\n' \
    >"$control/control.cpp"
  if x86_64-w64-mingw32-g++-posix -shared -static -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc \
    "$control/control.cpp" "$implib" -o "$control/control.dll" >"$control/link.log" 2>&1; then
    echo "build_windows: the link check let a data symbol without dllimport through" >&2
    return 1
  fi
  "$VENV/bin/python" "$ROOT/windows/check_pe.py" --allow 'python312.dll' 'KERNEL32.dll' 'msvcrt.dll' \
    -- "$WIN_BUILD"/gcc/*.cp312-win_amd64.pyd
}

case "${1:-all}" in
  prepare) prepare ;;
  zig) zig_build ;;
  gcc) gcc_build ;;
  all) prepare; zig_build; gcc_build ;;
  *) echo "build_windows: no such step: $1 (prepare, zig, gcc)" >&2 && exit 2 ;;
esac

#!/usr/bin/env bash
# Builds the Windows release beside the wheel (after windows/build.sh):
#
#   bash windows/release.sh [helper]
#
# The helper of install.bat and uninstall.bat, windows/release/zorvex_setup.cpp, is cross-built
# by zig as the modules are (clang, libc++ linked in, the UCRT), with the project's warnings as
# errors, and checked to need nothing but Windows' own DLLs; then windows/release.py packs
# build/windows/dist/zorvex-<version>-win_amd64.zip from the wheel and windows/release/. With
# `helper`, only the helper: it needs no wheel, so the test command builds it beside the modules
# (zig builds its runtime for it once, a minute on a fresh clone).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
source "$ROOT/windows/env.sh"

[ -n "${ZORVEX_VENV_READY:-}" ] || ensure_venv
out="$WIN_BUILD/release"
helper="$out/zorvex-setup.exe"
build_helper() {
  local source_file="$ROOT/windows/release/zorvex_setup.cpp" dlls dll
  mkdir -p "$out"
  if [ ! -f "$helper" ] || [ "$source_file" -nt "$helper" ]; then
    export ZIG_GLOBAL_CACHE_DIR="$WIN_CACHE/zig-cache" ZIG_LOCAL_CACHE_DIR="$WIN_CACHE/zig-cache"
    # -s: no symbols in the file that ships (and no .pdb beside it).
    env -u LD_PRELOAD "$VENV/bin/python" -m ziglang c++ -target x86_64-windows-gnu -std=c++20 -Os -s -municode \
      -Wall -Wextra -Werror "$source_file" -lversion -o "$helper"
    rm -f "$out/zorvex-setup.pdb"
  fi
  dlls=$(x86_64-w64-mingw32-objdump -p "$helper" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
      KERNEL32.dll | VERSION.dll | api-ms-win-crt-*.dll) ;;
      *) echo "windows_release: zorvex-setup.exe needs $dll, which Windows does not have" >&2; exit 1 ;;
    esac
  done
  echo "windows_release: zorvex-setup.exe ($(stat -c %s "$helper") bytes) needs KERNEL32.dll, VERSION.dll and the UCRT only"
}

build_helper
[ "${1:-}" != helper ] || exit 0
"$VENV/bin/python" "$ROOT/windows/release.py" "$(ls "$WIN_BUILD"/dist/zorvex-*-cp312-cp312-win_amd64.whl)" "$helper" \
  "$WIN_BUILD/dist"

# shellcheck shell=bash
# Shared set-up of the Windows stages: the cache of downloads, the Debian packages of the
# cross-build and of Wine, and python.org's embeddable interpreter. Sourced after env.sh by
# windows/build.sh and windows/wine_*.sh.
#
# Everything downloaded or slow to make lives under the git-ignored .cache/windows, so a second
# run downloads nothing and reuses the Wine prefix.

WIN_CACHE="$ROOT/.cache/windows"
WIN_BUILD="$ROOT/build/windows"
WIN_PYTHON="$WIN_CACHE/python"      # the embeddable interpreter, with Tcl/Tk and site-packages
WINEPREFIX="$WIN_CACHE/wine-prefix"
export WINEPREFIX WINEARCH=win64
# No debug chatter, and no offer to install Mono or Gecko into a new prefix (nothing here uses
# .NET or an HTML engine).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Prints the seconds since $1 (a `date +%s.%N` stamp), for the stage timings.
seconds_since() {
  python3 -c "import sys, time; print(f'{time.time() - float(sys.argv[1]):.1f}')" "$1" 2>/dev/null ||
    echo "?"
}

win_apt_install() {
  # Like env.sh's apt_install: waits for a lock that another installer holds, and says so.
  if [ -z "${WIN_APT_UPDATED:-}" ]; then
    apt_get_waiting update -q >/dev/null
    WIN_APT_UPDATED=1
  fi
  apt_get_waiting install -y -q "$@" >/dev/null
}

# Debian's mingw-w64 toolchain and tools (the link check, gendef, dlltool, objdump).
ensure_mingw_packages() {
  local missing=()
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
  { command -v x86_64-w64-mingw32-dlltool >/dev/null 2>&1 && command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; } ||
    missing+=(binutils-mingw-w64-x86-64)
  command -v gendef >/dev/null 2>&1 || missing+=(mingw-w64-tools)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "windows: installing ${missing[*]}"
    win_apt_install "${missing[@]}"
  fi
}

# Debian's Wine, 64-bit only: the interpreter is a 64-bit program, so no i386 architecture.
ensure_wine_packages() {
  if ! command -v wine >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ]; then
    echo "windows: installing wine wine64"
    win_apt_install wine wine64
  fi
}

# Downloads (hash-checked) the sdists that carry the embeddable interpreter and Tcl/Tk, once.
# Their setup scripts are never run: only the data archive inside is unpacked.
fetch_interpreter_sdists() {
  local dir="$WIN_CACHE/downloads/interpreter"
  mkdir -p "$dir"
  if ! "$VENV/bin/python" "$ROOT/windows/pins.py" verify "$ROOT/windows/interpreter.txt" "$dir"; then
    echo "windows: downloading the embeddable interpreter"
    env -u LD_PRELOAD "$VENV/bin/python" -m pip download -q --no-deps --no-binary=:all: --require-hashes \
      -r "$ROOT/windows/interpreter.txt" -d "$dir" 2> >(grep -v "is ignored: it is neither" >&2)
    "$VENV/bin/python" "$ROOT/windows/pins.py" verify "$ROOT/windows/interpreter.txt" "$dir"
  fi
}

# Unpacks python.org's embeddable interpreter (and Tcl/Tk beside it) into $WIN_PYTHON, once per
# pinned version. The interpreter's python312._pth is set aside, so that it builds its path like
# an installed CPython, with Lib\site-packages.
ensure_interpreter() {
  fetch_interpreter_sdists
  local stamp="$WIN_PYTHON/.unpacked"
  local want
  want=$(sha256sum "$ROOT/windows/interpreter.txt" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return; fi
  rm -rf "$WIN_PYTHON"
  "$VENV/bin/python" "$ROOT/windows/pins.py" unpack "$ROOT/windows/interpreter.txt" \
    "$WIN_CACHE/downloads/interpreter" "$WIN_PYTHON"
  mv "$WIN_PYTHON/python312._pth" "$WIN_PYTHON/python312._pth.off"
  mkdir -p "$WIN_PYTHON/Lib/site-packages"
  echo "$want" >"$stamp"
}

# The Wine prefix, made once (the first start of Wine takes a minute). Wine's crash dialog is
# turned off: on a display it would wait for a click forever instead of letting the process end.
ensure_wine_prefix() {
  ensure_wine_packages
  if [ -f "$WINEPREFIX/.zorvex-ready" ]; then
    ensure_wine_session
    return
  fi
  local started
  started=$(date +%s.%N)
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null 2>&1 | cat >/dev/null
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "windows: Wine could not make its prefix in $WINEPREFIX" >&2; return 1; }
  touch "$WINEPREFIX/.zorvex-ready"
  echo "windows: Wine prefix made in $(seconds_since "$started") s"
  ensure_wine_session
}

# The prefix's wineserver and Wine's services, started with no descriptor of the caller's and kept
# WINE_SESSION_SECONDS after the prefix's last program ends; a session already running is left as
# it is. Whichever program of a prefix comes first starts them, and they keep what it was given
# open until the server ends: a pipe that the program wrote to (every run of the interpreter here
# writes to one) then stays open, and its reader waits, for minutes while a stage beside keeps the
# server busy. Called with the prefix's lock held, so that no program starts them meanwhile.
WINE_SESSION_SECONDS=30
ensure_wine_session() {
  wineserver -p"$WINE_SESSION_SECONDS" </dev/null >/dev/null 2>&1 || return 0
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# The interpreter's _wmi module asks WMI, through propsys, for what `platform` reports; a Wine
# that lacks propsys.VariantToString kills the process instead. The probe makes every query that
# `platform` makes (the operating system's and the processor's tables): one query alone can pass
# where the next one kills the process. A fresh prefix has been seen to pass the probe once and
# fail it the next time (its WMI service still starting), so the probe runs three times, and the
# line that shows what the interpreter sees counts as a fourth. Probed once per prefix and
# interpreter: only when a probe fails is _wmi.pyd set aside, and `platform` then falls back to
# the `ver` command, as it does on Windows when WMI fails.
wmi_probe() {
  wine_python -c "import platform; platform.uname(); platform.processor(); print(platform.platform())"
}

set_wmi_aside() {
  mv "$WIN_PYTHON/_wmi.pyd" "$WIN_PYTHON/_wmi.pyd.off"
  echo "windows: this Wine cannot run _wmi (WMI queries through propsys); _wmi.pyd set aside"
}

ensure_wmi_works() {
  local stamp="$WIN_PYTHON/.wmi-probed" wine_version seen
  wine_version=$(wine --version 2>/dev/null)
  [ "$(cat "$stamp" 2>/dev/null)" = "$wine_version" ] && return
  [ -f "$WIN_PYTHON/_wmi.pyd.off" ] && mv "$WIN_PYTHON/_wmi.pyd.off" "$WIN_PYTHON/_wmi.pyd"
  for _ in 1 2 3; do
    [ -f "$WIN_PYTHON/_wmi.pyd" ] || break
    wmi_probe >/dev/null || set_wmi_aside
  done
  if ! seen=$(wmi_probe); then
    if [ ! -f "$WIN_PYTHON/_wmi.pyd" ]; then
      echo "windows: the interpreter cannot report its platform under this Wine:" >&2
      echo "$seen" | tail -n 5 >&2
      return 1
    fi
    set_wmi_aside
    seen=$(wmi_probe)
  fi
  echo "windows: the interpreter sees $seen"
  echo "$wine_version" >"$stamp"
}

# A Windows path (Wine's Z: drive) for a path of this machine.
win_path() {
  local absolute
  absolute=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  echo "Z:${absolute//\//\\}"
}

# Runs the Windows interpreter under Wine. Its standard output must be a pipe (a terminal or a
# plain file fails at start-up with WinError 6), so both streams go through one; no standard input.
# WINE_PYTHON_TIMEOUT (seconds) ends a run that hangs, so that CI fails instead of waiting.
wine_python() {
  { timeout -k 30 "${WINE_PYTHON_TIMEOUT:-600}" wine "$WIN_PYTHON/python.exe" "$@" </dev/null 2>&1; } | cat
}

# Installs wheels (files or a folder of them) into the Windows interpreter's site-packages with
# the Linux pip, choosing files for 64-bit Windows and CPython 3.12.
install_into_wine_site() {
  env -u LD_PRELOAD "$VENV/bin/python" -m pip install -q --no-deps --no-index --upgrade \
    --target "$WIN_PYTHON/Lib/site-packages" --platform win_amd64 --python-version 3.12 --implementation cp \
    --only-binary=:all: "$@" 2> >(grep -v -e "is ignored: it is neither" -e "Target directory" >&2)
}

# Downloads (hash-checked) what a pinned list names into a folder, once: Windows wheels, and the
# sources of the pure-Python packages that publish no wheel (their setup scripts run here, on
# Linux, only to build wheels).
fetch_pinned() {
  # $1: the list, $2: the download folder.
  "$VENV/bin/python" "$ROOT/windows/pins.py" verify "$1" "$2" && return
  echo "windows: downloading what $(basename "$1") pins"
  mkdir -p "$2"
  env -u LD_PRELOAD "$VENV/bin/python" -m pip download -q --no-deps --require-hashes --platform win_amd64 \
    --python-version 3.12 --implementation cp -r "$1" -d "$2" 2> >(grep -v "is ignored: it is neither" >&2)
  "$VENV/bin/python" "$ROOT/windows/pins.py" verify "$1" "$2"
}

# A folder of wheels for what a pinned list names: the downloaded wheels, and wheels built here
# from the downloaded sources.
wheel_folder() {
  # $1: the list, $2: its download folder, $3: the wheel folder (made anew).
  local file sources=()
  rm -rf "$3" && mkdir -p "$3"
  while read -r file; do
    case "$file" in
      *.whl) ln -s "$file" "$3/" ;;
      *) sources+=("$file") ;;
    esac
  done < <("$VENV/bin/python" "$ROOT/windows/pins.py" files "$1" "$2")
  [ ${#sources[@]} -eq 0 ] || env -u LD_PRELOAD "$VENV/bin/python" -m pip wheel -q --no-deps --no-build-isolation \
    -w "$3" "${sources[@]}" 2> >(grep -v "is ignored: it is neither" >&2)
}

# The wheels of windows/lock.txt, every one checked against its pin or built from a checked source.
WIN_WHEELS="$WIN_CACHE/wheel-set"

# The runtime dependencies and the test tools of windows/lock.txt in the Windows interpreter,
# checked complete for Windows and installed once (pip itself stays out: the embeddable package
# has none, and the suite runs without it).
ensure_wine_dependencies() {
  local lock="$ROOT/windows/lock.txt" stamp="$WIN_PYTHON/.dependencies" want
  want=$(sha256sum "$lock" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$WIN_WHEELS" ]; then return; fi
  fetch_pinned "$lock" "$WIN_CACHE/downloads/wheels"
  wheel_folder "$lock" "$WIN_CACHE/downloads/wheels" "$WIN_WHEELS"
  "$VENV/bin/python" "$ROOT/windows/deps.py" "$WIN_WHEELS" "$lock" --pyproject
  # Anew, so that no older release's files stay beside the new ones.
  rm -rf "$WIN_PYTHON/Lib/site-packages" "$WIN_PYTHON/.wheel" && mkdir -p "$WIN_PYTHON/Lib/site-packages"
  local wheels
  mapfile -t wheels < <(find "$WIN_WHEELS" -name '*.whl' ! -name 'pip-*')
  install_into_wine_site "${wheels[@]}"
  echo "$want" >"$stamp"
}

# The wheels of the declared lower bounds (windows/lowest.txt), for the frozen and the
# pip-installed host; made again only when the list changes.
LOWEST_WHEELS="$WIN_CACHE/lowest-wheels"
ensure_lowest_wheels() {
  local lock="$ROOT/windows/lowest.txt" stamp="$LOWEST_WHEELS/.made-from" want
  want=$(sha256sum "$lock" | cut -d' ' -f1)
  [ "$(cat "$stamp" 2>/dev/null)" != "$want" ] || return 0
  fetch_pinned "$lock" "$WIN_CACHE/downloads/lowest"
  wheel_folder "$lock" "$WIN_CACHE/downloads/lowest" "$LOWEST_WHEELS"
  echo "$want" >"$stamp"
}

# Runs a command (a function too) while holding the lock file $1, so that the stages that run at
# once set up what they share one after another, and the later ones find it ready. The command
# runs with descriptor 9 closed (bash keeps a close-on-exec copy while it runs), so that no process
# it leaves behind, such as the wineserver that its first Wine program starts, holds the lock on.
locked() {
  local lock=$1
  shift
  mkdir -p "$(dirname "$lock")"
  { flock 9 && "$@" 9>&-; } 9>"$lock"
}

# The shipped wheel in the interpreter's site-packages, installed again only when it changed.
ensure_wheel_installed() {
  local wheel stamp="$WIN_PYTHON/.wheel" want
  wheel=$(ls "$WIN_BUILD"/dist/zorvex-*-cp312-cp312-win_amd64.whl)
  want=$(sha256sum "$wheel" | cut -d' ' -f1)
  [ "$(cat "$stamp" 2>/dev/null)" != "$want" ] || return 0
  install_into_wine_site "$wheel"
  echo "$want" >"$stamp"
}

# The interpreter's own set-up: unpacked, with a working platform module and the dependencies.
set_up_interpreter() {
  ensure_wmi_works
  ensure_wine_dependencies
}

# Everything a Windows run needs but the wheel, in order: the packages, a display, the
# interpreter in its Wine prefix ($WINEPREFIX) with a working platform module, the dependencies.
ensure_windows_interpreter() {
  ensure_system_packages
  [ -n "${ZORVEX_VENV_READY:-}" ] || ensure_venv
  ensure_display
  locked "$WIN_CACHE/interpreter.lock" ensure_interpreter
  locked "$WINEPREFIX.lock" ensure_wine_prefix
  locked "$WIN_CACHE/interpreter.lock" set_up_interpreter
}

# The same, with the shipped wheel installed.
ensure_windows_interpreter_with_wheel() {
  ensure_windows_interpreter
  locked "$WIN_CACHE/interpreter.lock" ensure_wheel_installed
}

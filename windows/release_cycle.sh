#!/usr/bin/env bash
# The Windows release's install, upgrade and removal, run under Wine as a user runs them
# (`wine cmd /c install ...` in the unpacked release folder), in every kind of host:
#
#   bash windows/release_cycle.sh        (after windows/build.sh and windows/release.sh)
#
# Hosts: a one-folder bundle (python.org's python.exe and python312.dll with their ._pth, the
# host's modules, the page, the dependencies at their lower bounds, all in _internal); a lean
# bundle without imageio and pyautogui (and without a python.exe: the host's start registers the
# page), completed by the command that install prints; a host run by CPython 3.12 in three
# layouts: with pip's installs going to the user site, a standard one, and a venv as
# `venv --copies` leaves it (pyvenv.cfg beside a copy of python.exe). In each: install, start the
# host (the page registered once, nothing printed), install again (the saved original kept),
# upgrade with a rebuilt release, start again, uninstall: both page files byte-equal to before,
# no module, no saved copy, nothing left in the temporary folder, nothing written elsewhere.
# Then what must be refused: a page patched before the install (no copy saved as the original),
# the host running (its module in use), a python312.dll of another kind (32-bit, not 3.12, no
# DLL at all), no page, a one-file bundle.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
source "$ROOT/windows/env.sh"

# A Wine prefix of its own: the commands' temporary folder and drive are checked for what they
# leave, which the stages running beside this one must not touch. The interpreter and the lock's
# wheels are shared; not the wheel itself: the release brings the modules.
export WINEPREFIX="$WIN_CACHE/wine-prefix-release"
ensure_windows_interpreter
locked "$WIN_CACHE/lowest-wheels.lock" ensure_lowest_wheels

work="$WIN_BUILD/release-cycle"
rm -rf "$work" && mkdir -p "$work"
# A host held open, and the display, end with the script, whatever way it ends.
trap 'touch "$work/stop"; [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true' EXIT
zip=$(ls "$WIN_BUILD"/dist/zorvex-*-win_amd64.zip)
release_name=$(basename "$zip" .zip)
"$VENV/bin/python" -m zipfile -e "$zip" "$work/release"
release="$work/release/$release_name"
# The rebuilt release of an upgrade: the same modules with bytes added at the end, which the
# loader ignores, so that the files differ.
"$VENV/bin/python" -m zipfile -e "$zip" "$work/rebuilt"
rebuilt="$work/rebuilt/$release_name"
for module in "$rebuilt"/*.pyd; do printf 'rebuilt' >>"$module"; done
MODULES=(Zorvex.cp312-win_amd64.pyd Add_strategy_Zorvex.cp312-win_amd64.pyd)

fail() {
  echo "release_cycle: $*" >&2
  exit 1
}

# Wine's session once, with no pipe of ours: the services it starts live on and would hold it.
wine cmd /c exit </dev/null >/dev/null 2>&1
temp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$temp" ] || fail "no temporary folder of Wine's user ($temp)"

# The environment of a user's command: none of this machine's pip settings, pip's index
# replaced by the local folder of the lock's Windows wheels, plus LAYOUT_ENV (NAME=VALUE words).
LAYOUT_ENV=()
user_env() {
  # shellcheck disable=SC2046  # the -u NAME words
  # (Byte-compiling what pip installs is left out: slow under Wine, and no part of what is shown.)
  env $(compgen -e | grep '^PIP_' | sed 's/^/-u /') PIP_NO_INDEX=1 PIP_FIND_LINKS="$(win_path "$WIN_WHEELS")" \
    PIP_NO_COMPILE=1 "${LAYOUT_ENV[@]}" "$@"
}

# cmd.exe in folder $1 runs the command line $2 as typed at its prompt (from a batch file: a
# command line passed as an argument would lose its quotes); its lines are shown and kept in
# $work/out, its exit status in $status.
status=0
shown=$(win_path "$work" | sed 's/[\\.]/\\&/g')
as_user() {
  local started
  started=$(date +%s.%N)
  printf '@echo off\r\n%s\r\n' "$2" >"$work/step.bat"
  run_step "$1"
  # Under load Wine now and then fails to start a program at all, and its cmd.exe says so in
  # this line: nothing of the step's program ran there, so the step is run once more.
  if grep -q "^Can't recognize '" "$work/out"; then
    echo "  (Wine could not start a program of this step: $(grep -m 1 "^Can't recognize '" "$work/out" | sed "s|$shown|…|g"); run again)"
    run_step "$1"
  fi
  echo "  > $2    ($(seconds_since "$started") s)" | sed "s|$shown|…|g"
  sed "s|$shown|…|g; s/^/    /" "$work/out"
}
run_step() {
  set +e
  (cd "$1" && user_env timeout -k 10 300 wine cmd /c "$(win_path "$work/step.bat")" </dev/null 2>&1) | tr -d '\r' >"$work/out"
  status=${PIPESTATUS[0]}
  set -e
}
last_line() { grep -v '^$' "$work/out" | tail -n 1; }
expect_last() {
  # $1: the exit status wanted, $2: a grep pattern for the last line.
  [ "$status" = "$1" ] || fail "exit status $status, not $1"
  grep -q -- "$2" <<<"$(last_line)" || fail "the last line is not '$2': $(last_line)"
}

install_cmd() { echo "install \"$(win_path "$HOST")\"${PYTHON_ARG:+ --python \"$PYTHON_ARG\"}"; }

# The host starts from its page's folder; it must print nothing, and leave the page registered
# exactly once.
start_host() {
  echo "  (the host starts)"
  as_user "$PAGE" "\"$START_PYTHON\" release_host.py $START_ARGS"
  if [ "$status" != 0 ] || [ -s "$work/out" ]; then fail "the host's start printed the lines above (status $status)"; fi
  [ "$(grep -c 'Raise the Zorvex' "$PAGE/index.html")" = 1 ] || fail "index.html holds the menu entry $(grep -c 'Raise the Zorvex' "$PAGE/index.html") times"
  [ "$(grep -c '^toggleZorvexOptions();' "$PAGE/scripts.js")" = 1 ] || fail "scripts.js calls the strategy's function more than once"
}

no_module_left() {
  for module in "${MODULES[@]}"; do [ ! -e "$PAGE/$module" ] || fail "$module is left in the page's folder"; done
}

# What the layout's commands wrote: only the host's folder, the releases, the interpreter's own
# packages (pip's installs) and the temporary folder.
stamp="$work/.stamp"
written_elsewhere() {
  local allowed=("$HOST" "$work/release" "$work/rebuilt" "$temp" "$work/out" "$work/step.bat" "$work/ready" "$work/stop"
    "$work/held.out" "${ALSO_WRITTEN[@]}")
  local prune=()
  for dir in "${allowed[@]}"; do prune+=(-path "$dir" -prune -o); done
  find "$work" "$WINEPREFIX/drive_c" "${prune[@]}" -newer "$stamp" -type f -print 2>/dev/null | head -n 5
}

# install, start, install again, upgrade, start again, uninstall; $1 names the layout, $2 the
# command that follows the first install (if any).
cycle() {
  local started left
  started=$(date +%s.%N)
  echo "release cycle: $1"
  cp "$PAGE/index.html" "$work/index.html.orig" && cp "$PAGE/scripts.js" "$work/scripts.js.orig"
  find "$temp" -mindepth 1 -maxdepth 1 | sort >"$work/temp.before"
  touch "$stamp"
  as_user "$release" "$(install_cmd)"
  expect_last 0 "^install: done: .* the original page is saved as"
  [ -z "${2:-}" ] || "$2"
  start_host
  as_user "$release" "$(install_cmd)"
  expect_last 0 "the original page stays saved as"
  cmp -s "$PAGE/index.html.before-zorvex" "$work/index.html.orig" || fail "the saved copy is not the original page"
  as_user "$rebuilt" "$(install_cmd)"
  expect_last 0 "the original page stays saved as"
  for module in "${MODULES[@]}"; do cmp -s "$PAGE/$module" "$rebuilt/$module" || fail "the upgrade left the old $module"; done
  start_host
  as_user "$release" "uninstall \"$(win_path "$HOST")\""
  expect_last 0 "^uninstall: done:"
  for name in index.html scripts.js; do
    cmp -s "$PAGE/$name" "$work/$name.orig" || fail "$name differs from before the install"
    [ ! -e "$PAGE/$name.before-zorvex" ] || fail "$name.before-zorvex is left"
  done
  no_module_left
  left=$(find "$temp" -mindepth 1 -maxdepth 1 | sort | comm -13 "$work/temp.before" -)
  [ -z "$left" ] || fail "left in the temporary folder: $left"
  [ -z "$(written_elsewhere)" ] || fail "written outside the host's folder: $(written_elsewhere)"
  echo "release cycle: $1: ok (the page byte-equal to before, no module, no saved copy, nothing left in the temporary folder; $(seconds_since "$started") s)"
}

# --- Bundles -----------------------------------------------------------------------------------
bundle_layout() {
  # $1: the host's folder, then frozen_layout.py's options.
  local host=$1
  shift
  "$VENV/bin/python" "$ROOT/windows/frozen_layout.py" "$@" "$WIN_PYTHON" "$host/_internal" "$LOWEST_WHEELS" \
    "$WIN_WHEELS" | sed 's/^/  /'
  cp "$ROOT/windows/release_host.py" "$host/_internal/"
}

# Its folder's name has what cmd.exe would read as commands outside quotes.
HOST="$work/one folder (x86) & co" PAGE="$HOST/_internal" PYTHON_ARG="" START_ARGS="--bundle" ALSO_WRITTEN=()
bundle_layout "$HOST"
START_PYTHON=python.exe

# The host still open: both commands refuse, and nothing changes.
host_running() {
  rm -f "$work/ready" "$work/stop"
  (cd "$PAGE" && user_env timeout -k 10 120 wine python.exe release_host.py --bundle --hold "$(win_path "$work/ready")" \
    "$(win_path "$work/stop")" </dev/null 2>&1 | cat >"$work/held.out") &
  local held=$!
  # Until it says it is ready or ends: beside the other stages on 2 cores, its start has taken
  # more than 30 s.
  for _ in $(seq 1200); do { [ -e "$work/ready" ] || ! kill -0 "$held" 2>/dev/null; } && break; sleep 0.1; done
  [ -e "$work/ready" ] || fail "the held host did not start: $(cat "$work/held.out")"
  echo "  (the host is running)"
  as_user "$release" "$(install_cmd)"
  expect_last 1 "in use by the running host: close the host"
  as_user "$release" "uninstall \"$(win_path "$HOST")\""
  expect_last 1 "in use by the running host: close the host"
  touch "$work/stop"
  wait "$held"
}
cycle "one-folder bundle, with python.exe" host_running

HOST="$work/lean" PAGE="$work/lean/_internal"
bundle_layout "$HOST" --without imageio,pyautogui
mv "$PAGE/python.exe" "$PAGE/Host.exe"
START_PYTHON=Host.exe
# The command that install printed, run with a CPython 3.12 that has pip (the pip layout's).
add_missing() {
  local recipe
  recipe=$(grep -F -- '-m pip install --target' "$work/out") || fail "install listed no missing package"
  grep -q 'needs imageio, pyautogui, found' "$work/out" || fail "install did not list imageio and pyautogui"
  recipe=${recipe//C:\\path\\to\\python.exe/$(win_path "$work/python/python.exe")}
  echo "  (the packages added as install says)"
  as_user "$work" "$recipe" >/dev/null
  [ "$status" = 0 ] || { cat "$work/out"; fail "the command that adds the packages failed"; }
  grep -E '^Successfully installed' "$work/out" | sed 's/^/    /'
}
# --- Hosts run by CPython 3.12 -------------------------------------------------------------------
# The interpreter as python.org's installer lays it out: the standard library in Lib (unpacked
# from the embeddable package's zip), Lib\site-packages with pip, no ._pth, so a user site.
python="$work/python"
mkdir -p "$python"
(cd "$WIN_PYTHON" && find . -maxdepth 1 -mindepth 1 ! -name Lib ! -name '.*' ! -name '*.off' ! -name python312.zip \
  -exec cp -a {} "$python/" \;)
"$VENV/bin/python" -m zipfile -e "$WIN_PYTHON/python312.zip" "$python/Lib"
mkdir -p "$python/Lib/site-packages"
"$VENV/bin/python" -m zipfile -e "$(ls "$WIN_WHEELS"/pip-*.whl)" "$python/Lib/site-packages"

ALSO_WRITTEN=("$python/Lib/site-packages")
cycle "lean bundle: no imageio, no pyautogui, no python.exe" add_missing

pip_host() {
  # $1: the host's folder: the page with the host's modules and its program beside it.
  mkdir -p "$1"
  cp "$ROOT"/host/*.py "$ROOT/host/web/index.html" "$ROOT/host/web/scripts.js" "$ROOT/windows/release_host.py" "$1/"
}
START_ARGS=""
HOST="$work/user-host" PAGE="$work/user-host" PYTHON_ARG=$(win_path "$python/python.exe") START_PYTHON=$PYTHON_ARG
pip_host "$HOST"
# pip told (as by `pip config set global.user true`) to install into the user site.
LAYOUT_ENV=(PIP_USER=1 PYTHONUSERBASE="$(win_path "$work/user-base")")
ALSO_WRITTEN=("$work/user-base")
cycle "CPython 3.12, pip's installs in the user site"
[ -d "$work/user-base/Python312/site-packages/numpy" ] || fail "pip did not install into the user site"
[ ! -e "$python/Lib/site-packages/numpy" ] || fail "pip installed into the interpreter's site-packages"
LAYOUT_ENV=()

HOST="$work/pip-host" PAGE="$work/pip-host"
pip_host "$HOST"
ALSO_WRITTEN=("$python/Lib/site-packages" "$python/Scripts")
cycle "CPython 3.12, standard layout"

venv="$work/venv"
mkdir -p "$venv/Scripts" "$venv/Lib/site-packages"
cp "$python"/{python.exe,python312.dll,python3.dll,vcruntime140.dll,vcruntime140_1.dll} "$venv/Scripts/"
printf 'home = %s\r\ninclude-system-site-packages = false\r\nversion = 3.12.9\r\n' "$(win_path "$python")" >"$venv/pyvenv.cfg"
"$VENV/bin/python" -m zipfile -e "$(ls "$WIN_WHEELS"/pip-*.whl)" "$venv/Lib/site-packages"
HOST="$work/venv-host" PAGE="$work/venv-host" PYTHON_ARG=$(win_path "$venv/Scripts/python.exe") START_PYTHON=$PYTHON_ARG
pip_host "$HOST"
ALSO_WRITTEN=("$venv/Lib/site-packages" "$venv/Scripts")
cycle "CPython 3.12 in a venv (venv --copies)"
[ -d "$venv/Lib/site-packages/numpy" ] || fail "pip did not install into the venv"

# --- What is refused ----------------------------------------------------------------------------
refusals="$work/refusals"
# A small bundle: python.org's interpreter with its ._pth, and the stand-in page; $1 its folder.
small_bundle() {
  mkdir -p "$1"
  cp "$WIN_PYTHON"/{python.exe,python312.dll,python312.zip,vcruntime140.dll,vcruntime140_1.dll} "$1/"
  cp "$WIN_PYTHON/python312._pth.off" "$1/python312._pth"
  cp "$ROOT/host/web/index.html" "$ROOT/host/web/scripts.js" "$1/"
}
snapshot() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

# The page patched before, by the installer run by hand: install keeps no copy of it as the
# original, and uninstall, with no saved copy, changes nothing and says what to do.
HOST="$refusals/patched" PAGE="$refusals/patched" PYTHON_ARG=""
echo "release cycle: a page patched by hand before the install"
small_bundle "$PAGE"
cp "$release/Add_strategy_Zorvex.cp312-win_amd64.pyd" "$PAGE/"
as_user "$PAGE" 'python.exe -c "import Add_strategy_Zorvex"'
rm "$PAGE/Add_strategy_Zorvex.cp312-win_amd64.pyd"
grep -q "Raise the Zorvex" "$PAGE/index.html" || fail "the page was not patched by hand"
cp "$PAGE/index.html" "$work/index.html.patched" && cp "$PAGE/scripts.js" "$work/scripts.js.patched"
as_user "$release" "$(install_cmd)"
expect_last 0 "no original saved: the page already held the strategy"
[ -z "$(find "$PAGE" -name '*.before-zorvex')" ] || fail "install saved the patched page as the original"
as_user "$release" "uninstall \"$(win_path "$HOST")\""
expect_last 1 "^uninstall: nothing changed: .* has no saved page"
for name in index.html scripts.js; do cmp -s "$PAGE/$name" "$work/$name.patched" || fail "$name was changed"; done
for module in "${MODULES[@]}"; do [ -e "$PAGE/$module" ] || fail "uninstall deleted $module with no saved page"; done

# Each refused in one line, naming what was found and what is needed, with nothing changed.
refused() {
  # $1: the case, $2: the host's folder, $3: a grep pattern for the line.
  echo "release cycle: refused: $1"
  local before
  before=$(snapshot "$2")
  as_user "$release" "install \"$(win_path "$2")\""
  [ "$status" = 1 ] || fail "exit status $status, not 1"
  [ "$(grep -c . "$work/out")" = 1 ] || fail "not one line"
  grep -q -- "$3" <<<"$(last_line)" || fail "the line is not '$3'"
  [ "$before" = "$(snapshot "$2")" ] || fail "$2 was changed"
}
small_bundle "$refusals/x86/_internal"
# The same DLL with the machine of a 32-bit build in its PE header.
"$VENV/bin/python" - "$refusals/x86/_internal/python312.dll" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x3C)
    (pe,) = struct.unpack("<I", f.read(4))
    f.seek(pe + 4)
    f.write(struct.pack("<H", 0x014C))
PY
refused "a 32-bit python312.dll" "$refusals/x86" "python312.dll is 32-bit (x86), version 3.12.9: the modules need the python312.dll of a 64-bit CPython 3.12"
small_bundle "$refusals/not-312"
cp "$WIN_PYTHON/sqlite3.dll" "$refusals/not-312/python312.dll"
refused "another DLL as python312.dll" "$refusals/not-312" "python312.dll is 64-bit (x64), version [0-9.]*: the modules need"
mkdir -p "$refusals/no-dll" && cp "$ROOT/host/web/index.html" "$ROOT/host/web/scripts.js" "$refusals/no-dll/"
refused "no python312.dll" "$refusals/no-dll" "no python312.dll beside the page in .*give its interpreter: install HOSTFOLDER --python"
# Another release's interpreter: named, and refused.
cp "$WIN_PYTHON/python312.dll" "$refusals/no-dll/python313.dll"
refused "the interpreter of CPython 3.13" "$refusals/no-dll" "no python312.dll beside the page in .*, found python313.dll (a one-folder"
mkdir -p "$refusals/no-page/_internal" && cp "$WIN_PYTHON/python312.dll" "$refusals/no-page/_internal/"
refused "no page" "$refusals/no-page" "no index.html and scripts.js in .* or its _internal: give the folder of the host's page"
mkdir -p "$refusals/one-file" && cp "$WIN_PYTHON/python.exe" "$refusals/one-file/Host.exe"
refused "a one-file bundle" "$refusals/one-file" "only Host.exe: a one-file bundle unpacks its page anew at every start, so the modules must be added when the bundle is built"

echo "release_cycle: ok"

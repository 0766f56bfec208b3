#!/usr/bin/env bash
# The steps by hand for a one-folder frozen host (docs/install-windows.md), followed under Wine:
#
#   bash windows/frozen_host.sh
#
# A one-folder layout of the stand-in host is made (windows/frozen_layout.py): python.org's
# python.exe and python312.dll with their python312._pth in force and no PYTHONPATH, the host's
# modules, its page and the runtime dependencies at pyproject's lower bounds (windows/lowest.txt),
# all in one folder, which the host's program names as sys._MEIPASS. Then, as the steps say:
# the two interface files are saved once (the steps run twice, as an upgrade does, keep the first
# copy), the .pyd files of the Windows wheel copied in, the host started (the page is registered,
# a short live run and an estimate are played, every module is shown to come from the folder),
# and the removal steps leave both files byte-equal to before, with no module or saved copy left.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel
locked "$WIN_CACHE/lowest-wheels.lock" ensure_lowest_wheels

bundle="$WIN_BUILD/frozen-host/_internal"
"$VENV/bin/python" "$ROOT/windows/frozen_layout.py" "$WIN_PYTHON" "$bundle" "$LOWEST_WHEELS" "$WIN_WHEELS"
cp -p "$bundle/index.html" "$bundle/index.html.orig"
cp -p "$bundle/scripts.js" "$bundle/scripts.js.orig"

# cmd.exe in the bundle folder runs the command line $1 from a batch file, as typed at its prompt
# (a command line handed over as an argument would lose its quotes on the way); its output goes
# through a pipe, like the interpreter's.
in_bundle() {
  printf '@echo off\r\n%s\r\n' "${1//$'\n'/$'\r\n'}" >"$WIN_BUILD/frozen-host/step.bat"
  # shellcheck disable=SC2001  # a prefix on every line, which parameter expansion cannot do
  sed 's/^/frozen host: > /' <<<"$1"
  { (cd "$bundle" && timeout -k 10 120 wine cmd /c "$(win_path "$WIN_BUILD/frozen-host/step.bat")" </dev/null 2>&1); } |
    tr -d '\r' | sed 's/^/frozen host:   /'
}

# The steps: save the interface files once, copy the .pyd files of the unpacked wheel in.
wheel=$(ls "$WIN_BUILD"/dist/zorvex-*-cp312-cp312-win_amd64.whl)
unpacked="$WIN_BUILD/frozen-host/zorvex-wheel"
rm -rf "$unpacked"
"$VENV/bin/python" -m zipfile -e "$wheel" "$unpacked"
steps="if not exist index.html.before-zorvex copy index.html index.html.before-zorvex
if not exist scripts.js.before-zorvex copy scripts.js scripts.js.before-zorvex
copy /y \"$(win_path "$unpacked")\\*.pyd\" ."
in_bundle "$steps"

# The host's next start: no PYTHONPATH, nothing on the path but the bundle folder.
(cd "$bundle" && unset PYTHONPATH && WIN_PYTHON=$bundle && wine_python frozen_host_main.py) | tr -d '\r' |
  sed 's/^/frozen host: /'

# The steps again, as an upgrade runs them on the registered page: the saved copy stays the original.
in_bundle "$steps"
cmp -s "$bundle/index.html.before-zorvex" "$bundle/index.html.orig" ||
  { echo "frozen_host: the second run replaced the saved original" >&2; exit 1; }

# The removal: the saved files back, the two .pyd files and the saved copies deleted.
in_bundle "copy /y index.html.before-zorvex index.html && copy /y scripts.js.before-zorvex scripts.js
del Zorvex.cp312-win_amd64.pyd Add_strategy_Zorvex.cp312-win_amd64.pyd index.html.before-zorvex scripts.js.before-zorvex"
for name in index.html scripts.js; do
  cmp -s "$bundle/$name" "$bundle/$name.orig" || { echo "frozen_host: $name differs from before the install" >&2; exit 1; }
done
if [ -n "$(find "$bundle" -mindepth 1 -maxdepth 1 \( -iname '*zorvex*.pyd' -o -name '*.before-zorvex' \) -print -quit)" ]; then
  echo "frozen_host: a Zorvex .pyd or a saved copy is left in the bundle" >&2
  exit 1
fi
echo "frozen host: removed; index.html and scripts.js are byte-equal to before the install"
echo "frozen_host: ok"

#!/usr/bin/env bash
# The steps by hand for a host run by an ordinary CPython 3.12 (docs/install-windows.md), followed
# under Wine:
#
#   bash windows/pip_host.sh
#
# A fresh copy of python.org's interpreter plays the host's own interpreter, with pip unzipped
# from its pinned wheel into Lib\site-packages (the embeddable package has none), and the
# stand-in host's modules and page in a folder of their own. As the steps say: the interface
# files are saved once, the wheel is installed with the host's `python.exe -m pip install` (from
# the local folder of hash-pinned Windows wheels instead of the index: pip resolves every
# dependency there), both modules are copied beside the page and the installer run from there, one
# Zorvex call is made, the steps run again keep the saved original, and the removal steps leave
# both files byte-equal to before, with no module or saved copy left. Then, into an interpreter that already holds each
# declared lower bound (windows/lowest.txt), the same install must keep every one of them.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel
locked "$WIN_CACHE/lowest-wheels.lock" ensure_lowest_wheels

work="$WIN_BUILD/pip-host"
python="$work/python"
host="$work/host"
rm -rf "$work" && mkdir -p "$work"
# The interpreter's files, without the site-packages, byte-code and half-written files of the
# Wine runs that may go on beside this one.
mkdir -p "$python"
tar -C "$WIN_PYTHON" --exclude=./Lib/site-packages --exclude=__pycache__ --exclude='*.tmp' -cf - . | tar -C "$python" -xf -
mkdir -p "$python/Lib/site-packages"
"$VENV/bin/python" -m zipfile -e "$(ls "$WIN_WHEELS"/pip-*.whl)" "$python/Lib/site-packages"
mkdir -p "$host/web"
cp "$ROOT"/host/*.py "$host/"
cp "$ROOT/host/web/index.html" "$ROOT/host/web/scripts.js" "$host/web/"
cp -p "$host/web/index.html" "$work/index.html.orig"
cp -p "$host/web/scripts.js" "$work/scripts.js.orig"
wheel=$(ls "$WIN_BUILD"/dist/zorvex-*-cp312-cp312-win_amd64.whl)
exe=$(win_path "$python/python.exe")

# The host's interpreter, started in folder $1 with the rest as its arguments.
host_python() {
  local dir=$1
  shift
  # The settings of this machine's pip are not the host's.
  # shellcheck disable=SC2046  # one word per variable name
  (cd "$dir" && unset PYTHONPATH $(compgen -e | grep "^PIP_") && WIN_PYTHON=$python && wine_python "$@") | tr -d '\r'
}
# cmd.exe in folder $1 runs the command line $2 from a batch file, as typed at its prompt (a
# command line handed over as an argument would lose its quotes on the way); its output goes
# through a pipe, like the interpreter's.
in_folder() {
  printf '@echo off\r\n%s\r\n' "${2//$'\n'/$'\r\n'}" >"$work/step.bat"
  # shellcheck disable=SC2001  # a prefix on every line, which parameter expansion cannot do
  sed 's/^/pip host: > /' <<<"$2"
  # shellcheck disable=SC2046  # one word per variable name
  { (cd "$1" && unset $(compgen -e | grep "^PIP_") && timeout -k 10 120 wine cmd /c "$(win_path "$work/step.bat")" </dev/null 2>&1); } | tr -d '\r' |
    sed 's/^/pip host:   /'
}
pip_install() {
  # The local folder stands for the index; --no-compile saves the byte-compiling, slow under Wine.
  host_python "$work" -m pip install --disable-pip-version-check --no-compile --no-index --find-links "$(win_path "$1")" \
    "${@:2}"
}

# The steps: save the interface files once, install the wheel with the host's own interpreter
# (from the local folder instead of the index).
save="if not exist index.html.before-zorvex copy index.html index.html.before-zorvex
if not exist scripts.js.before-zorvex copy scripts.js scripts.js.before-zorvex"
in_folder "$host/web" "$save"
pip_install "$WIN_WHEELS" "$(win_path "$wheel")" | grep -v -e "WARNING: The scripts" -e "Consider adding" |
  sed 's/^/pip host: /' | tee "$work/pip.out"
# Every package came from that folder, each dependency at the lock's release.
if grep -E '^pip host: (Collecting|Downloading)' "$work/pip.out"; then
  echo "pip_host: pip looked beyond the local folder" >&2
  exit 1
fi

# The steps: both modules of the unpacked wheel copied beside the page and kept there, the
# installer run once from the page's folder, the menu entry found there, and one Zorvex call from
# the host's folder.
unpacked="$work/zorvex-wheel"
"$VENV/bin/python" -m zipfile -e "$wheel" "$unpacked"
register="copy /y \"$(win_path "$unpacked")\\*.pyd\" .
\"$exe\" -c \"import Add_strategy_Zorvex\"
find \"Raise the Zorvex\" index.html"
in_folder "$host/web" "$register"
{ grep -q "Raise the Zorvex" "$host/web/index.html" && grep -q "toggleZorvexOptions();" "$host/web/scripts.js"; } ||
  { echo "pip_host: the page was not registered" >&2; exit 1; }
[ -e "$host/web/Add_strategy_Zorvex.cp312-win_amd64.pyd" ] || { echo "pip_host: no module beside the page" >&2; exit 1; }
call=$(host_python "$host" -c "import Zorvex; print(Zorvex.__file__, Zorvex.bet_amount_per_step(9))")
echo "pip host: $call"
[ "${call##* }" = 10240 ] || { echo "pip_host: the Zorvex call did not answer 10240" >&2; exit 1; }

# The steps again, as an upgrade runs them on the registered page: the saved copy stays the original.
in_folder "$host/web" "$save
$register"
cmp -s "$host/web/index.html.before-zorvex" "$work/index.html.orig" ||
  { echo "pip_host: the second run replaced the saved original" >&2; exit 1; }

# The removal: the saved files back, the modules and saved copies deleted, the package uninstalled.
in_folder "$host/web" "copy /y index.html.before-zorvex index.html && copy /y scripts.js.before-zorvex scripts.js
del Zorvex.cp312-win_amd64.pyd Add_strategy_Zorvex.cp312-win_amd64.pyd index.html.before-zorvex scripts.js.before-zorvex
\"$exe\" -m pip uninstall -y zorvex"
for name in index.html scripts.js; do
  cmp -s "$host/web/$name" "$work/$name.orig" || { echo "pip_host: $name differs from before the install" >&2; exit 1; }
done
if [ -n "$(find "$python/Lib/site-packages" "$host/web" -mindepth 1 -maxdepth 1 -iname '*zorvex*' -print -quit)" ]; then
  echo "pip_host: the removal left Zorvex files in site-packages or beside the page" >&2
  exit 1
fi
echo "pip host: removed; index.html and scripts.js are byte-equal to before the install"

# A host whose interpreter already holds each declared lower bound keeps them.
# shellcheck disable=SC2046  # one word per pin (name==version)
pip_install "$LOWEST_WHEELS" $(grep -oE '^[A-Za-z0-9_.-]+==[^ ]+' "$ROOT/windows/lowest.txt") |
  grep -E '^Successfully' | sed 's/^/pip host: the lower bounds: /'
pip_install "$WIN_WHEELS" "$(win_path "$wheel")" | grep -E '^Successfully' | sed 's/^/pip host: then: /'
kept=$(host_python "$work" -c "
import importlib.metadata as m, re, sys
pins = [l.split()[0].split('==') for l in open(sys.argv[1]) if re.match(r'[A-Za-z]', l)]
print(' '.join(f'{n}=={m.version(n)}' + ('' if m.version(n) == v else f'(wanted {v})') for n, v in pins))
" "$(win_path "$ROOT/windows/lowest.txt")")
echo "pip host: kept $kept"
case "$kept" in *wanted*) echo "pip_host: installing the wheel replaced a lower bound" >&2; exit 1 ;; esac
echo "pip_host: ok"

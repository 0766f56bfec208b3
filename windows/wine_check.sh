#!/usr/bin/env bash
# usage: bash scripts/wine_check.sh   (or bash windows/wine_check.sh)
#
# Installs the Windows wheel (windows/build.sh) with --no-deps into python.org's
# embeddable CPython 3.12 under Wine, beside the runtime dependencies' Windows wheels, and imports
# both modules there with the stand-in host on the path.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
usage_if_asked "$@"
no_arguments "$@"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel

web=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-wine-web.XXXXXX")
trap 'rm -rf "$web"; [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true' EXIT
cp "$ROOT/host/web/index.html" "$ROOT/host/web/scripts.js" "$web/"
PYTHONPATH="$(win_path "$ROOT/host")" wine_python "$(win_path "$ROOT/windows/wine_import_check.py")" "$(win_path "$web")" |
  sed 's/^/wine: /'
echo "wine_check: ok"

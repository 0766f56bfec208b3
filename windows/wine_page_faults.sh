#!/usr/bin/env bash
# The installer on host pages where it cannot do all its work (tests/support/page_faults.py), in
# python.org's interpreter under Wine: every case in the code page cp1252 (the default of the Wine
# pass), the UTF-8 pages with Japanese text and with a byte-order mark in cp932; then every page
# those runs leave, loaded from Linux in headless Chromium with the host's own page script.
#
#   bash windows/wine_page_faults.sh
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_system_packages browser
ensure_windows_interpreter_with_wheel

pages="$WIN_BUILD/page-faults"
rm -rf "$pages" && mkdir -p "$pages"
cd "$ROOT"
failed=0
for page in cp1252 cp932; do
  case "$page" in
    cp1252) locale_env=() select=() ;;
    cp932) locale_env=(LC_ALL=ja_JP.UTF-8) select=(-k "Japanese or mark") ;;
  esac
  echo "== code page $page"
  { env "${locale_env[@]}" ZORVEX_PAGES_OUT="$(win_path "$pages/$page")" timeout -k 30 600 \
    wine "$WIN_PYTHON/python.exe" -m pytest -p no:cacheprovider -q -rs tests/test_page_faults.py "${select[@]}" \
    </dev/null 2>&1 | cat; } || failed=1
done
echo "== the pages left, in Chromium"
mapfile -t folders < <(find "$pages" -mindepth 2 -maxdepth 2 -type d | sort)
PYTHONPATH="$ROOT/tests:$ROOT/host" "$VENV/bin/python" "$ROOT/tests/support/browser_support.py" "${folders[@]}" || failed=1
exit $failed

#!/usr/bin/env bash
# The tests that read and write files, under Wine with other ANSI code pages than the default
# cp1252 (which the whole Wine pass runs with): the module reads and writes text in the platform's
# default encoding, so these are what a host in Japan, in Russia, or with the UTF-8 code page sees.
#
#   bash windows/wine_codepages.sh [cp932|cp1251|utf-8 ...] [-- pytest arguments]
#
# Wine takes the code page from the Unix locale (LC_ALL=ja_JP.UTF-8 gives cp932, ru_RU.UTF-8
# cp1251), generated here when the machine lacks it; the UTF-8 code page comes from the manifest
# of a copy of python.exe (windows/utf8_python.py).
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"
# A Wine prefix of its own: every start in another locale rewrites the registry's locale and code
# page, which the runs in the default code page (the pytest pass beside this one) must not see.
export WINEPREFIX="$WIN_CACHE/wine-prefix-codepages"

# Every test that reads or writes the interface and form files; the file fuzz and the main job
# (whose form data file is ASCII JSON) under cp932 only, the multi-byte code page, where the most
# byte sequences decode differently (they are most of the time: 75 s of 110 s a page).
FILE_TESTS=(tests/test_patch.py tests/test_patch_rewrite.py tests/test_installer.py tests/test_dozen.py)
CP932_TESTS=(tests/test_fuzz_files.py "tests/test_main_job.py::test_the_job_plays_reports_advises_and_draws")

pages=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do pages+=("$1") && shift; done
[ "${1:-}" = "--" ] && shift
[ ${#pages[@]} -gt 0 ] || pages=(cp932 cp1251 utf-8)

# Generates a locale (Debian's `locales` data) when the machine lacks it: Wine itself only reads
# the name, but its Unix side converts file names in that locale's charset.
ensure_locale() {
  grep -qix "${1/UTF-8/utf8}" < <(locale -a 2>/dev/null) && return
  command -v localedef >/dev/null 2>&1 && [ -d /usr/share/i18n/locales ] || win_apt_install locales
  localedef -i "${1%%.*}" -f UTF-8 "$1" ||
    echo "wine_codepages: could not generate $1; Wine still takes the code page from its name" >&2
}

ensure_windows_interpreter_with_wheel
bash "$ROOT/windows/test_modules.sh" >/dev/null
utf8_exe="$WIN_PYTHON/python-utf8.exe"
[ "$utf8_exe" -nt "$WIN_PYTHON/python.exe" ] || "$VENV/bin/python" "$ROOT/windows/utf8_python.py" "$WIN_PYTHON/python.exe" "$utf8_exe"

cd "$ROOT"
PYTHONPATH="$(win_path "$WIN_BUILD/test-modules")${PYTHONPATH:+;$PYTHONPATH}"
export PYTHONPATH
failed=0
for page in "${pages[@]}"; do
  case "$page" in
    cp932) lang=ja_JP.UTF-8 exe=python.exe ;;
    cp1251) lang=ru_RU.UTF-8 exe=python.exe ;;
    utf-8) lang=en_US.UTF-8 exe=python-utf8.exe ;;
    *) echo "wine_codepages: no such code page here: $page (cp932, cp1251, utf-8)" >&2 && exit 2 ;;
  esac
  ensure_locale "$lang"
  tests=("$@")
  if [ ${#tests[@]} -eq 0 ]; then
    tests=("${FILE_TESTS[@]}")
    [ "$page" != cp932 ] || tests+=("${CP932_TESTS[@]}")
  fi
  started=$(date +%s.%N)
  echo "== code page $page (LC_ALL=$lang, $exe)"
  { LC_ALL=$lang timeout -k 30 1800 wine "$WIN_PYTHON/$exe" -m pytest -p no:cacheprovider -q -rs "${tests[@]}" </dev/null 2>&1 |
    cat; } || failed=1
  echo "== code page $page: $(seconds_since "$started") s"
done
exit $failed

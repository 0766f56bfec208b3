#!/usr/bin/env bash
# usage: bash scripts/windows_tests.sh   (or bash windows/tests.sh)
#
# The Windows stages of the test command, each timed:
#
# - the interpreter, its headers and import library; then at once: the shipped cross-build (zig)
#   with its checks and the Windows wheel, the link check (mingw-w64 GCC), the test-only modules
#   (windows/build.sh, windows/test_modules.sh), the release's helper program (windows/release.sh
#   helper), and the Wine prefix with the dependencies installed in the interpreter
#   (windows/wine_setup.sh);
# - the wheel under Wine: installed into python.org's interpreter, both modules imported there
#   (windows/wine_check.sh);
# - then at once: the whole suite in that interpreter on every core (windows/wine_pytest.sh), the
#   number core's long check (windows/wine_num_core.sh), the file tests under the code pages
#   cp932, cp1251 and UTF-8 (windows/wine_codepages.sh, in a Wine prefix of its own), and the
#   README's install steps for a one-folder frozen host on the declared lower bounds
#   (windows/frozen_host.sh) and for a host run by CPython 3.12 with its own pip
#   (windows/pip_host.sh), and, in a Wine prefix of its own, the release zip's install, upgrade
#   and removal run as a user runs them in five kinds of host, with what must be refused
#   (windows/release_cycle.sh), after the zip is built beside the wheel (windows/release.sh);
#   with ZORVEX_SANITIZE_BESIDE_WINE=1 (scripts/test.sh), the sanitizer pass beside them.
#
# A stage is one line of the list below (windows/stages.sh runs it): `stage` runs alone,
# `parallel` at once with the parallel lines next to it. A stage may run at once with others
# only if it changes nothing they use: the interpreter's site-packages and the Wine prefix's
# registry are set up before (a process started in another locale rewrites the registry's
# locale and code page, so such runs take a prefix of their own), and its files go to a folder of
# its own. They share the one display and the machine's free ports (each test binds port 0).
#
# Downloads, the interpreter and the Wine prefixes are kept in .cache/windows, so only the first
# run is slow. ZORVEX_SKIP_WINDOWS=1 makes scripts/test.sh leave all of it out.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
usage_if_asked "$@"
no_arguments "$@"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_system_packages
ensure_venv
export ZORVEX_VENV_READY=1
ensure_display
# shellcheck source=SCRIPTDIR/stages.sh
source "$ROOT/windows/stages.sh"

stage    "interpreter, headers, import library"  bash "$ROOT/windows/build.sh" prepare
parallel "cross-build (zig), checks, wheel"      bash "$ROOT/windows/build.sh" zig
parallel "link check (GCC)"                      bash "$ROOT/windows/build.sh" gcc
parallel "test-only modules cross-built"         bash "$ROOT/windows/test_modules.sh"
parallel "release helper cross-built"            bash "$ROOT/windows/release.sh" helper
parallel "Wine prefix, dependencies"             bash "$ROOT/windows/wine_setup.sh"
stage    "wheel under Wine"                      bash "$ROOT/windows/wine_check.sh"
stage    "release zip"                           bash "$ROOT/windows/release.sh"
parallel "pytest under Wine"                     bash "$ROOT/windows/wine_pytest.sh"
parallel "number core under Wine"                bash "$ROOT/windows/wine_num_core.sh"
parallel "file tests under cp932, cp1251, UTF-8" bash "$ROOT/windows/wine_codepages.sh"
parallel "frozen host under Wine"                bash "$ROOT/windows/frozen_host.sh"
parallel "pip-installed host under Wine"         bash "$ROOT/windows/pip_host.sh"
parallel "release install cycle under Wine"      bash "$ROOT/windows/release_cycle.sh"
# The sanitizer pass, when scripts/test.sh asks for it here, on a display of its own (the pictures
# it takes must not show a Wine program's window).
# shellcheck disable=SC2046  # the arguments are words
[ "${ZORVEX_SANITIZE_BESIDE_WINE:-0}" != 1 ] ||
  parallel "sanitizer pass (Linux)"              env -u DISPLAY bash "$ROOT/scripts/sanitize.sh" $(pytest_parallel_args)
# Alone: its cp932 run would switch the code page of the prefix the stages above share.
stage    "pages the installer cannot finish, under Wine and in Chromium" bash "$ROOT/windows/wine_page_faults.sh"
stages_done

#!/usr/bin/env bash
# The whole test suite, from a fresh machine: venv, packages, build, display, tests, then the
# lint and format checks, the check of the installed typing stubs and of the wheel.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

ensure_system_packages browser
ensure_venv
build_and_install
ensure_display

cd "$ROOT"
# With pytest arguments the developer gets pytest alone, in one process unless the arguments say
# otherwise (-n 4); the other stages have their own commands (docs/testing.md). Without
# arguments every stage runs, as in CI, the pytest stages on all cores (pytest_parallel_args).
if [ "$#" -gt 0 ]; then
  "$VENV/bin/python" -m pytest "$@"
  exit 0
fi
# shellcheck disable=SC2046  # the arguments are words
"$VENV/bin/python" -m pytest $(pytest_parallel_args)
# The number core against the interpreter on about 12 million doubles (half a minute).
"$VENV/bin/python" "$ROOT/scripts/check_num_core.py"
bash "$ROOT/scripts/lint.sh"
"$VENV/bin/python" "$ROOT/scripts/stubtest.py"
# The wheel a user would build, installed alone into a fresh venv, passes the same stub check.
bash "$ROOT/scripts/check_wheel.sh"
# The same tests against the sanitizer build (ZORVEX_SKIP_SANITIZE=1 leaves it out), at once with
# the Windows stages: it needs nothing of theirs, and they leave cores idle while their Wine
# programs wait for Wine's server. In a session of its own (the end of this shell ends it), on a
# display of its own (the Windows stages draw on this one); its output is shown whole after theirs.
sanitizer_pid=
if [ "${ZORVEX_SKIP_SANITIZE:-0}" != 1 ]; then
  sanitizer_log="$ROOT/build/sanitizer-pass.log"
  mkdir -p "$ROOT/build"
  sanitizer_started=$(date +%s)
  # shellcheck disable=SC2046  # the arguments are words
  setsid -w env -u DISPLAY bash "$ROOT/scripts/sanitize.sh" $(pytest_parallel_args) </dev/null >"$sanitizer_log" 2>&1 &
  sanitizer_pid=$!
  trap 'kill -TERM -- "-$sanitizer_pid" 2>/dev/null || true; kill "$XVFB_PID" 2>/dev/null || true' EXIT
fi
# --- Windows: cross-build, checks, wheel, Wine (ZORVEX_SKIP_WINDOWS=1 leaves it out) ---
[ "${ZORVEX_SKIP_WINDOWS:-0}" = 1 ] || bash "$ROOT/windows/tests.sh"
# --- end of Windows ---
[ -n "$sanitizer_pid" ] || exit 0
sanitizer_status=0
wait "$sanitizer_pid" || sanitizer_status=$?
echo "== the sanitizer pass (at once with the Windows stages), $(($(date +%s) - sanitizer_started)) s:"
cat "$sanitizer_log"
exit "$sanitizer_status"

# shellcheck shell=bash
# Shared set-up for the project's commands: the interpreter, the virtual environment, the
# system packages, a display and the import path. Sourced by the commands in scripts/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

NO_PYTHON="no CPython 3.12 found (pyenv, python3.12 or a python3 of 3.12 on PATH); install CPython 3.12"

# CPython 3.12: the newest 3.12.x that pyenv has, else python3.12 on PATH, else a python3 on PATH
# that is 3.12. Without one: one line and status 2, which `python=$(find_python)` passes on
# under set -e.
find_python() {
  local candidate=""
  if command -v pyenv >/dev/null 2>&1; then
    local versions=("$(pyenv root)"/versions/3.12*)
    candidate=$(printf '%s\n' "${versions[@]}" | sort -V | tail -n 1)
    [ -d "$candidate" ] && candidate="$candidate/bin/python3.12"
  fi
  if [ -z "$candidate" ] || [ ! -x "$candidate" ]; then
    candidate=$(command -v python3.12 || true)
  fi
  if [ -z "$candidate" ] && python_at_least python3 3 12 && ! python_at_least python3 3 13; then
    candidate=$(command -v python3)
  fi
  if [ -z "$candidate" ]; then
    echo "error: $NO_PYTHON" >&2
    exit 2
  fi
  echo "$candidate"
}

# True when the command $1 is a Python of version $2.$3 or later.
python_at_least() {
  command -v "$1" >/dev/null 2>&1 &&
    "$1" -c "import sys; sys.exit(sys.version_info[:2] < ($2, $3))" 2>/dev/null
}

# True when -h or --help is among the arguments (before a lone --, which passes the rest on).
help_asked() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      --) return 1 ;;
      -h | --help) return 0 ;;
    esac
  done
  return 1
}

# With -h or --help among the arguments: the calling script's usage, which is its opening comment
# (less the #! line and shellcheck's directives), and status 0; nothing else is done.
usage_if_asked() {
  help_asked "$@" || return 0
  script_usage "${BASH_SOURCE[1]}"
  exit 0
}

# Any argument at all: one line and status 2, for a script that takes none.
no_arguments() {
  [ "$#" -eq 0 ] && return 0
  local name
  name=$(script_name "${BASH_SOURCE[1]}")
  echo "error: $name takes no arguments, not $*; bash $name --help says what it does" >&2
  exit 2
}

# A script's path from the project root, as the usage lines write it (windows/tests.sh).
script_name() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  echo "${dir#"$ROOT"/}/$(basename "$1")"
}

script_usage() {
  local line
  while IFS= read -r line; do
    case "$line" in
      '#!'* | '# shellcheck'*) ;;
      '#') echo ;;
      '# '*) echo "${line#\# }" ;;
      *) return 0 ;;
    esac
  done <"$1"
}

# The player's tools' help (python -m MODULE --help) needs only the standard library: it is printed
# by CPython 3.12 when there is one, else by any python3 from 3.9; without either, one line, status 2.
print_tool_help() {
  local python
  python=$(find_python 2>/dev/null) || true
  if [ -z "$python" ] && python_at_least python3 3 9; then python=python3; fi
  if [ -z "$python" ]; then
    echo "error: $NO_PYTHON; its help is printed by any python3 from 3.9, and there is none either" >&2
    exit 2
  fi
  exec "$python" -m "$1" --help
}

# How long an install waits for the package locks that another installer (apt, unattended
# upgrades on a freshly booted machine) holds, before it gives up with apt's own error.
APT_LOCK_WAIT=600

# apt-get "$@" (update, or install), waiting for the lock it needs while another process holds
# it: dpkg's through apt's own DPkg::Lock::Timeout; the package lists' (apt-get update), which
# that option does not cover, by trying again every two seconds. Says once that it waits.
apt_get_waiting() {
  local lock=/var/lib/dpkg/lock-frontend err waited=0 said=""
  [ "$1" = update ] && lock=/var/lib/apt/lists/lock
  err=$(mktemp)
  while true; do
    if [ -z "$said" ] && package_lock_held "$lock"; then
      echo "setup: $lock is held by another installer; waiting for it (up to $APT_LOCK_WAIT s) ..." >&2
      said=1
    fi
    if DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    if grep -q "Could not get lock" "$err" && [ "$waited" -lt "$APT_LOCK_WAIT" ]; then
      sleep 2
      waited=$((waited + 2))
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return 1
  done
}

# True when another process holds the lock file $1, tried as apt takes it (an fcntl lock); false
# when it is free or cannot be tried (no python3, no permission).
package_lock_held() {
  command -v python3 >/dev/null 2>&1 || return 1
  python3 - "$1" <<'PY' 2>/dev/null
import fcntl, sys
try:
    f = open(sys.argv[1], "a")
except OSError:
    sys.exit(1)
try:
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    sys.exit(0)
sys.exit(1)
PY
}

apt_install() {
  # $@: Debian packages; installed only when asked for by a missing command.
  setup_step "installing the system packages $* ..."
  if [ -z "${APT_UPDATED:-}" ]; then
    apt_get_waiting update -q >/dev/null
    APT_UPDATED=1
  fi
  apt_get_waiting install -y -q "$@" >/dev/null
}

ensure_system_packages() {
  command -v Xvfb >/dev/null 2>&1 || apt_install xvfb
  if [ "${1:-}" = "browser" ]; then
    { command -v chromium >/dev/null 2>&1 && command -v chromedriver >/dev/null 2>&1; } ||
      apt_install chromium chromium-driver
  fi
}

# One line on standard error for each set-up step that has work to do.
setup_step() {
  echo "setup: $*" >&2
}

ensure_venv() {
  local python
  python=$(find_python)
  if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    setup_step "creating the virtual environment .venv with $python ..."
    rm -rf "$VENV"
    "$python" -m venv "$VENV"
  fi
  # The pinned packages are installed again only when their list or the interpreter changes.
  local stamp lock="$ROOT/requirements-dev.txt"
  stamp=$( { "$VENV/bin/python" -c 'import sys; print(sys.version)'; cat "$lock"; } | sha1sum)
  if [ "$(cat "$VENV/.requirements-stamp" 2>/dev/null)" = "$stamp" ]; then return; fi
  setup_step "installing the pinned Python packages of requirements-dev.txt (a few minutes the first time) ..."
  # Everything from the hash-pinned lock. The packages that ship only sources build with the
  # lock's own setuptools (no build isolation, which would fetch an unpinned one), so it comes first.
  "$VENV/bin/python" -m pip install -q --require-hashes -r <(grep -E '^(pip|setuptools|wheel|packaging)==' "$lock") \
    2> >(grep -v "is ignored: it is neither" >&2)
  "$VENV/bin/python" -m pip install -q --require-hashes --no-build-isolation -r "$lock" \
    2> >(grep -v "is ignored: it is neither" >&2)
  echo "$stamp" >"$VENV/.requirements-stamp"
}

# The stand-in host and the player's desk on the import path: the one place the launchers set it.
use_desk_path() {
  export PYTHONPATH="$ROOT/host:$ROOT${PYTHONPATH:+:$PYTHONPATH}"
}

# What the installed modules are built from: their sources and stubs, the build files, the
# compiler, the interpreter and the install options. The wheel's long description
# (docs/wheel-description.md) is not among them: editing it changes no module. Hashing them takes a few hundredths of a
# second; asking pip and CMake whether anything changed takes seconds.
build_inputs() {
  local cxx
  cxx=$(command -v "${CXX:-c++}" 2>/dev/null || echo "no-compiler")
  (
    cd "$ROOT"
    printf '%s\n' "$*" "$cxx" "$(readlink -f "$cxx" 2>/dev/null || true)"
    "$cxx" --version 2>/dev/null | head -n 1 || true
    "$VENV/bin/python" -c 'import sys; print(sys.version)'
    find zorvex installer common stubs -type f -print0 | LC_ALL=C sort -z | xargs -0 sha1sum
    sha1sum CMakeLists.txt pyproject.toml LICENSE
  ) | sha1sum
}

# Builds both extension modules (incrementally, in build/) and installs them into the venv; when
# nothing they are built from has changed since the last install, the installed ones stay.
# shellcheck disable=SC2120  # pip install options, for a caller that needs them (none passes any today)
build_and_install() {
  local stamp installed
  stamp=$(build_inputs "$@")
  # (a fresh venv has neither: ls fails, which pipefail would turn into the command's failure)
  installed=$( (ls "$VENV"/lib/python3.12/site-packages/Zorvex.*.so "$VENV"/lib/python3.12/site-packages/Add_strategy_Zorvex.*.so 2>/dev/null || true) | wc -l)
  if [ "$installed" = 2 ] && [ "$(cat "$VENV/.build-stamp" 2>/dev/null)" = "$stamp" ]; then return; fi
  setup_step "building and installing the modules Zorvex and Add_strategy_Zorvex (a few minutes the first time) ..."
  rm -f "$VENV/.build-stamp"
  (cd "$ROOT" && env -u LD_PRELOAD "$VENV/bin/python" -m pip install -q --no-build-isolation "$@" . \
    2> >(grep -v "is ignored: it is neither" >&2))
  echo "$stamp" >"$VENV/.build-stamp"
}

# The pytest arguments that spread the whole test command's pytest stages over the cores this
# process may use (pytest-xdist), a test file to a worker: a file's module fixtures, its build
# folders and its checks of what ran before them in file order stay in one process.
# ZORVEX_TEST_WORKERS sets the count; 0 or 1 runs them in one process, as pytest alone does.
pytest_parallel_args() {
  local workers=${ZORVEX_TEST_WORKERS:-$(nproc)}
  if [ "$workers" -le 1 ]; then
    echo "-p no:xdist"
  else
    echo "-n $workers --dist loadfile"
  fi
}

# Starts Xvfb when no display is set; it is stopped when the calling shell exits. It runs in a
# session of its own, so the Ctrl-C that a terminal sends to the command's process group reaches
# the job (which closes its window and saves what it has) and not the display it draws on.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return; fi
  local fdfile
  fdfile=$(mktemp)
  # In a session of its own (a terminal's Ctrl-C is the job's, not the display's), watched: it is
  # ended when the process that asked for it ends, however it ends (kill -9 included), and the
  # launchers exec their job, so the display lasts exactly as long as the job.
  # shellcheck disable=SC2016  # expanded by the watcher
  setsid bash -c '
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$1" >/dev/null 2>&1 &
    xvfb=$!
    trap "kill \$xvfb 2>/dev/null" EXIT TERM
    while kill -0 "$2" 2>/dev/null && kill -0 "$xvfb" 2>/dev/null; do sleep 0.2; done' \
    _ "$fdfile" "$$" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  DISPLAY=":$(head -n 1 "$fdfile")"
  export DISPLAY
  rm -f "$fdfile"
}

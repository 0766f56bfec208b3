# Shared set-up for the project's commands: the interpreter, the virtual environment, the
# system packages, a display and the import path. Sourced by the commands in scripts/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# CPython 3.12: the newest 3.12.x that pyenv has, else python3.12 on PATH.
find_python() {
  local candidate=""
  if command -v pyenv >/dev/null 2>&1; then
    candidate=$(ls -d "$(pyenv root)"/versions/3.12* 2>/dev/null | sort -V | tail -n 1)
    [ -n "$candidate" ] && candidate="$candidate/bin/python3.12"
  fi
  if [ -z "$candidate" ] || [ ! -x "$candidate" ]; then
    candidate=$(command -v python3.12 || true)
  fi
  if [ -z "$candidate" ]; then
    echo "error: no CPython 3.12 found (pyenv or python3.12 on PATH)" >&2
    exit 1
  fi
  echo "$candidate"
}

apt_install() {
  # $@: Debian packages; installed only when asked for by a missing command.
  if [ -z "${APT_UPDATED:-}" ]; then
    apt-get update -q >/dev/null
    APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" >/dev/null
}

ensure_system_packages() {
  command -v Xvfb >/dev/null 2>&1 || apt_install xvfb
  if [ "${1:-}" = "browser" ]; then
    { command -v chromium >/dev/null 2>&1 && command -v chromedriver >/dev/null 2>&1; } ||
      apt_install chromium chromium-driver
  fi
}

ensure_venv() {
  local python
  python=$(find_python)
  if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    rm -rf "$VENV"
    "$python" -m venv "$VENV"
  fi
  "$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null 2>&1
  "$VENV/bin/python" -m pip install -q -r "$ROOT/requirements-dev.txt" 2> >(grep -v "is ignored: it is neither" >&2)
}

# The stand-in host and the player's desk on the import path: the one place the launchers set it.
use_desk_path() {
  export PYTHONPATH="$ROOT/host:$ROOT${PYTHONPATH:+:$PYTHONPATH}"
}

# Builds both extension modules (incrementally, in build/) and installs them into the venv.
build_and_install() {
  (cd "$ROOT" && env -u LD_PRELOAD "$VENV/bin/python" -m pip install -q --no-build-isolation "$@" . \
    2> >(grep -v "is ignored: it is neither" >&2))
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

# Starts Xvfb when no display is set; it is stopped when the calling shell exits.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return; fi
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  export DISPLAY=":$(head -n 1 "$fdfile")"
  rm -f "$fdfile"
}

#!/usr/bin/env bash
# Which numpy releases run in python.org's interpreter under this Wine: each pinned Windows wheel
# of windows/numpy-probe.txt is imported there and computes a little (real-valued only):
#
#   bash windows/numpy_probe.sh
#
# Not a stage of the test command; its findings are recorded in windows/wine-notes.md.
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_venv
ensure_display
ensure_interpreter
ensure_wine_prefix
probe="$WIN_CACHE/numpy-probe"
mkdir -p "$probe"
if ! "$VENV/bin/python" "$ROOT/windows/pins.py" verify "$ROOT/windows/numpy-probe.txt" "$probe" 2>/dev/null; then
  # One release at a time: pip takes one version of a package per download.
  grep '^numpy==' "$ROOT/windows/numpy-probe.txt" | while read -r pin; do
    env -u LD_PRELOAD "$VENV/bin/python" -m pip download -q --no-deps --require-hashes --only-binary=:all: \
      --platform win_amd64 --python-version 3.12 --implementation cp -r <(echo "$pin") -d "$probe"
  done
fi
echo "wine: $(wine --version)"
"$VENV/bin/python" "$ROOT/windows/pins.py" files "$ROOT/windows/numpy-probe.txt" "$probe" | while read -r wheel; do
  site="$probe/$(basename "$wheel" .whl)"
  [ -d "$site" ] || "$VENV/bin/python" -m zipfile -e "$wheel" "$site"
  echo "$(basename "$wheel"):"
  PYTHONPATH=$(win_path "$site") WINE_PYTHON_TIMEOUT=120 wine_python -c "
import numpy as np
a = np.arange(12.0).reshape(3, 4)
print('  imports and computes:', np.__version__, float((a @ a.T).sum()), float(np.linalg.solve(2 * np.eye(3), np.ones(3)).sum()))
" | grep -e "imports and computes" -e "unimplemented function" | sed -n 1p
done

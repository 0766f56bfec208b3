#!/usr/bin/env bash
# The long check of the number core (scripts/check_num_core.py, about 12.6 million doubles) in
# python.org's interpreter under Wine, against the core as cross-built for Windows (the probe of
# windows/test_modules.sh, never in the wheel):
#
#   bash windows/wine_num_core.sh [check_num_core.py arguments]
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter_with_wheel
bash "$ROOT/windows/test_modules.sh" >/dev/null
PYTHONPATH="$(win_path "$WIN_BUILD/test-modules")"
export PYTHONPATH
wine_python "$(win_path "$ROOT/scripts/check_num_core.py")" "$@"

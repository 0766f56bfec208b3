#!/usr/bin/env bash
# The Wine side of the set-up, which needs no build: Wine and its prefix, python.org's interpreter
# with a working platform module and the dependencies and test tools of windows/lock.txt in its
# site-packages, and the wheels of the declared lower bounds (windows/env.sh). windows/tests.sh
# runs it beside the cross-builds; every Wine stage makes sure of it too:
#
#   bash windows/wine_setup.sh
# shellcheck source=SCRIPTDIR/../scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
# shellcheck source=SCRIPTDIR/env.sh
source "$ROOT/windows/env.sh"

ensure_windows_interpreter
locked "$WIN_CACHE/lowest-wheels.lock" ensure_lowest_wheels
echo "wine_setup: ok"

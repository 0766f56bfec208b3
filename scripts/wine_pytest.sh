#!/usr/bin/env bash
# Entry to windows/wine_pytest.sh (the Windows pipeline lives in windows/).
exec bash "$(dirname "${BASH_SOURCE[0]}")/../windows/wine_pytest.sh" "$@"

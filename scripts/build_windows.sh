#!/usr/bin/env bash
# Entry to windows/build.sh (the Windows pipeline lives in windows/).
exec bash "$(dirname "${BASH_SOURCE[0]}")/../windows/build.sh" "$@"

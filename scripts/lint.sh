#!/usr/bin/env bash
# usage: bash scripts/lint.sh [--fix | --only NAME]
#
# Lint and format checks over the whole tree, with the pinned tools of requirements-dev.txt:
# clang-format and clang-tidy for the C++, ruff (lint and format) for the Python and the stubs
# (desk/exact/ruff.toml adds the exact odds' size and complexity limits), mypy for the types of the
# Python (its settings in pyproject.toml, [tool.mypy]), mypy --strict for the exact odds' package,
# and for every shell script and every file, shellcheck (.shellcheckrc) and codespell (.codespellrc).
#
#   bash scripts/lint.sh          check everything; exit 1 if any tool objects
#   bash scripts/lint.sh --fix    apply clang-format, ruff format and ruff's safe fixes instead
#   bash scripts/lint.sh --only NAME   one check: clang-format, clang-tidy, 'ruff check', 'ruff format',
#                                      mypy, 'mypy desk/exact', shellcheck or codespell (the git hooks
#                                      of .pre-commit-config.yaml run each check this way)
#
# clang-tidy reads the compile commands of a CMake configure in build/lint (nothing is compiled),
# so it sees every file with the build's flags and the interpreter's headers.
# shellcheck source=SCRIPTDIR/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_if_asked "$@"

fix=0
only=""
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  --only) [ "$#" -eq 2 ] || { echo "usage: bash scripts/lint.sh --only NAME" >&2; exit 2; }; only=$2 ;;
  *) echo "usage: bash scripts/lint.sh [--fix | --only NAME]" >&2; exit 2 ;;
esac

ensure_venv
cd "$ROOT"

# Every C++ source of the tree that git tracks or would track (untracked new files included).
cxx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' | while read -r f; do
      [ -f "$f" ] && echo "$f"
    done
  else
    find common zorvex installer bench tests -name '*.cpp' -o -name '*.hpp' 2>/dev/null
  fi
}
# Every file of the tree, tracked or new (codespell skips binary ones itself).
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard | while read -r f; do
      [ -f "$f" ] && echo "$f"
    done
  else
    find . -type f -not -path './.*' -not -path './build/*' -not -path './out/*' | sed 's|^\./||'
  fi
}

# The shell scripts: *.sh, and the files whose first line starts a shell.
shell_files() {
  local f first
  while read -r f; do
    case "$f" in
      *.sh) echo "$f" ;;
      *)
        first=""
        IFS= read -r first <"$f" || true
        if [[ $first =~ ^\#!.*[/\ ](ba|da)?sh(\ |$) ]]; then echo "$f"; fi
        ;;
    esac
  done < <(tree_files)
}

mapfile -t CXX < <(cxx_files | sort)
[ ${#CXX[@]} -gt 0 ] || { echo "lint: no C++ sources found" >&2; exit 1; }

if [ "$fix" = 1 ]; then
  "$VENV/bin/clang-format" -i "${CXX[@]}"
  "$VENV/bin/ruff" check --fix --quiet . || true  # what it can't fix, the check run reports
  "$VENV/bin/ruff" format --quiet .
  echo "lint: formatters applied; run 'bash scripts/lint.sh' to check the rest"
  exit 0
fi

failed=()
ran=0
checks=()
step() {  # step NAME COMMAND...: runs the command, remembers a failure, goes on
  local name=$1
  shift
  checks+=("$name")
  if [ -n "$only" ] && [ "$only" != "$name" ]; then return; fi
  ran=$((ran + 1))
  if "$@"; then echo "lint: $name ok"; else failed+=("$name"); fi
}

configure_for_tidy() {
  env -u LD_PRELOAD "$VENV/bin/cmake" -S "$ROOT" -B "$ROOT/build/lint" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DPython_EXECUTABLE="$VENV/bin/python" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Release -DZORVEX_NUM_PROBE=ON >/dev/null
}

clang_tidy() {
  configure_for_tidy || return 1
  # The compile database lists every .cpp of both modules; headers come in through .clang-tidy's
  # HeaderFilterRegex. Verdicts of unchanged files are remembered in build/lint/tidy-cache.
  "$VENV/bin/python" "$ROOT/scripts/tidy.py" "$VENV/bin/clang-tidy" "$ROOT/build/lint"
}

step clang-format "$VENV/bin/clang-format" --dry-run -Werror "${CXX[@]}"
step clang-tidy clang_tidy
step "ruff check" "$VENV/bin/ruff" check --quiet --output-format concise .
step "ruff format" "$VENV/bin/ruff" format --check --quiet --output-format concise .
# The published modules' types come from their stubs, installed with them into the venv.
step mypy "$VENV/bin/mypy" desk bench host scripts windows
# The other desk modules it imports are read for their types, their own errors not reported.
step "mypy desk/exact" "$VENV/bin/mypy" --strict --follow-imports=silent --cache-dir "$ROOT/build/mypy" desk/exact
mapfile -t SHELL_FILES < <(shell_files | sort)
step shellcheck "$VENV/bin/shellcheck" "${SHELL_FILES[@]}"
mapfile -t TREE < <(tree_files | sort)
step codespell "$VENV/bin/codespell" "${TREE[@]}"

# Each check has its git hook (.pre-commit-config.yaml), which runs it with --only.
if [ -z "$only" ]; then
  for name in "${checks[@]}"; do
    grep -qF -e "lint.sh --only $name" -e "lint.sh --only '$name'" "$ROOT/.pre-commit-config.yaml" ||
      { echo "lint: .pre-commit-config.yaml has no hook for '$name'" >&2; failed+=("hooks"); }
  done
fi
if [ "$ran" = 0 ]; then
  echo "lint: no check is named '$only'" >&2
  exit 2
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: FAILED: ${failed[*]} (formatting: 'bash scripts/lint.sh --fix')" >&2
  exit 1
fi
echo "lint: all clean"

#!/bin/sh
# Fails when a tracked C++ source does not match .clang-format.
# With --fix, formats them in place instead.
set -e
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if [ "$1" = "--fix" ]; then
  echo "$files" | xargs clang-format -i
  exit 0
fi
if echo "$files" | xargs clang-format --dry-run --Werror; then
  echo "format check: $(echo "$files" | wc -l) files match .clang-format"
else
  echo "format check failed: run scripts/check-format.sh --fix" >&2
  exit 1
fi

#!/usr/bin/env bash
# Checks that every C++ header and source of the tree is as clang-format (the repo's
# .clang-format) writes it; names each file that is not, and exits 1 when any is not.
#   tools/check_format.sh [FILE...]     (default: every *.h and *.cpp the repository tracks)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.h' -o -name '*.cpp' \) -print |
                       sed 's#^\./##' | sort)
fi

drifted=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || drifted+=("$file")
done
if [ ${#drifted[@]} -gt 0 ]; then
  printf 'not as clang-format writes it: %s\n' "${drifted[@]}" >&2
  echo "${#drifted[@]} of ${#files[@]} files drift from clang-format (fix: clang-format -i FILE)" >&2
  exit 1
fi
echo "${#files[@]} files as clang-format writes them"

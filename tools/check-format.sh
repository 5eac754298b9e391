#!/bin/sh
# Fails when a C++ line changed since a base commit, or changed and not yet committed, is not laid
# out as .clang-format says. Only changed lines are looked at (git clang-format).
#   tools/check-format.sh [BASE]
# BASE defaults to $PD_FORMAT_BASE, else the merge base with the branch's upstream, else the
# commit before HEAD (so a fresh clone checks its last commit), else HEAD.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "format check: not a git checkout with commits, skipped"
  exit 0
fi
base=${1:-${PD_FORMAT_BASE:-}}
if [ -z "$base" ]; then
  upstream=$(git rev-parse -q --verify '@{upstream}' 2>/dev/null) &&
    base=$(git merge-base HEAD "$upstream" 2>/dev/null)
fi
if [ -z "$base" ] || [ "$(git rev-parse "$base")" = "$(git rev-parse HEAD)" ]; then
  base=$(git rev-parse -q --verify 'HEAD~' 2>/dev/null) || base=HEAD
fi
# git clang-format prints the changes it would make; its exit code does not tell (Debian 12).
if ! out=$(git clang-format --quiet --diff --extensions c,cc,cpp,h,hpp "$base" -- 2>&1); then
  echo "$out"; echo "FORMAT CHECK FAILED: git clang-format did not run"; exit 1
fi
short=$(git rev-parse --short "$base")
if [ -n "$out" ]; then
  echo "$out"
  echo "FORMAT CHECK FAILED: the lines above, changed since $short, differ from .clang-format."
  echo "Run clang-format -i on those files (or git clang-format $short), then commit again."
  exit 1
fi
echo "format check: the C++ lines changed since $short are formatted"

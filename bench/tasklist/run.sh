#!/bin/sh
# Runs the task-list tick benchmark under wine on a private X server.
#   bench/tasklist/run.sh BUILD_DIR [ROWS [TICKS]]   (BUILD_DIR: the Windows build tree)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [ROWS [TICKS]]}; shift
cmake --build "$build" --target tasklist_bench rarivaver pd_skin >/dev/null
prefix=$(sed -n 's/^RIG_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
cd "$build/bin"
exec "$root/tools/with-xvfb.sh" "$root/cmake/wine-run.sh" --prefix="$prefix" ./tasklist_bench.exe "$@"

#!/bin/sh
# Installs what is missing, builds both trees and runs every test. Extra arguments go to ctest
# (for example -R Engine). PD_BUILD chooses the build folder (default: build/ in the tree).
set -u
started=$(date +%s)
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PD_BUILD:-$root/build}
"$root/tools/install-deps.sh" || exit 1
# Changed C++ lines must follow .clang-format; the tests still run, the result says so at the end.
"$root/tools/check-format.sh"
format=$?

CC=clang CXX=clang++ cmake -S "$root" -B "$build/native" -G Ninja >/dev/null || exit 1
cmake --build "$build/native" || exit 1
cmake -S "$root" -B "$build/win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64-posix.cmake" >/dev/null || exit 1
cmake --build "$build/win" || exit 1
prefix=$(sed -n 's/^RIG_WINEPREFIX:PATH=//p' "$build/win/CMakeCache.txt")
# The 32-bit tree: every program, DLL and test compiled and linked (nothing of it can run on this
# machine); it shares the 64-bit tree's wine prefix instead of making one of its own.
PD_WINEPREFIX="$prefix" cmake -S "$root" -B "$build/i686" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686-posix.cmake" >/dev/null || exit 1
cmake --build "$build/i686" || exit 1
# Both packages, made from these two trees; the package test unpacks the x64 one.
PD_BUILD="$build" PD_DIST="$build/dist" "$root/tools/package.sh" >/dev/null || exit 1

status=0
echo "== exports"
"$root/tools/check-exports.sh" "$build/win/bin" x64 || status=1
"$root/tools/check-exports.sh" "$build/i686/bin" x86 || status=1
# A test that fails is run once more: wine under load has rare start-up hiccups, and the real
# peers the interop tests start (amuled, libtorrent, aria2c) answer late on a loaded machine. Each
# failure still prints its output, so a flake stays visible in the log.
echo "== native tests"
ctest --test-dir "$build/native" --output-on-failure -j2 --repeat until-pass:2 "$@" || status=1
echo "== windows tests (wine)"
"$root/tools/with-xvfb.sh" ctest --test-dir "$build/win" --output-on-failure -j2 --timeout 300 \
  --repeat until-pass:2 "$@" || status=1
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
[ $status = 0 ] && echo "ALL TESTS PASSED" || echo "SOME TESTS FAILED"
[ $format = 0 ] || { echo "FORMAT CHECK FAILED (see the start of this run)"; status=1; }
echo "took $(( $(date +%s) - started )) s"
exit $status

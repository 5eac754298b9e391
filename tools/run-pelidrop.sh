#!/bin/sh
# Builds the Windows programs and starts Pelidrop under wine.
# With a display (DISPLAY set): Pelidrop runs on it until you close it.
# Without one: a demo on a private Xvfb. A loopback server serves a file, the browser simulator
# hands its download to the running Pelidrop, the script waits until the file is complete, saves
# a screenshot, prints where both are, and stops what it started.
# PD_BUILD chooses the build folder (default: build/ in the tree). Pelidrop runs in the user's wine
# prefix (PD_WINEPREFIX, default ~/.cache/pelidrop/wineprefix), never in the tests' prefix.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PD_BUILD:-$root/build}

if [ "${1:-}" != "--demo" ]; then
  "$root/tools/install-deps.sh" || exit 1
  cmake -S "$root" -B "$build/win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64-posix.cmake" \
    >/dev/null || exit 1
  cmake --build "$build/win" || exit 1
  prefix=${PD_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/pelidrop/wineprefix}
  "$root/tools/rig-setup.sh" "$prefix" || exit 1
  export WINEPREFIX="$prefix"
  . "$root/cmake/wine-env.sh"
  if [ -n "${DISPLAY:-}" ]; then
    cd "$build/win/bin" && "$WINE" Pelidrop.exe
    exit 0
  fi
  exec "$root/tools/with-xvfb.sh" "$root/tests/support/servers/with-servers.sh" "$0" --demo
fi

# The demo: runs with DISPLAY, WINEPREFIX and the servers' variables set by the steps above.
. "$root/cmake/wine-env.sh"
bin="$build/win/bin"
out="$build/demo"
mkdir -p "$out/downloads"
rm -f "$out/downloads/demo.bin" "$out/screenshot.png"
winpath() { echo "Z:$1" | tr / '\\'; }
# The demo's tasks go to an empty store of its own, never to the prefix's profile that the tests
# share: its list shows only the demo's download.
rm -rf "$out/store" && mkdir -p "$out/store" || exit 1
HAULCORE_DATA_DIR=$(winpath "$out/store")
export HAULCORE_DATA_DIR
sim() { (cd "$bin" && "$WINE" browser-sim.exe "$@") </dev/null; }

head -c 8388608 /dev/urandom >"$PD_SRV_ROOT/demo.bin"
want=$(sha256sum "$PD_SRV_ROOT/demo.bin" | cut -d' ' -f1)

(cd "$bin" && exec "$WINE" Pelidrop.exe) </dev/null >"$out/pelidrop.log" 2>&1 &
pelidrop=$!
stop() {
  sim pelidrop-post 16 >/dev/null 2>&1   # WM_CLOSE: no download runs now, so it closes at once
  i=0
  while kill -0 "$pelidrop" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
  kill "$pelidrop" 2>/dev/null; wait "$pelidrop" 2>/dev/null
}
trap stop EXIT

i=0
until sim pelidrop-window 2>/dev/null | grep -q 'visible 1'; do
  i=$((i + 1)); [ $i -gt 150 ] && { echo "Pelidrop did not open its window" >&2; exit 1; }
  kill -0 "$pelidrop" 2>/dev/null || { echo "Pelidrop ended at start" >&2; exit 1; }
  sleep 0.2
done

# The browser's click on a link: the request goes to the running window, which starts the task.
# The server sends it at 512 KB/s a connection so that the running download shows in the screenshot.
sim pelidrop-run --exe Pelidrop.exe --verb download \
  --set "URL=http://127.0.0.1:$PD_HTTP_PORT/files/demo.bin?rate=524288" \
  --set "ReferURL=http://127.0.0.1:$PD_HTTP_PORT/" \
  --set "SavePath=$(winpath "$out/downloads")\\" \
  --set "AnchorText=demo.bin" --set "UserNamed=TRUE" || exit 1

# The running screenshot: once bytes arrive in the partial file and the list's one-second poll
# has shown them, and only while the file is not complete yet.
i=0
until [ -n "$(find "$out/downloads" -name '*.hcpart' -size +0 2>/dev/null)" ]; do
  i=$((i + 1)); [ $i -gt 150 ] && { echo "the download did not start" >&2; exit 1; }
  [ -f "$out/downloads/demo.bin" ] && break
  sleep 0.2
done
sleep 1.5
import -window root "$out/screenshot-running.png" 2>/dev/null
[ -f "$out/downloads/demo.bin" ] && echo "note: the download completed before the running screenshot" >&2
i=0
until [ -f "$out/downloads/demo.bin" ] && [ "$(sha256sum "$out/downloads/demo.bin" | cut -d' ' -f1)" = "$want" ]; do
  i=$((i + 1)); [ $i -gt 300 ] && { echo "the download did not complete" >&2; exit 1; }
  sleep 0.2
done
sleep 1.5  # the list's one-second poll shows the completed row
import -window root "$out/screenshot.png" || exit 1

echo "downloaded:  $out/downloads/demo.bin (sha256 $want, as served)"
echo "screenshots: $out/screenshot-running.png (during), $out/screenshot.png (completed)"

#!/bin/sh
# Runs a Windows program under the project's wine prefix and passes its exit code through.
# The first wine process of a session starts wine's helper daemons, which inherit its output
# pipes; ctest would then wait for EOF on them. So the daemons are booted once, detached.
case "${1:-}" in --prefix=*) WINEPREFIX=${1#--prefix=}; shift ;; esac
: "${WINEPREFIX:?no wine prefix}"; export WINEPREFIX
. "$(dirname "$0")/wine-env.sh"
[ -f "$WINEPREFIX/.rig-ready" ] || { echo "no wine prefix at $WINEPREFIX (run tools/rig-setup.sh)" >&2; exit 125; }
exec 9>"$WINEPREFIX/.wine-run.lock"; flock 9
if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
  "$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-
exec "$WINE" "$@"

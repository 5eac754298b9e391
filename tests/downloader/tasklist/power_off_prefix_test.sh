#!/bin/sh
# The real power-off, run only in a copy of the test prefix made for it: Pelidrop's countdown is
# asked for and "立即执行" pressed; the system then ends every process of that prefix. Passes when
# the driver was ended before it could write "survived" and no process of the copy is left.
#   power_off_prefix_test.sh BIN_DIR PREFIX
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bin=$1
prefix=$2
work=$(mktemp -d /tmp/pd-power-off.XXXXXX)
copy="$work/prefix"
cleanup() {
  WINEPREFIX="$copy" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
cp -a "$prefix" "$copy" || { echo "cannot copy the prefix"; exit 1; }
rm -f "$copy/.wine-run.lock"
mkdir "$work/markers"
markers_win="Z:$(echo "$work/markers" | tr / '\\')"

"$root/cmake/wine-run.sh" --prefix="$copy" "$bin/power_off_driver.exe" "$markers_win"
rc=$?
echo "driver exit code $rc"
status=0
[ -f "$work/markers/countdown" ] || { echo "FAIL: the countdown never showed"; status=1; }
[ -f "$work/markers/survived" ] && { echo "FAIL: the power-off did not end the prefix's processes"; status=1; }
[ "$rc" = 0 ] || { echo "FAIL: the driver was not ended by the power-off (exit code $rc)"; status=1; }
# Give the system's end-session a moment, then look for anything of the copy still running
# (the prefix's wine server stays up by design).
sleep 1
left=""
for p in /proc/[0-9]*; do
  [ -r "$p/environ" ] || continue
  if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$copy"; then
    case "$(cat "$p/comm" 2>/dev/null)" in wineserver*) ;; *) left="$left $(cat "$p/comm")";; esac
  fi
done
[ -z "$left" ] || { echo "FAIL: still running in the prefix:$left"; status=1; }
[ $status = 0 ] && echo "PASS: powered off inside the throw-away prefix"
exit $status

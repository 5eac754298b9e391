#!/bin/sh
# Creates the wine prefix the Windows tests run in: CJK fonts for the dialog faces, a fixed
# virtual desktop, no crash dialog. Idempotent: a finished prefix is kept.
set -eu
prefix=${1:?usage: rig-setup.sh PREFIX}
[ -f "$prefix/.rig-ready" ] && exit 0
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$prefix")"
exec 8>"$prefix.lock"; flock 8
[ -f "$prefix/.rig-ready" ] && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix"
. "$here/../cmake/wine-env.sh"
"$WINE" wineboot -i </dev/null >/dev/null 2>&1 8>&-
python3 "$here/rig-reg.py" "$prefix/rig.reg"
"$WINE" reg import "$prefix/rig.reg" </dev/null >/dev/null 2>&1 8>&-
for f in marlett symbol wingding webdings; do
  [ -f "/usr/share/wine/fonts/$f.ttf" ] && ln -sf "/usr/share/wine/fonts/$f.ttf" "$prefix/drive_c/windows/Fonts/$f.ttf"
done
wineserver -w 8>&-
touch "$prefix/.rig-ready"

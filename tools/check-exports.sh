#!/bin/sh
# Checks the export tables of a Windows tree's DLLs with objdump: RARivaver.dll exports every name
# of its .def file for that architecture (the 32-bit build: decorated standard-call names such as
# _OM_InitGraphicLib@4), Haulcore.dll and Tessary.dll the two COM entry points.
#   check-exports.sh BIN_DIR x64|x86
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:?usage: check-exports.sh BIN_DIR x64|x86}
arch=${2:?usage: check-exports.sh BIN_DIR x64|x86}
case $arch in
  x64) triple=x86_64-w64-mingw32 ;;
  x86) triple=i686-w64-mingw32 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
status=0

# The names of the export table (objdump -p: "[ordinal] name" lines after the name table header).
exports() {
  "$triple-objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && /^$/ {t = 0}'
}

expect() {  # dll, names...
  dll=$1; shift
  [ -f "$bin/$dll" ] || { echo "exports: $bin/$dll is missing"; status=1; return; }
  have=$(exports "$bin/$dll")
  for name in "$@"; do
    printf '%s\n' "$have" | grep -qxF -- "$name" || { echo "exports: $dll ($arch) lacks $name"; status=1; }
  done
}

# Left of "=" in the .def file: the exported name.
rarivaver=$(sed -n 's/^  *\([^ ;=]*\)\(=.*\)\{0,1\}$/\1/p' "$root/components/rarivaver/rarivaver-$arch.def" |
  grep -v '^EXPORTS$')
# shellcheck disable=SC2086
expect RARivaver.dll $rarivaver
expect Haulcore.dll DllGetClassObject DllCanUnloadNow
expect Tessary.dll DllGetClassObject DllCanUnloadNow
[ $status = 0 ] && echo "exports ($arch): RARivaver.dll $(printf '%s\n' $rarivaver | wc -l) names, Haulcore.dll and Tessary.dll COM entry points"
exit $status

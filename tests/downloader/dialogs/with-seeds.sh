#!/bin/sh
# Runs a command with the BT dialog tests' seed files (make_seeds.py) in a folder of their own,
# named by PD_SEEDS and, as wine's Z: drive shows it, PD_SEEDS_WIN; the folder goes at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/pd-seeds.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
/usr/bin/python3 "$here/make_seeds.py" "$dir" || exit 1
PD_SEEDS="$dir"
PD_SEEDS_WIN=$(echo "Z:$dir" | tr / '\\')
export PD_SEEDS PD_SEEDS_WIN
"$@"

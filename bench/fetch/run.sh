#!/bin/sh
# Pixmend fetching 1,000 images for 10 browser windows from a loopback server, beside curl
# fetching the same files with as many parallel connections as Tessary.dll has workers.
#   bench/fetch/run.sh BUILD_DIR [COUNT [WINDOWS]]   (BUILD_DIR: the Windows build tree)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [COUNT [WINDOWS]]}
count=${2:-1000}
windows=${3:-10}
workers=6  # FetchManager::kFetches
cmake --build "$build" --target fetch_bench Pixmend Tessary >/dev/null
prefix=$(sed -n 's/^RIG_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/fetch-bench.XXXXXX")
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$pid" ] && wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/root" "$work/curl"
# Photographs of a page: 64 x 64 noise, about 16 KB each.
/usr/bin/python3 - "$work/root" "$count" <<'PY'
import os, struct, sys, zlib
root, n = sys.argv[1], int(sys.argv[2])
def png(seed):
    w = h = 64
    rnd = os.urandom(w * h * 4)
    rows = b"".join(b"\0" + rnd[y * w * 4:(y + 1) * w * 4] for y in range(h))
    def chunk(k, d): return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
for i in range(n):
    open(os.path.join(root, "img%d.png" % i), "wb").write(png(i))
PY
/usr/bin/python3 "$root/tests/support/servers/test_server.py" --root "$work/root" --log "$work/log" --http \
  >"$work/out" 2>&1 &
pid=$!
i=0; port=""
while [ -z "$port" ] && [ $i -lt 100 ]; do port=$(sed -n 's/^PORT http //p' "$work/out"); sleep 0.1; i=$((i + 1)); done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }

cd "$build/bin"
out=$("$root/tools/with-xvfb.sh" "$root/cmake/wine-run.sh" --prefix="$prefix" ./fetch_bench.exe \
  "http://127.0.0.1:$port/files/img" "$count" "$windows" | tr -d '\r')
echo "$out"
"$root/cmake/wine-run.sh" --prefix="$prefix" ./fetch_bench.exe "http://127.0.0.1:$port/files/img" "$count" dll | tr -d '\r'
pixmend_ms=$(echo "$out" | sed -n 's/^pixmend_ms \([0-9]*\).*/\1/p')

cfg="$work/curl.cfg"; : >"$cfg"
i=0; while [ $i -lt "$count" ]; do
  printf 'url = "http://127.0.0.1:%s/files/img%d.png"\noutput = "%s/curl/%d.png"\n' "$port" $i "$work" $i >>"$cfg"; i=$((i + 1))
done
t0=$(date +%s%N)
curl -s -f --parallel --parallel-max "$workers" -K "$cfg" || echo "curl reported errors" >&2
t1=$(date +%s%N)
got=$(find "$work/curl" -name '*.png' -size +1k | wc -l)
[ "$got" -eq "$count" ] || echo "curl fetched only $got of $count files" >&2
curl_ms=$(( (t1 - t0) / 1000000 ))
echo "curl_ms $curl_ms (parallel $workers)"
[ -n "$pixmend_ms" ] && [ "$curl_ms" -gt 0 ] && awk -v p="$pixmend_ms" -v c="$curl_ms" 'BEGIN { printf "ratio %.2f (target <= 1.5)\n", p / c }'

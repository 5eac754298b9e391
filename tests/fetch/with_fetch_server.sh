#!/bin/sh
# Runs a command with the fetch test servers up (plain HTTP, and HTTPS with a certificate that
# no one trusts), then stops them by PID. The command sees:
#   FETCH_HTTP_PORT, FETCH_HTTPS_PORT   ports on 127.0.0.1
#   FETCH_ROOT, FETCH_ROOT_WIN          the folder served at /files/ (fixtures in it)
#   FETCH_LOG, FETCH_LOG_WIN            one JSON line per request (and per aborted body)
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/fetch-srv.XXXXXX")
mkdir -p "$dir/root"
: >"$dir/log"
pids=""
stop() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

port_of() {
  i=0
  while [ $i -lt 100 ]; do
    p=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$1" 2>/dev/null | head -n1)
    [ -n "$p" ] && { echo "$p"; return 0; }
    sleep 0.1; i=$((i + 1))
  done
  echo "server did not start: $1" >&2; cat "$1" >&2; return 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1 || { echo "openssl failed" >&2; exit 1; }
py=/usr/bin/python3
$py "$here/fetch_server.py" --root "$dir/root" --log "$dir/log" --fixtures </dev/null >"$dir/http.out" 2>&1 &
pids="$pids $!"
FETCH_HTTP_PORT=$(port_of "$dir/http.out") || exit 1
$py "$here/fetch_server.py" --root "$dir/root" --log "$dir/log" --tls "$dir/cert.pem" "$dir/key.pem" \
  </dev/null >"$dir/https.out" 2>&1 &
pids="$pids $!"
FETCH_HTTPS_PORT=$(port_of "$dir/https.out") || exit 1

win() { echo "Z:$1" | tr / '\\'; }
FETCH_ROOT="$dir/root"; FETCH_ROOT_WIN=$(win "$dir/root")
FETCH_LOG="$dir/log"; FETCH_LOG_WIN=$(win "$dir/log")
export FETCH_HTTP_PORT FETCH_HTTPS_PORT FETCH_ROOT FETCH_ROOT_WIN FETCH_LOG FETCH_LOG_WIN
"$@"

#!/bin/sh
# Runs a command with the fetch test servers up (plain HTTP, and HTTPS with a certificate that
# no one trusts), then stops them by PID. The command sees:
#   FETCH_HTTP_PORT, FETCH_HTTPS_PORT   ports on 127.0.0.1
#   FETCH_ROOT, FETCH_ROOT_WIN          the folder served at /files/ (fixtures in it)
#   FETCH_LOG, FETCH_LOG_WIN            one JSON line per request (and per aborted body)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/servers/server-lib.sh"
: >"$dir/log"
make_cert tls || { echo "openssl failed" >&2; exit 1; }
py=/usr/bin/python3
$py "$here/fetch_server.py" --root "$dir/root" --log "$dir/log" --fixtures </dev/null >"$dir/http.out" 2>&1 &
pids="$pids $!"
FETCH_HTTP_PORT=$(port_of "$dir/http.out") || exit 1
$py "$here/fetch_server.py" --root "$dir/root" --log "$dir/log" --tls "$dir/tls.pem" "$dir/tls.key" \
  </dev/null >"$dir/https.out" 2>&1 &
pids="$pids $!"
FETCH_HTTPS_PORT=$(port_of "$dir/https.out") || exit 1

FETCH_ROOT="$dir/root"; FETCH_ROOT_WIN=$(win "$dir/root")
FETCH_LOG="$dir/log"; FETCH_LOG_WIN=$(win "$dir/log")
export FETCH_HTTP_PORT FETCH_HTTPS_PORT FETCH_ROOT FETCH_ROOT_WIN FETCH_LOG FETCH_LOG_WIN
"$@"

#!/bin/sh
# Runs a command with the loopback test server up (tests/support/servers/test_server.py: HTTP,
# HTTPS with a trusted and an untrusted certificate, FTP), then stops it by PID.
#   with-servers.sh [--fixtures] CMD [ARGS...]     --fixtures: the fetcher's test images in the root
# The command sees (Unix paths, and Windows paths on wine's Z: drive with _WIN):
#   PD_SRV_ROOT(_WIN)        folder served over HTTP, HTTPS and FTP (write test files here)
#   PD_HTTP_PORT             http://127.0.0.1:PORT/files/<name>
#   PD_HTTPS_PORT            https://localhost:PORT/files/<name>, certificate PD_SRV_CERT(_WIN) (DER)
#   PD_HTTPS_UNTRUSTED_PORT  https://localhost:PORT/..., a certificate nobody trusts
#   PD_FTP_PORT              ftp://127.0.0.1:PORT/<name> (anonymous, or user "tester" / PD_FTP_PASSWORD)
#   PD_HANG_PORT             accepts and never answers: http://127.0.0.1:PORT/... stalls for ever
#   PD_HTTP_LOG(_WIN)        one JSON line per HTTP(S) request (see test_server.py)
#   TESSARY_CACHE_DIR        the image fetcher's cache, in the scratch folder removed at the end (so
#                            a fetching test leaves nothing in the prefix's profile)
set -u
here=$(cd "$(dirname "$0")" && pwd)
fixtures=""
[ "${1:-}" = "--fixtures" ] && { fixtures=--fixtures; shift; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/pd-servers.XXXXXX")
mkdir -p "$dir/root"
pid=""
stop() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

make_cert() {  # name -> $dir/name.pem, name.key, name.der; a fresh key each run
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/$1.key" -out "$dir/$1.pem" >/dev/null 2>&1 || return 1
  openssl x509 -in "$dir/$1.pem" -outform DER -out "$dir/$1.der"
}
win() { echo "Z:$1" | tr / '\\'; }  # the path as wine's Z: drive shows it
make_cert trusted && make_cert untrusted || { echo "openssl failed" >&2; exit 1; }

PD_FTP_PASSWORD=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
: >"$dir/http.log"
/usr/bin/python3 "$here/test_server.py" --root "$dir/root" --log "$dir/http.log" $fixtures --http \
  --https https "$dir/trusted.pem" "$dir/trusted.key" --https https_untrusted "$dir/untrusted.pem" \
  "$dir/untrusted.key" --ftp tester "$PD_FTP_PASSWORD" --hang </dev/null >"$dir/server.out" 2>&1 &
pid=$!
i=0
until grep -q '^READY' "$dir/server.out" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 150 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the test server did not start:" >&2; cat "$dir/server.out" >&2; exit 1
  fi
  sleep 0.1
done
port() { sed -n "s/^PORT $1 //p" "$dir/server.out"; }

PD_HTTP_PORT=$(port http); PD_HTTPS_PORT=$(port https)
PD_HTTPS_UNTRUSTED_PORT=$(port https_untrusted); PD_FTP_PORT=$(port ftp); PD_HANG_PORT=$(port hang)
PD_SRV_ROOT="$dir/root"; PD_SRV_ROOT_WIN=$(win "$dir/root")
PD_SRV_CERT="$dir/trusted.der"; PD_SRV_CERT_WIN=$(win "$dir/trusted.der")
PD_HTTP_LOG="$dir/http.log"; PD_HTTP_LOG_WIN=$(win "$dir/http.log")
TESSARY_CACHE_DIR=$(win "$dir/tessary-cache")
export PD_HTTP_PORT PD_HTTPS_PORT PD_HTTPS_UNTRUSTED_PORT PD_FTP_PORT PD_HANG_PORT PD_FTP_PASSWORD \
  PD_SRV_ROOT PD_SRV_ROOT_WIN PD_SRV_CERT PD_SRV_CERT_WIN PD_HTTP_LOG PD_HTTP_LOG_WIN TESSARY_CACHE_DIR
"$@"

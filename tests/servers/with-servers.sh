#!/bin/sh
# Runs a command with the loopback test servers up, then stops them by PID.
#   with-servers.sh CMD [ARGS...]
# The command sees (Unix paths, and Windows paths on wine's Z: drive with _WIN):
#   PD_SRV_ROOT(_WIN)        folder served over HTTP, HTTPS and FTP (write test files here)
#   PD_HTTP_PORT             http://127.0.0.1:PORT/files/<name>
#   PD_HTTPS_PORT            https://localhost:PORT/files/<name>, certificate PD_SRV_CERT(_WIN) (DER)
#   PD_HTTPS_UNTRUSTED_PORT  https://localhost:PORT/..., a certificate nobody trusts
#   PD_FTP_PORT              ftp://127.0.0.1:PORT/<name> (anonymous, or user "tester" / PD_FTP_PASSWORD)
#   PD_HTTP_LOG(_WIN)        one JSON line per HTTP(S) request: method, path, headers
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/pd-servers.XXXXXX")
mkdir -p "$dir/root"
pids=""
stop() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Waits for "PORT n" in a server's output file; prints n.
port_of() {
  i=0
  while [ $i -lt 100 ]; do
    p=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$1" 2>/dev/null | head -n1)
    [ -n "$p" ] && { echo "$p"; return 0; }
    sleep 0.1; i=$((i + 1))
  done
  echo "server did not start: $1" >&2; cat "$1" >&2; return 1
}

make_cert() {  # name -> $dir/name.pem, name.key, name.der; a fresh key each run
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/$1.key" -out "$dir/$1.pem" >/dev/null 2>&1 || return 1
  openssl x509 -in "$dir/$1.pem" -outform DER -out "$dir/$1.der"
}
make_cert trusted && make_cert untrusted || { echo "openssl failed" >&2; exit 1; }

py=/usr/bin/python3
: >"$dir/http.log"
$py "$here/http_server.py" --root "$dir/root" --log "$dir/http.log" </dev/null >"$dir/http.out" 2>&1 &
pids="$pids $!"
$py "$here/http_server.py" --root "$dir/root" --log "$dir/http.log" --tls "$dir/trusted.pem" "$dir/trusted.key" \
  </dev/null >"$dir/https.out" 2>&1 &
pids="$pids $!"
$py "$here/http_server.py" --root "$dir/root" --log "$dir/http.log" --tls "$dir/untrusted.pem" "$dir/untrusted.key" \
  </dev/null >"$dir/https2.out" 2>&1 &
pids="$pids $!"
PD_FTP_PASSWORD=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
$py "$here/ftp_server.py" --root "$dir/root" --user tester --password "$PD_FTP_PASSWORD" \
  </dev/null >"$dir/ftp.out" 2>&1 &
pids="$pids $!"

win() { echo "Z:$1" | tr / '\\'; }
PD_HTTP_PORT=$(port_of "$dir/http.out") || exit 1
PD_HTTPS_PORT=$(port_of "$dir/https.out") || exit 1
PD_HTTPS_UNTRUSTED_PORT=$(port_of "$dir/https2.out") || exit 1
PD_FTP_PORT=$(port_of "$dir/ftp.out") || exit 1
PD_SRV_ROOT="$dir/root"; PD_SRV_ROOT_WIN=$(win "$dir/root")
PD_SRV_CERT="$dir/trusted.der"; PD_SRV_CERT_WIN=$(win "$dir/trusted.der")
PD_HTTP_LOG="$dir/http.log"; PD_HTTP_LOG_WIN=$(win "$dir/http.log")
export PD_HTTP_PORT PD_HTTPS_PORT PD_HTTPS_UNTRUSTED_PORT PD_FTP_PORT PD_FTP_PASSWORD \
  PD_SRV_ROOT PD_SRV_ROOT_WIN PD_SRV_CERT PD_SRV_CERT_WIN PD_HTTP_LOG PD_HTTP_LOG_WIN
"$@"

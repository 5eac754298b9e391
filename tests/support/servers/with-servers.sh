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
. "$here/server-lib.sh"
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

#!/bin/sh
# Runs a command with net_server.py up (stopped by PID at the end). The command sees
#   PD_NET_HTTP, PD_NET_IPV6 (0: no IPv6 loopback), PD_NET_PROXY, PD_NET_HTTPS (trusted once the
#   test adds PD_NET_CERT_WIN to the prefix), PD_NET_HTTPS_UNTRUSTED, PD_NET_HTTPS_WRONGNAME
#   (a certificate for another name, trusted with PD_NET_WRONGNAME_CERT_WIN)
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/pd-net.XXXXXX")
pids=""
stop() {
  for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM
make_cert() {  # name, DNS name -> $dir/name.pem, .key, .der; a fresh key each run
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -addext "subjectAltName=DNS:$2" \
    -keyout "$dir/$1.key" -out "$dir/$1.pem" >/dev/null 2>&1 &&
    openssl x509 -in "$dir/$1.pem" -outform DER -out "$dir/$1.der"
}
win() { echo "Z:$1" | tr / '\\'; }
make_cert trusted localhost && make_cert untrusted localhost && make_cert wrongname wrong.example ||
  { echo "openssl failed" >&2; exit 1; }
/usr/bin/python3 "$here/net_server.py" --cert https "$dir/trusted" --cert https_untrusted "$dir/untrusted" \
  --cert https_wrongname "$dir/wrongname" </dev/null >"$dir/net.out" 2>&1 &
pids="$pids $!"
i=0
until [ "$(grep -c '^PORT' "$dir/net.out")" -ge 6 ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
port() { sed -n "s/^PORT $1 \([0-9]*\)$/\1/p" "$dir/net.out"; }
PD_NET_HTTP=$(port http); PD_NET_IPV6=$(port ipv6); PD_NET_PROXY=$(port proxy)
PD_NET_HTTPS=$(port https); PD_NET_HTTPS_UNTRUSTED=$(port https_untrusted)
PD_NET_HTTPS_WRONGNAME=$(port https_wrongname)
[ -n "$PD_NET_HTTP" ] && [ -n "$PD_NET_HTTPS_WRONGNAME" ] || { echo "net_server did not start" >&2; cat "$dir/net.out" >&2; exit 1; }
PD_NET_CERT_WIN=$(win "$dir/trusted.der"); PD_NET_WRONGNAME_CERT_WIN=$(win "$dir/wrongname.der")
export PD_NET_HTTP PD_NET_IPV6 PD_NET_PROXY PD_NET_HTTPS PD_NET_HTTPS_UNTRUSTED PD_NET_HTTPS_WRONGNAME \
  PD_NET_CERT_WIN PD_NET_WRONGNAME_CERT_WIN
"$@"

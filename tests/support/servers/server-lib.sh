# Sourced by the scripts that start loopback test servers. Sets $dir (a fresh folder removed at
# exit) and $pids (servers stopped by PID at exit); gives port_of, make_cert and win.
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

win() { echo "Z:$1" | tr / '\\'; }  # the path as wine's Z: drive shows it

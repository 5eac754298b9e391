#!/usr/bin/env python3
"""Loopback HTTP/HTTPS server for network tests.

Serves files under --root at /files/<name> with single-range support (206, 416), ETag and
Last-Modified, and takes faults from the query string:
  cd=<pct-encoded bytes>  Content-Disposition header value, sent as raw bytes
  rate=<bytes/s>          throttle the body
  norange=1               ignore Range (answer 200 with the whole body)
  badrange=1              answer a Range request with a Content-Range that is off by one
  fail=<n>&key=<k>        the first n requests with this key get 503 with an HTML body
  cut=<n>&key=<k>         the first request with this key closes the connection after n body bytes
  cuts=<m>                ... the first m requests instead of only the first
  status=<code>           answer with this status and an HTML body
  etag=<v>                ETag to send instead of the file's own
  nolength=1              no Content-Length; the body ends when the connection closes
/redirect?to=<url>[&code=302]   redirect; /loop redirects to itself; /chain/<n> redirects n times
  then to /files/<name> given as file=<name>.
Every request is appended to --log as one JSON line (method, path, headers).
Binds 127.0.0.1 port 0 unless --port is given and prints "PORT <n>" once listening.
"""
import argparse
import email.utils
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

COUNTERS = {}
COUNTER_LOCK = threading.Lock()


def take(kind, key, limit):
    """True while fewer than `limit` requests of this kind and key have been faulted."""
    with COUNTER_LOCK:
        n = COUNTERS.get((kind, key), 0)
        if n >= limit:
            return False
        COUNTERS[(kind, key)] = n + 1
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        if not self.server.log_path:
            return
        entry = {"method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()}}
        with COUNTER_LOCK, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def html_error(self, code, head):
        body = ("<html><body><h1>%d</h1>error page</body></html>" % code).encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def redirect(self, location, code=302):
        self.send_response(code)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self, head):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if path == "/redirect":
            return self.redirect(q.get("to", "/"), int(q.get("code", "302")))
        if path == "/loop":
            return self.redirect("/loop")
        if path.startswith("/chain/"):
            n = int(path[len("/chain/"):] or "0")
            nxt = "/chain/%d" % (n - 1) if n > 1 else "/files/" + urllib.parse.quote(q.get("file", ""))
            return self.redirect(nxt + ("?" + url.query if n > 1 else ""))
        if "status" in q:
            return self.html_error(int(q["status"]), head)
        key = q.get("key", path)
        if "fail" in q and take("fail", key, int(q["fail"])):
            return self.html_error(503, head)
        if not path.startswith("/files/"):
            return self.html_error(404, head)
        name = urllib.parse.unquote(path[len("/files/"):])
        full = os.path.realpath(os.path.join(self.server.root, name))
        if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
            return self.html_error(404, head)
        with open(full, "rb") as f:
            data = f.read()
        size = len(data)
        st = os.stat(full)
        etag = q.get("etag") or '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        first, last, status = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng and "norange" not in q:
            range_text = rng.strip()
            ok = range_text.startswith("bytes=") and "," not in range_text
            if ok:
                a, _, b = range_text[6:].partition("-")
                try:
                    if a == "":
                        first, last = max(0, size - int(b)), size - 1
                    else:
                        first = int(a)
                        last = min(int(b), size - 1) if b else size - 1
                except ValueError:
                    ok = False
            if not ok or first >= size or first > last:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        body = data[first:last + 1]
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        if status == 206:
            shift = 1 if "badrange" in q else 0
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first + shift, last + shift, size))
        if "cd" in q:
            raw = urllib.parse.unquote_to_bytes(q["cd"])
            # Raw bytes on the wire: latin-1 maps each byte to itself.
            self.send_header("Content-Disposition", raw.decode("latin-1"))
        close_delimited = "nolength" in q
        if close_delimited:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        cut = None
        if "cut" in q and take("cut", key, int(q.get("cuts", "1"))):
            cut = int(q["cut"])
        rate = int(q.get("rate", "0"))
        sent = 0
        chunk = 16384 if not rate else max(1, min(16384, rate // 10))
        start = time.monotonic()
        try:
            while sent < len(body):
                n = min(chunk, len(body) - sent)
                if cut is not None:
                    n = min(n, cut - sent)
                    if n <= 0:
                        break
                self.wfile.write(body[sent:sent + n])
                sent += n
                if rate:
                    ahead = sent / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
            return
        if cut is not None or close_delimited:
            self.wfile.flush()
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--log", default="")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    srv = Server((args.bind, args.port), Handler)
    srv.root = os.path.realpath(args.root)
    srv.log_path = args.log
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT %d" % srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

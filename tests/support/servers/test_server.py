#!/usr/bin/python3
"""Loopback HTTP, HTTPS and FTP server for the tests: one process, each listener on a free port of
127.0.0.1. Run it with /usr/bin/python3 (pyftpdlib comes from Debian).

Listeners; each prints "PORT <name> <n>" once bound, and "READY" follows when all are:
  --http                      plain HTTP, named "http"
  --https NAME CERT KEY       HTTPS with that certificate (PEM), named NAME; may be repeated
  --ftp USER PASSWORD         FTP of --root, read-only, to anonymous and USER; named "ftp"
  --hang                      accepts, reads what comes and never answers nor closes; named
                              "hang"; logs {"event": "hang", "port"} per connection
Files and records:
  --root DIR      the files, at /files/<name> over HTTP(S) and at /<name> over FTP
  --fixtures      write the test images into --root first (see write_fixtures)
  --log FILE      one JSON line per HTTP(S) request {"method", "path", "port", "headers"}; a body
                  that was not sent to the end adds {"event": "aborted", "path", "sent"}
  --faults FILE   faults per file name to start with, JSON {"name": {fault: value}}

HTTP paths:
  /files/<name>                   single Range (206, 416; a malformed Range is ignored), If-Range,
                                  ETag and Last-Modified; Content-Type from ?type= (empty: none),
                                  else from the extension
  /gen?bytes=<n>                  a PNG signature followed by zeros, n bytes in all
  /redirect?to=<url>[&code=302]   a redirect; /loop redirects to itself
  /chain/<n>?file=<name>          n redirects, then /files/<name>
  /status/<code>, or ?status=<code> on any path: that status with an HTML body
  GET /_stats                     per file: requests, connections, most at once, Range headers,
                                  statuses; in total the accepted connections (JSON)
  POST /_fault/<name> (JSON)      set the faults of one file; POST /_reset clears all and the stats

Faults for one address, in its query string (counts are per `key`, default the whole path):
  rate=<bytes/s>         throttle the body
  norange=1              ignore Range (200 with the whole body) while still offering ranges
  badrange=1             label a 206 with a Content-Range one byte off (the bytes are as asked)
  fail=<n>               the first n requests get 503 with an HTML body
  cut=<n>[&cuts=<m>]     the first (m) requests close the connection after n body bytes
  etag=<v>               this ETag instead of the file's own
  cd=<pct-encoded>       Content-Disposition, sent as raw bytes
  nolength=1             no Content-Length: the body ends when the connection closes
Faults per file name (counts are that file's requests, from 1; times -1: always):
  rate: n                 bytes per second
  rate_by_conn: [a, b..]  the k-th connection that asks for this file gets list[k % len]
  ranges: false           ignore Range, always 200 with the whole file
  ranges_off_after: n     honour Range for the first n ranged requests, then ignore it
  wrong_range: n          answer the first n ranged requests (-1: all) with the range one byte
                          later than asked, labelled so
  short: {"times": n, "after": bytes}   close cleanly after `after` body bytes (length promised)
  drop:  {"times": n, "after": bytes}   reset the connection after `after` body bytes
  busy:  {"times": n, "status": 503, "retry_after": "1"}   refuse with that status first
  error: {"times": n, "status": 404}    an error status with an HTML body
  swap_after: n, swap_to: "other"       from request n+1 on, serve file "other" under this name
  trickle: {"times": n, "after": bytes, "rate": n}  after `after` bytes of a response, n bytes/s
  no_validators: true     neither ETag nor Last-Modified
  no_length: true         no Content-Length on a 200
  close: true             Connection: close after every response
  ftp_cut: {"times": n, "after": bytes}   FTP: the first n downloads of the file end after `after`
                                          bytes, as a dropped data connection would
Faults of the FTP listener, under the name "_ftp":
  rest: false             REST is noted with 200, not confirmed with 350: the next RETR sends the
                          file from byte 0
Every FTP command but the password is logged as {"event": "ftp", "command"}.
"""
import argparse
import email.utils
import io
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"faults": {}, "counts": {}, "stats": {}, "connections": 0}
TYPES = {".png": "image/png", ".gif": "image/gif", ".bmp": "image/bmp", ".jpg": "image/jpeg",
         ".txt": "text/plain", ".html": "text/html"}


def reset_state(faults=None):
    with LOCK:
        STATE["faults"] = dict(faults or {})
        STATE["counts"] = {}
        STATE["stats"] = {}
        STATE["connections"] = 0


def take(kind, key, limit):
    """True for the first `limit` calls with this kind and key (limit -1: always)."""
    with LOCK:
        n = STATE["counts"].get((kind, key), 0)
        if 0 <= limit <= n:
            return False
        STATE["counts"][(kind, key)] = n + 1
        return True


def bump(key):
    with LOCK:
        STATE["counts"][key] = STATE["counts"].get(key, 0) + 1
        return STATE["counts"][key]


def file_stats(name):
    s = STATE["stats"].get(name)
    if s is None:
        s = {"requests": 0, "connections": set(), "active": 0, "max_active": 0, "ranges": [],
             "statuses": []}
        STATE["stats"][name] = s
    return s


def parse_range(value, size):
    """One 'bytes=a-b' / 'bytes=a-' / 'bytes=-n' range -> (first, last), 'unsatisfiable' or None."""
    value = value.strip()
    if not value.startswith("bytes=") or "," in value:
        return None
    a, sep, b = value[6:].strip().partition("-")
    if not sep:
        return None
    try:
        if a == "":
            n = int(b)
            if n <= 0:
                return "unsatisfiable"
            return (max(size - n, 0), size - 1)
        first = int(a)
        last = int(b) if b else size - 1
    except ValueError:
        return None
    if first >= size:
        return "unsatisfiable"
    if last < first:
        return None
    return (first, min(last, size - 1))


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes([200, 30, 30, 255]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp(width, height):
    stride = (width * 3 + 3) & ~3
    pixels = (bytes([30, 200, 30]) * width + b"\0" * (stride - width * 3)) * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def write_fixtures(root):
    """The images the fetcher's tests ask for, and files that only look like images."""
    files = {
        "red_5x3.png": png(5, 3),
        "wide_40x2.png": png(40, 2),
        "green_7x4.bmp": bmp(7, 4),
        "dot.gif": bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c"
                                 "00000000010001000002024401003b"),  # 1 x 1
        "note.txt": b"hello, this is not an image\n",
        "page.html": b"<html><body>not an image</body></html>",
        "broken.png": b"\x89PNG\r\n\x1a\n" + b"\0" * 40,
        "big.png": png(64, 64) + b"\0" * 200000,
    }
    for i in range(200):
        files["many_%03d.png" % i] = png(1 + i % 17, 1 + i % 11)
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1"
    # Headers and body go out in separate writes: without this, Nagle's algorithm and the
    # client's delayed ACK add up to 40 ms to every keep-alive request.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.bucket_time = time.monotonic()
        self.bucket = 0.0
        self.conn_index = {}
        self.file_name = ""
        with LOCK:
            STATE["connections"] += 1

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ValueError, OSError, ssl.SSLError):
            pass  # the peer went away, or a fault closed the connection on purpose

    def log_message(self, fmt, *args):
        pass

    def log(self, entry):
        log_to(self.server.log_path, entry)

    def send_small(self, status, body, ctype="text/html", extra=None, head=False):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def html_error(self, status, head):
        self.send_small(status, "<html><body><h1>%d</h1>error page</body></html>" % status, head=head)

    def redirect(self, location, code=302, head=False):
        self.send_small(code, "", extra={"Location": location}, head=head)

    # --- control -------------------------------------------------------------------------------
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path == "/_reset":
            reset_state(json.loads(body) if body else None)
            return self.send_small(200, "ok", "text/plain")
        if path.startswith("/_fault/"):
            name = path[len("/_fault/"):]
            with LOCK:
                STATE["faults"][name] = json.loads(body or b"{}")
                STATE["counts"].pop(name, None)
            return self.send_small(200, "ok", "text/plain")
        self.html_error(404, False)

    def stats_json(self):
        with LOCK:
            out = {"connections": STATE["connections"], "files": {}}
            for name, s in STATE["stats"].items():
                out["files"][name] = {"requests": s["requests"], "connections": len(s["connections"]),
                                      "max_active": s["max_active"], "ranges": s["ranges"],
                                      "statuses": s["statuses"]}
        return json.dumps(out)

    # --- serving -------------------------------------------------------------------------------
    def do_HEAD(self):
        self.route(head=True)

    def do_GET(self):
        self.route(head=False)

    def route(self, head):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path == "/_stats":
            return self.send_small(200, self.stats_json(), "application/json", head=head)
        self.log({"method": self.command, "path": self.path, "port": self.client_address[1],
                  "headers": dict(self.headers.items())})
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if path == "/redirect":
            return self.redirect(q.get("to", "/"), int(q.get("code", "302")), head)
        if path == "/loop":
            return self.redirect("/loop", head=head)
        if path.startswith("/chain/"):
            n = int(path[len("/chain/"):] or "0")
            if n > 1:
                return self.redirect("/chain/%d?%s" % (n - 1, url.query), head=head)
            return self.redirect("/files/" + urllib.parse.quote(q.get("file", "")), head=head)
        if path.startswith("/status/"):
            return self.html_error(int(path[len("/status/"):]), head)
        if "status" in q:
            return self.html_error(int(q["status"]), head)
        key = q.get("key", self.path)
        if "fail" in q and take("fail", key, int(q["fail"])):
            return self.html_error(503, head)
        if path == "/gen":
            n = int(q.get("bytes", "0"))
            data = (b"\x89PNG\r\n\x1a\n" + b"\0" * n)[:n]
            return self.send_body(io.BytesIO(data), len(data), 200, q.get("type", "image/png"), {}, q, {},
                                  head, key)
        if not path.startswith("/files/"):
            return self.html_error(404, head)
        name = urllib.parse.unquote(path[len("/files/"):])
        with LOCK:
            fault = dict(STATE["faults"].get(name, {}))
            n = STATE["counts"].get(name, 0) + 1
            STATE["counts"][name] = n
            st = file_stats(name)
            st["requests"] += 1
            if id(self) not in st["connections"]:
                self.conn_index[name] = len(st["connections"])
            st["connections"].add(id(self))
            st["active"] += 1
            st["max_active"] = max(st["max_active"], st["active"])
            if self.headers.get("Range"):
                st["ranges"].append(self.headers.get("Range"))
        self.file_name = name
        self.sent_status = None
        try:
            self.serve_file(name, q, key, fault, n, head)
        finally:
            with LOCK:
                file_stats(name)["active"] -= 1
                if self.sent_status is not None:
                    file_stats(name)["statuses"].append(self.sent_status)

    def send_response(self, code, message=None):
        self.sent_status = code
        super().send_response(code, message)

    def serve_file(self, name, q, key, fault, n, head):
        times = lambda f: f is not None and (f.get("times", -1) < 0 or n <= f.get("times", -1))
        busy = fault.get("busy")
        if busy and times(busy):
            status = int(busy.get("status", 503))
            extra = {"Retry-After": str(busy["retry_after"])} if "retry_after" in busy else {}
            return self.send_small(status, "<html><body><h1>%d Busy</h1><p>try later</p></body></html>"
                                   % status, extra=extra, head=head)
        err = fault.get("error")
        if err and times(err):
            status = int(err.get("status", 404))
            return self.send_small(status, "<!DOCTYPE html><html><head><title>Error %d</title></head>"
                                   "<body><h1>Error %d</h1><p>The page you asked for cannot be"
                                   " shown.</p></body></html>" % (status, status), head=head)
        served = name
        if "swap_to" in fault and n > int(fault.get("swap_after", 0)):
            served = fault["swap_to"]
        full = os.path.realpath(os.path.join(self.server.root, served))
        if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
            return self.html_error(404, head)
        with open(full, "rb") as f:
            st = os.fstat(f.fileno())
            size = st.st_size
            etag = q.get("etag") or '"%x-%x"' % (size, st.st_mtime_ns)
            lastmod = email.utils.formatdate(st.st_mtime, usegmt=True)
            ranges_ok = fault.get("ranges", True)
            rng = self.headers.get("Range")
            first, last, partial = 0, size - 1, False
            if rng and ranges_ok and "norange" not in q:
                ranged = bump((name, "ranged"))
                off_after = fault.get("ranges_off_after")
                if off_after is None or ranged <= int(off_after):
                    parsed = parse_range(rng, size)
                    if parsed == "unsatisfiable":
                        return self.send_small(416, "", "text/plain",
                                               extra={"Content-Range": "bytes */%d" % size}, head=head)
                    if parsed is not None:
                        first, last = parsed
                        partial = True
                        if_range = self.headers.get("If-Range")
                        if if_range and if_range != etag and if_range != lastmod:
                            first, last, partial = 0, size - 1, False
            wrong = fault.get("wrong_range")
            if partial and wrong is not None:
                if int(wrong) < 0 or ranged <= int(wrong):
                    shift = 1 if last + 1 < size else -1
                    if first + shift >= 0:
                        first, last = first + shift, last + shift
            headers = {"Accept-Ranges": "bytes" if ranges_ok else "none"}
            if not fault.get("no_validators"):
                headers["ETag"] = etag
                headers["Last-Modified"] = lastmod
            if partial:
                label = 1 if "badrange" in q else 0
                headers["Content-Range"] = "bytes %d-%d/%d" % (first + label, last + label, size)
            if "cd" in q:
                # Raw bytes on the wire: latin-1 maps each byte to itself.
                headers["Content-Disposition"] = urllib.parse.unquote_to_bytes(q["cd"]).decode("latin-1")
            ctype = q.get("type", TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream"))
            f.seek(first)
            return self.send_body(f, last - first + 1 if size else 0, 206 if partial else 200, ctype, headers,
                                  q, fault, head, key, n=n, times=times)

    def send_body(self, f, length, status, ctype, headers, q, fault, head, key, n=0, times=None):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in headers.items():
            self.send_header(k, v)
        no_length = "nolength" in q or (fault.get("no_length") and status == 200)
        if not no_length:
            self.send_header("Content-Length", str(length))
        if fault.get("close") or no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if head:
            return
        rate = float(q["rate"]) if "rate" in q else fault.get("rate")
        by_conn = fault.get("rate_by_conn")
        if by_conn:
            rate = by_conn[self.conn_index.get(self.file_name, 0) % len(by_conn)]
        cut, reset = None, False
        if "cut" in q and take("cut", key, int(q.get("cuts", "1"))):
            cut = min(int(q["cut"]), length)
        for kind in ("short", "drop"):
            rule = fault.get(kind)
            if rule and times(rule):
                cut = min(int(rule.get("after", 0)), length)
                reset = kind == "drop"
        trickle = fault.get("trickle")
        if trickle and not times(trickle):
            trickle = None
        if rate is None and cut is None and trickle is None and hasattr(f, "fileno"):
            # Fast path: the kernel copies the file.
            try:
                self.wfile.flush()
                self.connection.sendfile(f, f.tell(), length)
            except OSError:
                self.aborted(0)
            return
        sent = 0
        limit = length if cut is None else cut
        try:
            while sent < limit:
                r = rate
                chunk = 65536
                if trickle and sent >= int(trickle.get("after", 0)):
                    r = float(trickle.get("rate", 1))
                if r:
                    chunk = max(1, min(16384, int(r // 20)))
                data = f.read(min(chunk, limit - sent))
                if not data:
                    break
                if r:
                    self.throttle(len(data), float(r))
                self.wfile.write(data)
                sent += len(data)
        except OSError:
            return self.aborted(sent)
        if cut is not None:
            self.close_connection = True
            if reset:
                # Linger 0 and a real close (no shutdown first): the peer sees a reset, not an end.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.wfile.close()
                self.rfile.close()
                self.connection.close()

    def aborted(self, sent):
        self.close_connection = True
        self.log({"event": "aborted", "path": self.path, "sent": sent})

    def throttle(self, n, rate):
        # Per-connection token bucket of ~50 ms: sleep until n bytes are allowed at `rate` bytes/s.
        now = time.monotonic()
        self.bucket = min(self.bucket + (now - self.bucket_time) * rate, rate * 0.05)
        self.bucket_time = now
        self.bucket -= n
        if self.bucket < 0:
            time.sleep(-self.bucket / rate)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-body are part of the tests


def log_to(path, entry):
    if path:
        with LOCK, open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class CutFile:
    """A file whose reading ends after `left` bytes."""

    def __init__(self, f, left):
        self.f, self.left = f, left

    def read(self, n=-1):
        data = self.f.read(min(n, self.left) if n >= 0 else self.left)
        self.left -= len(data)
        return data

    def __getattr__(self, name):
        return getattr(self.f, name)


def start_ftp(root, user, password, log_path=""):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
    auth = DummyAuthorizer()
    auth.add_anonymous(root, perm="elr")
    auth.add_user(user, password, root, perm="elr")

    class Files(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            name = os.path.basename(filename)
            with LOCK:
                rule = STATE["faults"].get(name, {}).get("ftp_cut")
            if "r" in mode and rule and take("ftp_cut", name, int(rule.get("times", 1))):
                return CutFile(f, int(rule.get("after", 0)))
            return f

    class Handler(FTPHandler):
        banner = "test ftp"
        use_sendfile = False  # reads go through Files, so that a cut can end them

        def pre_process_command(self, line, cmd, arg):
            log_to(log_path, {"event": "ftp", "command": "PASS ***" if cmd == "PASS" else line})
            super().pre_process_command(line, cmd, arg)

        def ftp_REST(self, line):
            with LOCK:
                confirm = STATE["faults"].get("_ftp", {}).get("rest", True)
            if confirm:
                return super().ftp_REST(line)
            self.respond("200 REST noted.")

    Handler.authorizer = auth
    Handler.abstracted_fs = Files
    srv = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    return srv.socket.getsockname()[1]


def start_hang(log_path):
    """A server that accepts and never answers: clients must give up on their own."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    held = []

    def drain(conn):
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def loop():
        while True:
            conn, addr = srv.accept()
            held.append(conn)  # kept open until the process ends
            log_to(log_path, {"event": "hang", "port": addr[1]})
            threading.Thread(target=drain, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return srv.getsockname()[1]


def start_http(root, log_path, tls=None):
    srv = Server(("127.0.0.1", 0), Handler)
    srv.root = root
    srv.log_path = log_path
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls[0], tls[1])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return srv.server_address[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", default="")
    ap.add_argument("--faults", help="JSON file with the faults to start with")
    ap.add_argument("--fixtures", action="store_true")
    ap.add_argument("--http", action="store_true")
    ap.add_argument("--https", nargs=3, action="append", default=[], metavar=("NAME", "CERT", "KEY"))
    ap.add_argument("--ftp", nargs=2, metavar=("USER", "PASSWORD"))
    ap.add_argument("--hang", action="store_true")
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    if args.fixtures:
        write_fixtures(root)
    faults = {}
    if args.faults:
        with open(args.faults) as fh:
            faults = json.load(fh)
    reset_state(faults)
    if args.http:
        print("PORT http %d" % start_http(root, args.log), flush=True)
    for name, cert, key in args.https:
        print("PORT %s %d" % (name, start_http(root, args.log, (cert, key))), flush=True)
    if args.ftp:
        print("PORT ftp %d" % start_ftp(root, *args.ftp, args.log), flush=True)
    if args.hang:
        print("PORT hang %d" % start_hang(args.log), flush=True)
    print("READY", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

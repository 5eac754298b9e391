#!/usr/bin/env python3
"""Loopback HTTP/1.1 file server that misbehaves on request, for the engine's resilience tests.

Serves the files of --root with single-range support and keep-alive. Binds 127.0.0.1 on a free
port (or --port) and prints "PORT <n>" as its first line of output.

Faults are set per file name, at start (--faults JSON file: {"name": {fault: value}}) or at run
time (POST /_fault/<name> with a JSON object; POST /_reset clears faults and statistics).
GET /_stats returns what the server saw, as JSON: per file the requests, the distinct connections,
the most connections at once and the Range headers asked for; in total the accepted connections.

Faults (every count counts requests for that file, from 1):
  rate: n                 bytes per second per connection (a token bucket of ~50 ms)
  rate_by_conn: [a, b..]  the k-th connection that asks for this file gets rate list[k % len]
  ranges: false           ignore Range, always 200 with the whole file
  ranges_off_after: n     honour Range for the first n ranged requests, then ignore it
  wrong_range: n          answer the first n ranged requests (-1: all) with a range one byte later
                          than asked, labelled so in Content-Range
  short: {"times": n, "after": bytes}   close cleanly after `after` body bytes (length promised)
  drop:  {"times": n, "after": bytes}   reset the connection after `after` body bytes
  busy:  {"times": n, "status": 503, "retry_after": "1"}   refuse with that status first
  error: {"times": n, "status": 404}    an error status with an HTML body
  swap_after: n, swap_to: "other"   from request n+1 on, serve file "other" under this name
                                      (so ETag, Last-Modified, size and bytes change)
  trickle: {"times": n, "after": bytes, "rate": n}  after `after` bytes of a response, n bytes/s
  no_validators: true     send neither ETag nor Last-Modified
  no_length: true         no Content-Length on 200: the body ends when the connection closes
  close: true             Connection: close after every response
Redirects: /_redirect/chain/<k>/<name> goes through k redirects to /<name>;
/_redirect/loop/<name> redirects forever between two addresses.
"""
import argparse
import email.utils
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"faults": {}, "counts": {}, "stats": {}, "connections": 0}


def reset_state(faults=None):
    with LOCK:
        STATE["faults"] = dict(faults or {})
        STATE["counts"] = {}
        STATE["stats"] = {}
        STATE["connections"] = 0


def file_stats(name):
    s = STATE["stats"].get(name)
    if s is None:
        s = {"requests": 0, "connections": set(), "active": 0, "max_active": 0, "ranges": [],
             "statuses": []}
        STATE["stats"][name] = s
    return s


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FaultServer/1"
    root = "."

    def setup(self):
        super().setup()
        self.conn_id = id(self)
        self.bucket_time = time.monotonic()
        self.bucket = 0.0
        with LOCK:
            STATE["connections"] += 1
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ValueError, OSError):
            pass  # the peer went away, or a fault closed the connection on purpose

    def log_message(self, fmt, *args):  # quiet: tests read /_stats instead
        pass

    # --- helpers -------------------------------------------------------------------------------
    def send_small(self, status, body, ctype="text/html; charset=utf-8", extra=None, head=False):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def throttle(self, n, rate):
        # Per-connection token bucket: sleep until n bytes are allowed at `rate` bytes/s.
        now = time.monotonic()
        self.bucket = min(self.bucket + (now - self.bucket_time) * rate, rate * 0.05)
        self.bucket_time = now
        self.bucket -= n
        if self.bucket < 0:
            time.sleep(-self.bucket / rate)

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
        self.send_small(404, "<html><body>no such control</body></html>")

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
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        if path == "/_stats":
            return self.send_small(200, self.stats_json(), "application/json", head=head)
        if path.startswith("/_redirect/"):
            return self.redirect(path, head)
        name = path.lstrip("/")
        if not name or "/" in name or name.startswith(".") or "\\" in name:
            return self.send_small(404, "<html><body><h1>404 Not Found</h1></body></html>", head=head)
        with LOCK:
            fault = dict(STATE["faults"].get(name, {}))
            n = STATE["counts"].get(name, 0) + 1
            STATE["counts"][name] = n
            st = file_stats(name)
            st["requests"] += 1
            if self.conn_id not in st["connections"]:
                self.conn_index = getattr(self, "conn_index", {})
                self.conn_index[name] = len(st["connections"])
            st["connections"].add(self.conn_id)
            st["active"] += 1
            st["max_active"] = max(st["max_active"], st["active"])
            rng = self.headers.get("Range")
            if rng:
                st["ranges"].append(rng)
        try:
            self.serve_file(name, fault, n, head)
        finally:
            with LOCK:
                file_stats(name)["active"] -= 1

    def record_status(self, name, status):
        with LOCK:
            file_stats(name)["statuses"].append(status)

    def redirect(self, path, head):
        parts = path.split("/")  # ['', '_redirect', kind, ...]
        if len(parts) >= 5 and parts[2] == "chain":
            k = int(parts[3])
            target = "/" + "/".join(parts[4:]) if k <= 0 else "/_redirect/chain/%d/%s" % (k - 1, "/".join(parts[4:]))
        elif len(parts) >= 4 and parts[2] in ("loop", "loop2"):
            other = "loop2" if parts[2] == "loop" else "loop"
            target = "/_redirect/%s/%s" % (other, "/".join(parts[3:]))
        else:
            return self.send_small(404, "<html><body>bad redirect</body></html>", head=head)
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]
        self.send_small(302, "<html><body>moved</body></html>",
                        extra={"Location": "http://%s%s" % (host, target)}, head=head)

    def serve_file(self, name, fault, n, head):
        self.file_name = name
        times = lambda f: f is not None and (f.get("times", -1) < 0 or n <= f.get("times", -1))
        busy = fault.get("busy")
        if busy and times(busy):
            status = int(busy.get("status", 503))
            extra = {"Retry-After": str(busy["retry_after"])} if "retry_after" in busy else {}
            self.record_status(name, status)
            return self.send_small(status, "<html><body><h1>%d Busy</h1><p>try later</p></body></html>"
                                   % status, extra=extra, head=head)
        err = fault.get("error")
        if err and times(err):
            status = int(err.get("status", 404))
            self.record_status(name, status)
            return self.send_small(status, "<!DOCTYPE html><html><head><title>Error %d</title></head>"
                                   "<body><h1>Error %d</h1><p>The page you asked for cannot be"
                                   " shown.</p></body></html>" % (status, status), head=head)

        served = name
        if "swap_to" in fault and n > int(fault.get("swap_after", 0)):
            served = fault["swap_to"]
        fpath = os.path.join(self.root, served)
        try:
            f = open(fpath, "rb")
        except OSError:
            self.record_status(name, 404)
            return self.send_small(404, "<html><body><h1>404 Not Found</h1></body></html>", head=head)
        with f:
            st = os.fstat(f.fileno())
            size = st.st_size
            etag = '"%x-%x"' % (size, st.st_mtime_ns)
            lastmod = email.utils.formatdate(st.st_mtime, usegmt=True)

            ranges_ok = fault.get("ranges", True)
            rng = self.headers.get("Range")
            first, last = 0, size - 1
            partial = False
            if rng and ranges_ok:
                ranged_n = self.count_ranged(name)
                off_after = fault.get("ranges_off_after")
                if off_after is None or ranged_n <= int(off_after):
                    parsed = parse_range(rng, size)
                    if parsed == "unsatisfiable":
                        self.record_status(name, 416)
                        return self.send_small(416, "", "text/plain",
                                               extra={"Content-Range": "bytes */%d" % size}, head=head)
                    if parsed is not None:
                        first, last = parsed
                        partial = True
                        if_range = self.headers.get("If-Range")
                        if if_range and if_range != etag and if_range != lastmod:
                            first, last, partial = 0, size - 1, False
            wrong = fault.get("wrong_range")
            shift = 0
            if partial and wrong is not None and (int(wrong) < 0 or self.ranged_count(name) <= int(wrong)):
                shift = 1 if last + 1 < size else -1
                if first + shift < 0:
                    shift = 0
            first_sent, last_sent = first + shift, last + shift
            length = last_sent - first_sent + 1 if size else 0

            self.send_response(206 if partial else 200)
            self.record_status(name, 206 if partial else 200)
            self.send_header("Content-Type", "application/octet-stream")
            if not fault.get("no_validators"):
                self.send_header("ETag", etag)
                self.send_header("Last-Modified", lastmod)
            self.send_header("Accept-Ranges", "bytes" if ranges_ok else "none")
            if partial:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first_sent, last_sent, size))
            no_length = fault.get("no_length") and not partial
            if not no_length:
                self.send_header("Content-Length", str(length))
            if fault.get("close") or no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if head:
                return
            self.send_body(f, first_sent, length, fault, n, times)

    def count_ranged(self, name):
        with LOCK:
            key = name + "\0ranged"
            STATE["counts"][key] = STATE["counts"].get(key, 0) + 1
            return STATE["counts"][key]

    def ranged_count(self, name):
        with LOCK:
            return STATE["counts"].get(name + "\0ranged", 0)

    def send_body(self, f, offset, length, fault, n, times):
        rate = fault.get("rate")
        by_conn = fault.get("rate_by_conn")
        if by_conn:
            rate = by_conn[getattr(self, "conn_index", {}).get(self.file_name, 0) % len(by_conn)]
        cut = None
        rst = False
        for kind in ("short", "drop"):
            rule = fault.get(kind)
            if rule and times(rule):
                cut = min(int(rule.get("after", 0)), length)
                rst = kind == "drop"
        trickle = fault.get("trickle")
        if trickle and not times(trickle):
            trickle = None
        plain = rate is None and cut is None and trickle is None
        if plain:
            # Fast path: the kernel copies the file.
            self.wfile.flush()
            self.connection.sendfile(f, offset, length)
            return
        f.seek(offset)
        sent = 0
        limit = length if cut is None else cut
        while sent < limit:
            chunk = 16384
            r = rate
            if trickle and sent >= int(trickle.get("after", 0)):
                r = float(trickle.get("rate", 1))
                chunk = max(1, int(r // 4) or 1)
            elif rate:
                chunk = max(1024, min(65536, int(rate // 20)))
            data = f.read(min(chunk, limit - sent))
            if not data:
                break
            if r:
                self.throttle(len(data), float(r))
            self.wfile.write(data)
            sent += len(data)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True
            if rst:
                # Linger 0 and a real close (no shutdown first): the peer sees a reset, not an end.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.wfile.close()
                self.rfile.close()
                self.connection.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-body are part of the tests


def parse_range(value, size):
    """One 'bytes=a-b' / 'bytes=a-' / 'bytes=-n' range -> (first, last), 'unsatisfiable' or None."""
    value = value.strip()
    if not value.startswith("bytes=") or "," in value:
        return None
    range_text = value[6:].strip()
    a, sep, b = range_text.partition("-")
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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--faults", help="JSON file with the faults to start with")
    args = ap.parse_args()
    faults = {}
    if args.faults:
        with open(args.faults) as fh:
            faults = json.load(fh)
    reset_state(faults)
    Handler.root = os.path.abspath(args.root)
    httpd = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d" % httpd.server_address[1], flush=True)
    try:
        httpd.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

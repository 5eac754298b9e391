#!/usr/bin/env python3
"""Loopback HTTP(S) server for the image fetcher's tests.

  /files/<name>             a file of --root; Content-Type from ?type=, else from the extension
      ?cut=<n>              send the full Content-Length, then close after n body bytes
      ?rate=<bytes/s>       trickle the body
      ?nolength=1           no Content-Length; the body ends when the connection closes
  /gen?bytes=<n>            a PNG signature followed by zeros, n bytes in all (same options)
  /redirect?to=<url>[&code=302]
  /status/<code>            that status with an HTML body
Every request is appended to --log as one JSON line {"method", "path", "headers"}; a body that
was not sent to the end adds {"event": "aborted", "path"}. --fixtures writes the test images
into --root first. Binds 127.0.0.1 port 0 and prints "PORT <n>" once listening.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

LOCK = threading.Lock()
TYPES = {".png": "image/png", ".gif": "image/gif", ".bmp": "image/bmp", ".jpg": "image/jpeg",
         ".txt": "text/plain", ".html": "text/html"}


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
    files = {
        "red_5x3.png": png(5, 3),
        "wide_40x2.png": png(40, 2),
        "green_7x4.bmp": bmp(7, 4),
        # 1 x 1 GIF
        "dot.gif": bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c"
                                 "00000000010001000002024401003b"),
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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle's algorithm and the
    # client's delayed ACK add up to 40 ms to every keep-alive request.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def log(self, entry):
        with LOCK, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def simple(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.log({"method": "GET", "path": self.path, "port": self.client_address[1],
                  "headers": dict(self.headers.items())})
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if path == "/redirect":
            return self.simple(int(q.get("code", "302")), b"", [("Location", q.get("to", "/"))])
        if path.startswith("/status/"):
            return self.simple(int(path[8:]), b"<html><body>status page</body></html>")
        if path == "/gen":
            n = int(q.get("bytes", "0"))
            body = (b"\x89PNG\r\n\x1a\n" + b"\0" * n)[:n]
            ctype = q.get("type", "image/png")
        elif path.startswith("/files/"):
            name = urllib.parse.unquote(path[7:])
            full = os.path.realpath(os.path.join(self.server.root, name))
            if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
                return self.simple(404, b"<html><body>404</body></html>")
            with open(full, "rb") as f:
                body = f.read()
            ctype = q.get("type", TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
        else:
            return self.simple(404, b"<html><body>404</body></html>")
        self.send_response(200)
        if ctype:
            self.send_header("Content-Type", ctype)
        nolength = "nolength" in q
        if nolength:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        cut = int(q["cut"]) if "cut" in q else None
        rate = int(q.get("rate", "0"))
        chunk = max(1, min(65536, rate // 20)) if rate else 65536
        sent = 0
        start = time.monotonic()
        try:
            while sent < len(body):
                n = min(chunk, len(body) - sent)
                if cut is not None:
                    n = min(n, cut - sent)
                    if n <= 0:
                        break
                self.wfile.write(body[sent:sent + n])
                self.wfile.flush()
                sent += n
                if rate:
                    ahead = sent / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.log({"event": "aborted", "path": self.path, "sent": sent})
            self.close_connection = True
            return
        if cut is not None or nolength:
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--fixtures", action="store_true")
    args = ap.parse_args()
    if args.fixtures:
        write_fixtures(args.root)
    srv = Server(("127.0.0.1", 0), Handler)
    srv.root = os.path.realpath(args.root)
    srv.log_path = args.log
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT %d" % srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

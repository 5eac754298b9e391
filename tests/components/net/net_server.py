#!/usr/bin/python3
"""Loopback servers for the network core's wine tests. One process, several listeners; each prints
"PORT <name> <n>" (n = 0 when it could not start, e.g. no IPv6 loopback).

HTTP paths (plain, TLS and IPv6 listeners alike):
  /data?n=N        N bytes (i*7+3 mod 251), Content-Length, kept alive
  /chunked?n=N     the same bytes in chunks of varying sizes
  /chunk-overflow  a chunk size that overflows 64 bits
  /close?n=N       no length; the body ends with a clean close
  /reset?n=N       no length; half the body, then a reset
  /drip?n=N        the answer one byte per send
  /flood           a header block over 64 KiB
  /long            Content-Length 5 and ten bytes
  /conflict        two different Content-Length fields
  /hang            reads the request, never answers
  /stats           "connections=<accepted on this listener> proxied=<requests the proxy carried>"
The proxy listener takes CONNECT host:port and absolute-form http requests.
"""
import argparse, socket, ssl, sys, threading, time

counts = {}
proxied = [0]
lock = threading.Lock()


def body(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


def read_head(sock, buf):
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def param(path, name, default):
    if "?" in path:
        for kv in path.split("?", 1)[1].split("&"):
            k, _, v = kv.partition("=")
            if k == name:
                return int(v)
    return default


def answer(sock, path, listener):
    route = path.split("?")[0]
    n = param(path, "n", 1000)
    if route == "/data":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + body(n))
        return True
    if route == "/chunked":
        data, out, i, size = body(n), [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"], 0, 1
        while i < n:
            piece = data[i:i + size]
            out.append(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
            i += len(piece)
            size = size * 3 + 1
        out.append(b"0\r\nTrailer: x\r\n\r\n")
        sock.sendall(b"".join(out))
        return True
    if route == "/chunk-overflow":
        sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\nabc\r\n")
        return False
    if route == "/close":
        sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body(n))
        return False
    if route == "/reset":
        sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body(n)[: n // 2])
        time.sleep(0.2)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        return False
    if route == "/drip":
        for b in b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + body(n):
            sock.sendall(bytes([b]))
            time.sleep(0.001)
        return True
    if route == "/flood":
        sock.sendall(b"HTTP/1.1 200 OK\r\n" + b"X-Filler: " + b"f" * 1000 + b"\r\n" * 1
                     + b"".join(b"X-F%d: %s\r\n" % (i, b"f" * 1000) for i in range(80)) + b"Content-Length: 0\r\n\r\n")
        return False
    if route == "/long":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0123456789")
        return False
    if route == "/conflict":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef")
        return False
    if route == "/hang":
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        return False
    if route == "/stats":
        with lock:
            text = b"connections=%d proxied=%d" % (counts.get(listener, 0), proxied[0])
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text)
        return True
    sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    return True


def serve_http(sock, listener):
    with lock:
        counts[listener] = counts.get(listener, 0) + 1
    buf = b""
    try:
        while True:
            head, buf = read_head(sock, buf)
            if head is None:
                return
            path = head.split("\r\n")[0].split(" ")[1]
            if not answer(sock, path, listener):
                return
    except (OSError, ssl.SSLError, IndexError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def pipe(a, b):
    try:
        while True:
            data = a.recv(262144)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve_proxy(sock, listener):
    try:
        head, rest = read_head(sock, b"")
        if head is None:
            return
        method, target = head.split("\r\n")[0].split(" ")[:2]
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            upstream = socket.create_connection((host.strip("[]"), int(port)))
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            hostport = target.split("/")[2]
            host, _, port = hostport.rpartition(":")
            upstream = socket.create_connection((host.strip("[]"), int(port or 80)))
            path = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
            lines = head.split("\r\n")
            lines[0] = "%s %s HTTP/1.1" % (method, path)
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + rest)
        with lock:
            proxied[0] += 1
        t = threading.Thread(target=pipe, args=(upstream, sock), daemon=True)
        t.start()
        pipe(sock, upstream)
        t.join()
    except (OSError, ValueError, IndexError):
        pass
    finally:
        sock.close()


def listen(name, family, address, handler, context=None):
    try:
        server = socket.socket(family, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((address, 0))
        server.listen(128)
    except OSError:
        print("PORT %s 0" % name, flush=True)
        return
    print("PORT %s %d" % (name, server.getsockname()[1]), flush=True)

    def loop():
        while True:
            conn, _ = server.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def run(c=conn):
                if context:
                    try:
                        c = context.wrap_socket(c, server_side=True)
                    except (OSError, ssl.SSLError):
                        c.close()
                        return
                handler(c, name)

            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", nargs=2, action="append", default=[], metavar=("NAME", "PEMKEY"))
    args = parser.parse_args()
    listen("http", socket.AF_INET, "127.0.0.1", serve_http)
    listen("ipv6", socket.AF_INET6, "::1", serve_http)
    listen("proxy", socket.AF_INET, "127.0.0.1", serve_proxy)
    for name, base in args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(base + ".pem", base + ".key")
        listen(name, socket.AF_INET, "127.0.0.1", serve_http, context)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()

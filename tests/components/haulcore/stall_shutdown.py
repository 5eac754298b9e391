#!/usr/bin/python3
"""The engine shuts down in time while its servers stall: one accepts and never answers (asked over
HTTP and over FTP), one sends a head and a few bytes and then nothing, and an FTP server that logs
in, opens the transfer and then sends no data. The host stops the engine after 3 s; the engine must end
every connection and return at once (WinINet under wine kept such a call for 25-105 s).

usage: stall_shutdown.py --host speed_host.exe --prefix WINEPREFIX
"""
import argparse
import os
import socket
import sys
import threading
import time

from harness import Host, cleanup, scratch

# Generous against a loaded machine; the fault it catches took 25 s and more.
SHUTDOWN_LIMIT_S = 5.0


class StallingServer:
    def __init__(self, head):
        self.head = head
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(c)  # never closed by us: the client must give up
            if self.head:
                try:
                    c.recv(65536)
                    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + b"x" * 1000)
                except OSError:
                    pass

    def stop(self):
        self.sock.close()
        for c in self.held:
            c.close()


class StalledFtp(StallingServer):
    """Answers every command up to RETR ("150"), then never sends a byte on the data connection."""

    def __init__(self):
        self.data = socket.socket()
        self.data.bind(("127.0.0.1", 0))
        self.data.listen(16)
        self.data_port = self.data.getsockname()[1]
        super().__init__(False)
        threading.Thread(target=self.hold_data, daemon=True).start()

    def hold_data(self):
        while True:
            try:
                c, _ = self.data.accept()
            except OSError:
                return
            self.held.append(c)

    def loop(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(c)
            threading.Thread(target=self.talk, args=(c,), daemon=True).start()

    def talk(self, c):
        p = self.data_port
        replies = {"USER": "331 password", "PASS": "230 in", "TYPE": "200 binary", "SIZE": "213 10000000",
                   "MDTM": "213 20200101000000", "REST": "350 from there", "RETR": "150 opening",
                   "PASV": "227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p >> 8, p & 255),
                   "EPSV": "229 Entering Extended Passive Mode (|||%d|)" % p}
        try:
            c.sendall(b"220 stalling ftp\r\n")
            for line in c.makefile("rb"):
                word = line.decode("latin-1").strip().split(" ")[0].upper()
                c.sendall((replies.get(word, "502 no") + "\r\n").encode())
        except OSError:
            pass

    def stop(self):
        self.data.close()
        super().stop()


def stop_in_time(host, adds, errors):
    proc = host.spawn(["run", "--timeout", "3", "--low-speed", "120", "--retries", "5"] + adds)
    stopped_at = None
    for line in proc.stdout:
        if line.strip() == "TIMEOUT":
            stopped_at = time.monotonic()
    proc.wait(timeout=180)
    ended = time.monotonic()
    if stopped_at is None:
        errors.append("the host never reached its time-out (rc %s)" % proc.returncode)
    elif ended - stopped_at > SHUTDOWN_LIMIT_S:
        errors.append("shutdown took %.1f s with stalled servers" % (ended - stopped_at))
    else:
        print("shutdown took %.2f s" % (ended - stopped_at))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    args = ap.parse_args()
    work = scratch("stall")
    silent, stalled, ftp = StallingServer(False), StallingServer(True), StalledFtp()
    errors = []
    try:
        dl = os.path.join(work, "dl")
        os.makedirs(dl)
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        folder = "Z:" + dl.replace("/", "\\") + "\\"
        adds = []
        for i, server in enumerate([silent, silent, stalled, stalled]):
            adds += ["add", "http://127.0.0.1:%d/f%d.bin" % (server.port, i), folder, "f%d.bin" % i]
        adds += ["add", "ftp://127.0.0.1:%d/f4.bin" % silent.port, folder, "f4.bin"]
        stop_in_time(host, adds, errors)
        # A transfer under way that gets no data (a blocked WinINet read held shut-down for 45 s).
        alone = Host(args.host, args.prefix, os.path.join(work, "store2"))  # no earlier tasks come back
        stop_in_time(alone, ["add", "ftp://127.0.0.1:%d/f5.bin" % ftp.port, folder, "f5.bin"], errors)
    finally:
        silent.stop()
        stalled.stop()
        ftp.stop()
        cleanup(work)
    for e in errors:
        print("FAIL:", e)
    print("ok" if not errors else "%d failures" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

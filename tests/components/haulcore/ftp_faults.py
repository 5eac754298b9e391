#!/usr/bin/python3
"""FTP faults the engine must not turn into a wrong file or a stray command:
1. a path that decodes to CR or LF ("a.bin%0d%0aDELE%20x") fails before any connection is made;
2. a server that answers REST with anything but 350 sends the file from byte 0, so the retry of a
   broken transfer starts again from 0 instead of counting those bytes as the rest.

usage: ftp_faults.py --host speed_host.exe --prefix WINEPREFIX
"""
import argparse
import os
import socket
import sys
import threading

from harness import COMPLETED, FAILED, MIB, Host, Server, cleanup, make_file, scratch, sha256_file



class CountingListener:
    """Accepts and counts connections; says nothing."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    args = ap.parse_args()
    work = scratch("ftpfaults")
    errors = []
    ftp = None
    try:
        srv = os.path.join(work, "srv")
        dl = os.path.join(work, "dl")
        os.makedirs(srv)
        os.makedirs(dl)
        digest = make_file(os.path.join(srv, "norest.bin"), 4 * MIB, 77)
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        folder = "Z:" + dl.replace("/", "\\") + "\\"

        # 1. The injected command never leaves: not even a connection is made.
        listener = CountingListener()
        rc, tasks, out = host.tasks(["--retries", "1", "add", "ftp://127.0.0.1:%d/a.bin%%0d%%0aDELE%%20x" %
                                     listener.port, folder, "crlf.bin"], timeout=120)
        if not tasks or tasks[0]["state"] != FAILED:
            errors.append("CR/LF path: %s\n%s" % (tasks, out))
        named = lambda ts: next((t for t in ts if t["path"].endswith("norest.bin")), None)
        if listener.count:
            errors.append("CR/LF path: %d connections to the server" % listener.count)

        # 2. The first transfer breaks off after 1 MiB; the retry asks for the rest with REST,
        # which the server does not confirm.
        ftp = Server(srv, {"norest.bin": {"ftp_cut": {"times": 1, "after": MIB}}, "_ftp": {"rest": False}},
                     ftp=True)
        url = "ftp://127.0.0.1:%d/norest.bin" % ftp.ftp_port
        rc, tasks, out = host.tasks(["--retries", "3", "add", url, folder, "norest.bin"], timeout=180)
        asked = ftp.ftp_commands()
        ftp.stop()
        ftp = None
        if "REST 1048576" not in asked:
            errors.append("the retry did not ask for the rest (server saw: %r)" % asked)
        t = named(tasks)
        final = os.path.join(dl, "norest.bin")
        if not t or t["state"] != COMPLETED or not os.path.exists(final):
            errors.append("second session: %s\n%s" % (t, out))
        elif sha256_file(final) != digest:
            errors.append("resumed over a REST the server did not confirm: wrong bytes")
    finally:
        if ftp:
            ftp.stop()
        cleanup(work)
    for e in errors:
        print("FAIL:", e)
    print("ok" if not errors else "%d failures" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

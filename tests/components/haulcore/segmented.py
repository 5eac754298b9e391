#!/usr/bin/python3
"""Segmented transfers against a server that limits each connection's rate: a big file is fetched
over several connections at once (counted at the server) and ends with the right bytes; a small
file uses one connection; the connection setting caps the count.

usage: segmented.py --host speed_host.exe --prefix WINEPREFIX
"""
import argparse
import os
import sys

from harness import COMPLETED, MIB, Host, Server, cleanup, make_file, scratch, sha256_file


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    args = ap.parse_args()
    work = scratch("segmented")
    errors = []
    server = None
    try:
        srv = os.path.join(work, "srv")
        dl = os.path.join(work, "dl")
        os.makedirs(srv)
        os.makedirs(dl)
        rate = 1 * MIB
        files = {"big.bin": 24 * MIB, "capped.bin": 12 * MIB, "small.bin": 300 * 1024}
        digests = {n: make_file(os.path.join(srv, n), size, i) for i, (n, size) in enumerate(files.items())}
        faults = {n: {"rate": rate} for n in files}
        # Every other connection is slow: the fast ones finish early and take over half of what a
        # slow one has left, asking on the connection they already have.
        faults["big.bin"] = {"rate_by_conn": [rate // 4, 2 * rate]}
        server = Server(srv, faults)
        folder = "Z:" + dl.replace("/", "\\") + "\\"

        # Default setting (8 connections): the big and the small file.
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        rc, tasks, out = host.tasks(["add", server.url("big.bin"), folder, "big.bin",
                                     "add", server.url("small.bin"), folder, "small.bin"], timeout=120)
        # Then with the setting at 3.
        host3 = Host(args.host, args.prefix, os.path.join(work, "store3"))
        rc3, tasks3, out3 = host3.tasks(["--connections", "3", "add", server.url("capped.bin"), folder,
                                         "capped.bin"], timeout=120)
        for t in tasks + tasks3:
            name = os.path.basename(t["path"].replace("\\", "/"))
            if t["state"] != COMPLETED:
                errors.append("%s: state %d\n%s%s" % (name, t["state"], out, out3))
            elif sha256_file(os.path.join(dl, name)) != digests[name]:
                errors.append("%s: wrong bytes" % name)
        if len(tasks) + len(tasks3) != 3:
            errors.append("tasks: %s\n%s%s" % (tasks + tasks3, out, out3))
        stats = server.stats()["files"]
        big, small, capped = stats.get("big.bin", {}), stats.get("small.bin", {}), stats.get("capped.bin", {})
        print("big: %s connections, %s at once, %s requests" % (big.get("connections"), big.get("max_active"),
                                                                big.get("requests")))
        print("capped: %s at once; small: %s at once" % (capped.get("max_active"), small.get("max_active")))
        if big.get("max_active", 0) < 6:
            errors.append("big file: at most %s connections at once, want 6 or more" % big.get("max_active"))
        if big.get("max_active", 0) > 8:
            errors.append("big file: %s connections at once, the default is 8" % big.get("max_active"))
        if capped.get("max_active", 0) != 3:
            errors.append("capped: %s connections at once with the setting at 3" % capped.get("max_active"))
        if small.get("max_active", 0) != 1 or small.get("requests", 0) != 1:
            errors.append("small file: %s" % small)
        # Keep-alive: a connection that finished its range asks for the next one on the same socket.
        if big.get("requests", 0) <= big.get("connections", 0):
            errors.append("big file: %s requests over %s connections, none reused" %
                          (big.get("requests"), big.get("connections")))
    finally:
        if server:
            server.stop()
        cleanup(work)
    for e in errors:
        print("FAIL", e)
    print("segmented: %d problems" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

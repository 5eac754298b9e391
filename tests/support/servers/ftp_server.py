#!/usr/bin/python3
"""Loopback FTP server for network tests (pyftpdlib from Debian: run with /usr/bin/python3).

Serves --root read-only to anonymous and to --user/--password (when given). Binds 127.0.0.1
port 0 unless --port is given and prints "PORT <n>" once listening.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    args = ap.parse_args()
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
    auth = DummyAuthorizer()
    auth.add_anonymous(args.root, perm="elr")
    if args.user:
        auth.add_user(args.user, args.password, args.root, perm="elr")
    handler = FTPHandler
    handler.authorizer = auth
    handler.banner = "test ftp"
    srv = ThreadedFTPServer(("127.0.0.1", args.port), handler)
    print("PORT %d" % srv.socket.getsockname()[1], flush=True)
    srv.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())

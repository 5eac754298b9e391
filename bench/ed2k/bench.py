#!/usr/bin/python3
"""eD2k download speed of the engine beside the same file over HTTP, in one run on this machine.

One file (--size-mib, 256 by default) shared by one amule daemon on loopback (its own config
folder, no servers, no Kad). The engine (through the engine test host under wine, --host) fetches
it as an eD2k link naming the daemon; then the same file comes over HTTP from the project's test
server, once through the engine and once with curl. Printed: each transfer's time (the engine's as
its host times it from the task's start), MiB/s, the whole process time, and CPU seconds per GiB
(user + system of the process and its children, the engine's including wine's start; the daemon's
and the server's own CPU are not counted). Every download is checked against the shared file. The
daemon serves one client at about 300 KiB/s (its fixed per-client buffers), so the eD2k figure is
the daemon's. Not a test: nothing here passes or fails.

usage: bench.py --host speed_host.exe --prefix WINEPREFIX [--size-mib 256]
"""
import argparse
import hashlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "components", "haulcore"))

from ed2k_amuled import Amuled, alcc_link  # noqa: E402
from harness import COMPLETED, Host, Server, parse_tasks, sha256_file, win_path  # noqa: E402

MIB = 1 << 20


def write_random(path, size):
    h = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 8 * MIB))
            h.update(chunk)
            f.write(chunk)
            left -= len(chunk)
    return h.hexdigest()


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_engine(args, url, dl, store, timeout):
    host = Host(args.host, args.prefix, store)
    c0, t0 = cpu_of_children(), time.monotonic()
    r = subprocess.run(host.cmd(["run", "--timeout", str(timeout), "add", url, win_path(dl) + "\\", "bench.bin"]),
                       env=host.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wall, cpu = time.monotonic() - t0, cpu_of_children() - c0
    tasks = parse_tasks(r.stdout)
    if r.returncode != 0 or len(tasks) != 1 or tasks[0]["state"] != COMPLETED:
        raise RuntimeError("engine did not complete: %s" % r.stdout[-1000:])
    inner = next((int(l.split()[1]) / 1000.0 for l in r.stdout.splitlines() if l.startswith("ELAPSED ")), wall)
    return inner, wall, cpu


def run_curl(url, dl):
    c0, t0 = cpu_of_children(), time.monotonic()
    subprocess.run(["/usr/bin/curl", "-sS", "-o", os.path.join(dl, "bench.bin"), url], check=True)
    wall, cpu = time.monotonic() - t0, cpu_of_children() - c0
    return wall, wall, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--size-mib", type=int, default=256)
    args = ap.parse_args()
    size = args.size_mib * MIB
    work = tempfile.mkdtemp(prefix="ed2k-bench-")
    daemon = server = None
    try:
        shared = os.path.join(work, "shared")
        os.makedirs(shared)
        path = os.path.join(shared, "bench.bin")
        digest = write_random(path, size)
        link = alcc_link(path)
        daemon = Amuled(os.path.join(work, "daemon"), shared)
        if not daemon.wait_serving([link.split("|")[4]], limit=600):
            raise RuntimeError("the daemon did not come up serving the file")
        server = Server(shared)
        ed2k_url = link + "|sources,127.0.0.1:%d|/" % daemon.port
        rows = []
        for tool, url in (("engine eD2k", ed2k_url), ("engine HTTP", server.url("bench.bin")),
                          ("curl HTTP", server.url("bench.bin"))):
            dl = os.path.join(work, "dl-" + tool.replace(" ", "-"))
            os.makedirs(dl)
            if tool.startswith("engine"):
                dt, wall, cpu = run_engine(args, url, dl, os.path.join(dl + "-store"),
                                           timeout=max(600, args.size_mib * 8))
            else:
                dt, wall, cpu = run_curl(url, dl)
            if sha256_file(os.path.join(dl, "bench.bin")) != digest:
                raise RuntimeError("%s downloaded wrong bytes" % tool)
            rows.append((tool, dt, wall, cpu))
            print("%-12s %8.2f s (process %8.2f s)  %7.2f MiB/s  cpu %6.2f s" % (tool, dt, wall, size / MIB / dt, cpu),
                  flush=True)
            shutil.rmtree(dl)
        print("\n%d MiB on loopback: one amule daemon (eD2k) and the test server (HTTP), one run" % args.size_mib)
        print("| client | transfer s | MiB/s | process s | CPU s per GiB |")
        print("|---|---|---|---|---|")
        for tool, dt, wall, cpu in rows:
            print("| %s | %.2f | %.2f | %.2f | %.2f |" % (tool, dt, size / MIB / dt, wall, cpu * 1024 / args.size_mib))
    finally:
        if daemon:
            daemon.stop()
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

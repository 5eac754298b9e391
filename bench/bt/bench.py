#!/usr/bin/python3
"""BitTorrent download speed of the engine beside aria2c, in one run on this machine.

One torrent of 256 MiB (two files, 1 MiB pieces) seeded by two libtorrent peers on loopback
addresses of their own, found through opentracker. The engine (through the engine test host under
wine, --host) and aria2c as a leecher download it in turns, --runs times each; the script prints
each one's median transfer time (the engine's as its host times it from the task's start; aria2c's
whole run), MiB/s, the whole process time, and CPU seconds per GiB (user + system of the process and
its children, the engine's including wine's start; wine's server process is shared and not
counted). Every download's bytes are checked
against the seeded files. Not a test: nothing here passes or fails.

usage: bench.py --host speed_host.exe --prefix WINEPREFIX [--runs 3] [--size-mib 256]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "components", "haulcore"))

import libtorrent as lt  # noqa: E402

from bt_engine import PEER, PY, TRACKER_IP, Rig, free_port  # noqa: E402
from harness import COMPLETED, Host, parse_tasks, sha256_file, win_path  # noqa: E402

MIB = 1 << 20


def make_torrent(work, size, tracker):
    content = os.path.join(work, "seed", "content")
    os.makedirs(content)
    files = [("first.bin", size // 3 + 12345), ("second.bin", size - size // 3 - 12345)]
    for name, n in files:
        with open(os.path.join(content, name), "wb") as f:
            left = n
            while left:
                k = min(left, 8 * MIB)
                f.write(os.urandom(k))
                left -= k
    fs = lt.file_storage()
    lt.add_files(fs, content)
    t = lt.create_torrent(fs, MIB, flags=lt.create_torrent.v1_only)
    t.add_tracker(tracker)
    lt.set_piece_hashes(t, os.path.join(work, "seed"))
    path = os.path.join(work, "bench.torrent")
    with open(path, "wb") as f:
        f.write(lt.bencode(t.generate()))
    return path, {name: sha256_file(os.path.join(content, name)) for name, _ in files}


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_engine(args, torrent, dl, store):
    host = Host(args.host, args.prefix, store)
    c0, t0 = cpu_of_children(), time.monotonic()
    r = subprocess.run(host.cmd(["run", "--timeout", "600", "add", win_path(torrent), win_path(dl) + "\\",
                                 "content"]), env=host.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True)
    wall, cpu = time.monotonic() - t0, cpu_of_children() - c0
    tasks = parse_tasks(r.stdout)
    if r.returncode != 0 or len(tasks) != 1 or tasks[0]["state"] != COMPLETED:
        raise RuntimeError("engine did not complete: %s" % r.stdout[-1000:])
    inner = next((int(l.split()[1]) / 1000.0 for l in r.stdout.splitlines() if l.startswith("ELAPSED ")), wall)
    return wall, inner, cpu


def run_aria2(torrent, dl, ip):
    c0, t0 = cpu_of_children(), time.monotonic()
    r = subprocess.run(["/usr/bin/aria2c", "--dir=" + dl, "--seed-time=0", "--interface=" + ip,
                        "--listen-port=%d" % free_port(ip), "--enable-dht=false", "--enable-dht6=false",
                        "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--disable-ipv6=true",
                        "--console-log-level=error", "--summary-interval=0", "--file-allocation=none",
                        "--bt-stop-timeout=0", torrent], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    wall, cpu = time.monotonic() - t0, cpu_of_children() - c0
    if r.returncode != 0:
        raise RuntimeError("aria2c failed: %s" % r.stdout[-1000:])
    return wall, wall, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=256)
    args = ap.parse_args()
    size = args.size_mib * MIB
    work = tempfile.mkdtemp(prefix="bt-bench-")
    rig = Rig(args, work)
    try:
        rig.tracker_port = free_port(TRACKER_IP)
        torrent, digests = make_torrent(work, size, "http://%s:%d/announce" % (TRACKER_IP, rig.tracker_port))

        class Info:
            keys = [str(lt.torrent_info(torrent).info_hashes().v1)]

        rig.tracker([Info])
        for ip in ("127.0.0.2", "127.0.0.3"):
            rig.start([PY, PEER, "seed", os.path.join(work, "seed"), torrent, ip, str(free_port(ip))],
                      ready="ready")
        results = {"engine": [], "aria2c": []}
        for run in range(args.runs):
            for tool in ("engine", "aria2c"):
                dl = os.path.join(work, "dl-%s-%d" % (tool, run))
                os.makedirs(dl)
                if tool == "engine":
                    wall, dt, cpu = run_engine(args, torrent, dl, os.path.join(work, "store-%d" % run))
                else:
                    wall, dt, cpu = run_aria2(torrent, dl, "127.0.0.5")
                for name, digest in digests.items():
                    if sha256_file(os.path.join(dl, "content", name)) != digest:
                        raise RuntimeError("%s downloaded wrong bytes for %s" % (tool, name))
                results[tool].append((dt, cpu, wall))
                print("run %d %-7s %6.2f s (process %6.2f s)  %7.1f MiB/s  cpu %5.2f s"
                      % (run + 1, tool, dt, wall, size / MIB / dt, cpu), flush=True)
                shutil.rmtree(dl)
        print("\n%d MiB from two libtorrent seeders on loopback, median of %d runs" % (args.size_mib, args.runs))
        print("(engine: the transfer as its host times it; process: with wine's start and the host's end)")
        print("| client | transfer s | MiB/s | process s | CPU s per GiB |")
        print("|---|---|---|---|---|")
        for tool, rows in results.items():
            dt = statistics.median(r[0] for r in rows)
            cpu = statistics.median(r[1] for r in rows)
            wall = statistics.median(r[2] for r in rows)
            print("| %s | %.2f | %.1f | %.2f | %.2f |" % (tool, dt, size / MIB / dt, wall, cpu * 1024 / args.size_mib))
    finally:
        rig.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

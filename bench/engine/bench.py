#!/usr/bin/python3
"""Download speed of the engine beside curl and aria2c, from a loopback server on this machine.

Two cases: a 1 GiB file unthrottled, and a 64 MiB file with the server limiting each connection to
2 MiB/s (so only several connections go fast). Every tool downloads each case --runs times, the
tools taking turns within a run; the script prints each tool's median time and throughput and the
ratio engine/peer. Beside them it measures the machine's limits: loopback (curl into /dev/null)
and the disk (writing 1 GiB with a flush at the end).

The engine runs through the engine test host under wine (--host, default: the Windows build's
engine_host.exe); without it the peers are still measured. Not a test: nothing here passes or fails.
"""
import argparse
import hashlib
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SERVER = os.path.join(ROOT, "tests", "support", "servers", "test_server.py")
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")
MIB = 1 << 20


def make_file(path, size):
    # Incompressible, reproducible content: SHA-256 counter blocks expanded by repetition would be
    # compressible; random bytes from the OS are not and cost ~1 s per GiB.
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 * MIB)
            f.write(os.urandom(n))
            left -= n


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(8 * MIB)
            if not b:
                return h.hexdigest()
            h.update(b)


def start_server(root, faults):
    fpath = os.path.join(root, "..", "faults.json")
    with open(fpath, "w") as f:
        json.dump(faults, f)
    p = subprocess.Popen(["/usr/bin/python3", SERVER, "--root", root, "--faults", fpath, "--http"],
                         stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()  # PORT http <n>
    return p, int(line.split()[2])


def timed(cmd, env=None):
    """Wall time of a command, and the time the engine host reports for the transfer itself."""
    t0 = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    dt = time.monotonic() - t0
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (cmd[0], r.returncode, r.stdout[-500:], r.stderr[-500:]))
    inner = None
    for line in (r.stdout or "").splitlines():
        if line.startswith("ELAPSED "):
            inner = int(line.split()[1]) / 1000.0
    return dt, inner


def tools(host, prefix):
    out = {
        "curl": lambda url, dst: ["curl", "-s", "-f", "-o", dst, url],
        "aria2c": lambda url, dst: ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                                    "--file-allocation=none", "-d", os.path.dirname(dst),
                                    "-o", os.path.basename(dst), url],
        "aria2c-x16": lambda url, dst: ["aria2c", "-q", "-x16", "-s16", "-k1M", "--allow-overwrite=true",
                                        "--auto-file-renaming=false", "--file-allocation=none",
                                        "-d", os.path.dirname(dst), "-o", os.path.basename(dst), url],
    }
    if host:
        # The engine's test host loads Haulcore.dll, downloads one URL into a folder and waits.
        out["engine"] = lambda url, dst: [WINE_RUN, "--prefix=" + prefix, host, "download", url,
                                          "Z:" + os.path.dirname(dst).replace("/", "\\") + "\\",
                                          os.path.basename(dst)]
    return out


def machine_limits(work, url_big, size):
    loop, _ = timed(["curl", "-s", "-f", "-o", "/dev/null", url_big])
    dst = os.path.join(work, "dd.bin")
    disk, _ = timed(["dd", "if=/dev/zero", "of=" + dst, "bs=8M", "count=%d" % (size // (8 * MIB)),
                  "conv=fdatasync", "status=none"])
    os.remove(dst)
    return size / MIB / loop, size / MIB / disk


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small-mib", type=int, default=64)
    ap.add_argument("--rate", type=int, default=2 * MIB, help="bytes/s per connection, throttled case")
    ap.add_argument("--host", default=os.path.join(ROOT, "build", "win", "bin", "speed_host.exe"))
    ap.add_argument("--prefix", default=os.environ.get("PD_WINEPREFIX",
                                                       os.path.expanduser("~/.cache/pelidrop/wineprefix")))
    ap.add_argument("--work", default=None, help="folder for the files (default: a temporary one)")
    args = ap.parse_args()

    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    store = tempfile.mkdtemp(prefix="engine-bench-store-")
    env["HAULCORE_DATA_DIR"] = "Z:" + store.replace("/", "\\")
    host = args.host if os.path.exists(args.host) else None
    if not host:
        print("note: no engine host at %s; measuring the peers only" % args.host)
    work = tempfile.mkdtemp(prefix="engine-bench-", dir=args.work)
    root = os.path.join(work, "srv")
    out = os.path.join(work, "out")
    os.makedirs(root)
    os.makedirs(out)
    server = None
    try:
        big, small = "big.bin", "small.bin"
        make_file(os.path.join(root, big), args.big_mib * MIB)
        make_file(os.path.join(root, small), args.small_mib * MIB)
        digests = {big: sha256(os.path.join(root, big)), small: sha256(os.path.join(root, small))}
        server, port = start_server(root, {small: {"rate": args.rate}})
        base = "http://127.0.0.1:%d/files/" % port

        loop, disk = machine_limits(work, base + big, args.big_mib * MIB)
        cases = [("%d MiB unthrottled" % args.big_mib, big, args.big_mib),
                 ("%d MiB at %.1f MiB/s per connection" % (args.small_mib, args.rate / MIB), small,
                  args.small_mib)]
        all_tools = tools(host, args.prefix)
        results = {}
        for run in range(args.runs):
            for case, name, mib in cases:
                order = list(all_tools)
                if run % 2:
                    order.reverse()  # alternate who goes first (page cache, CPU boost)
                for tool in order:
                    if tool == "curl" and name == small and run > 0:
                        continue  # one connection at the server's limit: one run says it all
                    dst = os.path.join(out, "%s-%s" % (tool, name))
                    dt, inner = timed(all_tools[tool](base + name, dst), env)
                    got = sha256(dst)
                    os.remove(dst)
                    if got != digests[name]:
                        raise RuntimeError("%s downloaded wrong bytes for %s" % (tool, name))
                    results.setdefault(case, {}).setdefault(tool, []).append(mib / dt)
                    note = ""
                    if inner:
                        # Without wine's process start: from the start call to completion.
                        results[case].setdefault(tool + " (transfer)", []).append(mib / inner)
                        note = "  (transfer alone %.1f MiB/s)" % (mib / inner)
                    print("run %d  %-34s %-10s %8.1f MiB/s%s" % (run + 1, case, tool, mib / dt, note), flush=True)

        print()
        print("machine: loopback (curl to /dev/null) %.0f MiB/s, disk (%d MiB write + flush) %.0f MiB/s"
              % (loop, args.big_mib, disk))
        for case, _, _ in cases:
            print("\n%s (median MiB/s of %d runs)" % (case, args.runs))
            med = {t: statistics.median(v) for t, v in results[case].items()}
            for t, v in med.items():
                line = "  %-10s %8.1f" % (t, v)
                if "engine" in med and not t.startswith("engine"):
                    line += "   engine/%s = %.2f" % (t, med["engine"] / v)
                print(line)
        print("\nthrottled ceiling for 8 connections: %.1f MiB/s" % (8 * args.rate / MIB))
    finally:
        if server:
            server.send_signal(signal.SIGTERM)
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(store, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Kills the engine's host process at random moments while several downloads run (segmented ones
and one from a server without Range), restarting it each time. After every kill the store must
read back, every byte it counts must be in the partial file and equal the served byte, and no file
may stand under its final name unless it is complete. Then kills at moments found by watching the
files: when the partial file of the server without Range is cut back to start over, and when a file
gets its final name (it must complete under that name, never be fetched again). At the end every
file's SHA-256 must equal the served file's. The kill moments come from --seed, so a failure can be
replayed.

usage: kill_test.py --host speed_host.exe --prefix WINEPREFIX [--seed N] [--kills N]
"""
import argparse
import os
import random
import re
import signal
import sys
import time

from harness import (COMPLETED, FINISHING, MIB, Host, Server, check_recorded_bytes, cleanup, make_file,
                     scratch, sha256_file)

FILES = {
    # name: (size, faults)
    # Rates keep the transfers going through most of the kill rounds.
    "seg-a.bin": (40 * MIB, {"rate": 256 * 1024}),
    "seg-b.bin": (24 * MIB, {"rate": 192 * 1024}),
    "plain.bin": (12 * MIB, {"rate": 512 * 1024, "ranges": False}),
    "small.bin": (600 * 1024, {"rate": 48 * 1024}),
}


def kill_when(proc, seen, limit):
    """Kills the host the moment seen() holds (polled every few milliseconds), or after `limit`
    seconds; whether seen() held while it ran."""
    t0 = time.monotonic()
    hit = False
    while proc.poll() is None and time.monotonic() - t0 < limit:
        if seen():
            hit = True
            break
        time.sleep(0.002)
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGKILL)
    proc.wait()
    return hit


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--seed", type=int, default=int(os.environ.get("KILL_SEED", "20261216")))
    ap.add_argument("--kills", type=int, default=12)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    print("seed %d" % args.seed, flush=True)
    work = scratch("kill")
    errors = []
    server = None
    try:
        srv = os.path.join(work, "srv")
        dl = os.path.join(work, "dl")
        os.makedirs(srv)
        os.makedirs(dl)
        digests = {}
        for i, (name, (size, _)) in enumerate(FILES.items()):
            digests[name] = make_file(os.path.join(srv, name), size, 7000 + i)
        server = Server(srv, {n: f for n, (_, f) in FILES.items()})
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        folder = "Z:" + dl.replace("/", "\\") + "\\"
        adds = []
        for name in FILES:
            adds += ["add", server.url(name), folder, name]

        def check(after):
            status, recs = host.records()
            # The engine loads the previous generation when the current one is missing (a kill
            # between its two renames); either must read back.
            if status not in ("ok", "ok-backup", "none") or (after > 0 and status == "none"):
                errors.append("after kill %d: store %s" % (after, status))
                return
            for rec in recs:
                if rec["temp"]:
                    served = rec["temp"][:-len(".hcpart")] if rec["temp"].endswith(".hcpart") else None
                    if rec["state"] == FINISHING and not os.path.exists(os.path.join(dl, rec["temp"])):
                        continue  # renamed; the file under its final name is checked below
                    if served in FILES:
                        why = check_recorded_bytes(os.path.join(dl, rec["temp"]), os.path.join(srv, served),
                                                   rec["done"])
                        if why:
                            errors.append("after kill %d: %s: %s" % (after, rec["temp"], why))
            for name in os.listdir(dl):
                if name.endswith(".hcpart"):
                    continue
                served = re.sub(r" \(\d+\)(\.[^.]*)$", r"\1", name)
                if served not in FILES:
                    errors.append("after kill %d: unexpected file %s" % (after, name))
                elif sha256_file(os.path.join(dl, name)) != digests[served]:
                    errors.append("after kill %d: %s stands under its final name incomplete" % (after, name))
                elif served != name:
                    errors.append("after kill %d: %s fetched again after a kill at its rename" % (after, name))

        for k in range(args.kills):
            # The first start adds the tasks; later ones find them in the store and resume them.
            proc = host.spawn(["run", "--timeout", "120"] + (adds if k == 0 else []))
            # Wine needs about a second to start; kill anywhere from just before the engine loads
            # to well into the transfers.
            delay = rng.uniform(0.8, 3.5)
            if k == 0:
                # The tasks must be in the store before the first kill, or there is nothing to resume.
                t0 = time.monotonic()
                while not os.path.exists(os.path.join(host.store, "tasks.dat")) and time.monotonic() - t0 < 60:
                    time.sleep(0.05)
                time.sleep(0.3)
            time.sleep(delay)
            finished = proc.poll() is not None
            if not finished:
                os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            print("kill %d at %.2f s%s" % (k + 1, delay, " (had finished)" if finished else ""), flush=True)
            check(k + 1)
            if errors:
                break
        if not errors:
            # Kill points found by watching the files: the moment the partial file of the server
            # without Range is cut back to start over (the store must have forgotten its bytes first).
            part = os.path.join(dl, "plain.bin.hcpart")

            def part_size():
                return os.path.getsize(part) if os.path.exists(part) else -1

            def counted_plain():
                return any(r["temp"] == "plain.bin.hcpart" and r["done"] for r in host.records()[1])

            for _ in range(3):
                if counted_plain():
                    break
                # Long enough for a write, its flush and a store save.
                kill_when(host.spawn(["run", "--timeout", "120"]), lambda: False, 8)
            before = part_size()
            if before > 0 and counted_plain():
                hit = kill_when(host.spawn(["run", "--timeout", "120"]), lambda: 0 <= part_size() < before, 60)
                print("kill at the cut of plain.bin from %d bytes%s" % (before, "" if hit else ": not seen"),
                      flush=True)
                if not hit:
                    errors.append("plain.bin.hcpart was never started over")
                check(args.kills + 1)
            else:
                print("note: no counted bytes of plain.bin to cut", flush=True)
        if not errors:
            # ... and the moment a file gets its final name: the store must already know the name
            # and that it is being renamed, or the next start fetches it again as "name (1).ext".
            for _ in range(6):
                finals = {n for n in os.listdir(dl) if not n.endswith(".hcpart")}
                if len(finals) == len(FILES):
                    print("note: every file had its final name before the rename round", flush=True)
                    break
                renamed = lambda: any(not n.endswith(".hcpart") and n not in finals for n in os.listdir(dl))
                if kill_when(host.spawn(["run", "--timeout", "120"]), renamed, 60):
                    print("kill at a rename", flush=True)
                    check(args.kills + 2)
                    break
        if not errors:
            rc, tasks, out = host.tasks(["--start-all"], timeout=240)
            completed = set()
            for t in tasks:
                name = os.path.basename(t["path"].replace("\\", "/"))
                served = re.sub(r" \(\d+\)(\.[^.]*)$", r"\1", name)
                if t["state"] != COMPLETED or served != name:
                    errors.append("task not completed at the end: %s\n%s" % (t, out))
                elif sha256_file(os.path.join(dl, name)) != digests[served]:
                    errors.append("%s: wrong bytes at the end" % name)
                else:
                    completed.add(served)
            if completed != set(FILES):
                errors.append("not completed: %s" % sorted(set(FILES) - completed))
            leftovers = [n for n in os.listdir(dl) if n.endswith(".hcpart")]
            if leftovers:
                errors.append("left behind: %s" % leftovers)
    finally:
        if server:
            server.stop()
        cleanup(work)
    for e in errors:
        print("FAIL", e)
    print("kill test (seed %d): %d problems" % (args.seed, len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

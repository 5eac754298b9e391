#!/usr/bin/python3
"""The real Haulcore.dll under wine downloads eD2k links from Debian's amule daemon sharing on
loopback (links and part hashes from the daemon's own link tool). Whole files of 5 bytes, 1 MiB,
exactly one part and several parts, the last from three daemons at once; a link whose hash the peer
does not serve and a link whose only source does not answer both fail; a kill of the host once a
part is verified, and a restart that keeps the verified part (the daemons' own upload counts show
it is not sent again); a shutdown while one task takes data and another waits on a silent peer ends
at once. Files are compared by SHA-256 with the shared ones.

usage: ed2k_wine_test.py --host speed_host.exe --prefix WINEPREFIX
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import time

from ed2k_amuled import PART, Amuled, alcc_link, free_port
from harness import (COMPLETED, FAILED, MIB, Host, check_recorded_bytes, cleanup, make_file, parse_tasks, scratch,
                     sha256_file, win_path)

# The daemon serves one client at about 300 KiB/s (its fixed per-client buffers), so the files are
# spread over several daemons that serve at once. name: (size, daemons sharing it)
FILES = {"five.bin": (5, [3]), "one-mb.bin": (MIB, [3]), "one-part.bin": (PART, [3]),
         "multi.bin": (30_000_000, [0, 1, 2])}
# Two parts, the second small: it is verified while the first is under way.
KILL = ("kill.bin", PART + MIB, [0, 1])
# Under way when the engine shuts down.
STOP = ("stop.bin", 4 * MIB, [2])
# Generous against a loaded machine; a run that waited for its peers would take far longer.
SHUTDOWN_LIMIT_S = 5.0
DAEMONS = 4


def with_sources(link, *ports):
    return link + "|sources," + ",".join("127.0.0.1:%d" % p for p in ports) + "|/"


def uploaded(daemon, tries=3):
    """Bytes the daemon sent this session, from its statistics (rounded as it prints them); None
    when no try gave them. A busy daemon sometimes drops the control connection or answers without
    the figures, so the call is repeated."""
    for i in range(tries):
        if i:
            time.sleep(1)
        try:
            out = daemon.uploaded()
        except subprocess.TimeoutExpired:
            continue
        m = re.search(r"Uploaded Data \(Session \(Total\)\): ([\d.]+) (bytes|kB|MB|GB)", out)
        if m:
            return float(m.group(1)) * {"bytes": 1, "kB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[m.group(2)]
    return None


def store_parts(store, name):
    """The verified parts the store file on disk holds now for the task of `name` ('' when none)."""
    try:
        with open(os.path.join(store, "tasks.dat"), encoding="utf-8", errors="replace") as f:
            mine = False
            for line in f:
                if line.startswith("task"):
                    mine = False
                elif line.startswith("url ") and "|" + name + "|" in line:
                    mine = True
                elif line.startswith("ed2k-parts ") and mine:
                    return line.split(" ", 1)[1].strip()
    except OSError:
        pass
    return ""


def by_path(tasks):
    return {t["path"].rsplit("\\", 1)[-1]: t for t in tasks}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    args = ap.parse_args()
    work = scratch("ed2k")
    errors = []
    daemons = []
    try:
        dl = os.path.join(work, "dl")
        os.makedirs(dl)
        shares = [os.path.join(work, "shared%d" % i) for i in range(DAEMONS)]
        for d in shares:
            os.makedirs(d)
        digests, links, sizes, holders = {}, {}, {}, {}
        for i, (name, (size, where)) in enumerate(list(FILES.items()) + [(KILL[0], KILL[1:]), (STOP[0], STOP[1:])]):
            first = os.path.join(shares[where[0]], name)
            digests[name] = make_file(first, size, 4000 + i)
            links[name] = alcc_link(first)
            sizes[name], holders[name] = size, where
            for other in where[1:]:
                os.link(first, os.path.join(shares[other], name))
        for i, d in enumerate(shares):
            daemons.append(Amuled(os.path.join(work, "daemon%d" % i), d))
        for i, daemon in enumerate(daemons):
            held = [links[n].split("|")[4] for n in links if i in holders[n]]
            if not daemon.wait_serving(held):
                print("FAIL: daemon %d did not come up serving its files" % i)
                return 1
        # One store for the whole run: the engine's user hash comes from it, and a daemon stops
        # answering an address that comes back with another hash.
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        folder = win_path(dl) + "\\"

        def link_for(name):
            return with_sources(links[name], *(daemons[i].port for i in holders[name]))

        # Whole files, all at once; multi.bin from three daemons.
        adds = []
        for name in FILES:
            adds += ["add", link_for(name), folder, ""]
        before = [uploaded(d) for d in daemons]
        rc, tasks, out = host.tasks(["--timeout", "150"] + adds, timeout=240)
        after = [uploaded(d) for d in daemons]
        got = by_path(tasks)
        for name in FILES:
            t = got.get(name)
            if not t or t["state"] != COMPLETED or t["done"] != sizes[name] or t["total"] != sizes[name]:
                errors.append("%s: not completed: %s" % (name, t))
            elif sha256_file(os.path.join(dl, name)) != digests[name]:
                errors.append("%s: digest differs from the shared file" % name)
        # Each part comes whole from one peer, and which of the three daemons grants its upload
        # slot in time is the daemons' own scheduling: on a loaded machine one of them may leave
        # the engine queued until the others have served every part. Parts from at least two
        # daemons, each more than the small last part holds, show the file came from several sources.
        holding = holders["multi.bin"]
        if any(before[i] is None or after[i] is None for i in holding):
            errors.append("multi.bin: the daemons' upload counts could not be read (%s -> %s)"
                          % ([before[i] for i in holding], [after[i] for i in holding]))
        else:
            sent = {i: after[i] - before[i] for i in holding}
            if len([i for i in holding if sent[i] >= MIB]) < 2:
                errors.append("multi.bin: whole parts came from fewer than two daemons (sent %s)" % sent)
                for i in holding:
                    errors.append("daemon %d log:\n%s" % (i, daemons[i].log_tail()))
        leftovers = [n for n in os.listdir(dl) if n.endswith(".hcpart")]
        if leftovers:
            errors.append("partial files left: %s" % leftovers)
        if errors:
            print(out)

        # A hash the peer does not serve, and a source nobody answers at: both end failed, with no
        # file under the final name.
        wrong = links["one-mb.bin"].split("|")
        wrong[4] = ("0" if wrong[4][0] != "0" else "1") + wrong[4][1:]
        wrong[2] = "wrong-hash.bin"
        unreachable = links["five.bin"].split("|")
        unreachable[2] = "no-source.bin"
        adds = ["add", with_sources("|".join(wrong), daemons[3].port), folder, "",
                "add", with_sources("|".join(unreachable), free_port()), folder, ""]
        rc, tasks, out = host.tasks(["--retries", "1", "--timeout", "90"] + adds, timeout=150)
        got = by_path(tasks)
        for name in ("wrong-hash.bin", "no-source.bin"):
            t = got.get(name)
            if not t or t["state"] != FAILED:
                errors.append("%s: expected to fail: %s" % (name, t))
            if os.path.exists(os.path.join(dl, name)):
                errors.append("%s: a file stands under the final name" % name)
        if "TIMEOUT" in out:
            errors.append("a failing task did not end in time:\n" + out)

        # A kill once a part of kill.bin is verified; the restart keeps the verified part and
        # fetches only the rest.
        name, size = KILL[0], KILL[1]
        proc = host.spawn(["run", "--timeout", "150", "add", link_for(name), folder, ""])
        t0 = time.monotonic()
        parts = ""
        while proc.poll() is None and time.monotonic() - t0 < 90:
            parts = store_parts(host.store, name)
            if "1" in parts:
                break
            time.sleep(0.02)
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        status, recs = host.records()
        rec = [r for r in recs if r["temp"].startswith(name)]
        verified = [i for i, c in enumerate(parts) if c == "1"]
        if not verified or "0" not in parts or len(rec) != 1:
            errors.append("kill: no run stopped with verified parts (parts %r, records %s)" % (parts, rec))
        else:
            temp = os.path.join(dl, rec[0]["temp"])
            ranges = [(i * PART, min(size, (i + 1) * PART)) for i in verified]
            bad = check_recorded_bytes(temp, os.path.join(shares[holders[name][0]], name), ranges)
            if bad:
                errors.append("kill: verified parts on disk: " + bad)
            before = [uploaded(daemons[i]) for i in holders[name]]
            rc, tasks, out = host.tasks(["--retries", "1", "--timeout", "120"], timeout=180)
            after = [uploaded(daemons[i]) for i in holders[name]]
            t = by_path(tasks).get(name)
            if not t or t["state"] != COMPLETED or sha256_file(os.path.join(dl, name)) != digests[name]:
                errors.append("kill: the restarted run did not complete the file: %s\n%s" % (t, out))
            elif None in before or None in after:
                errors.append("kill: the daemons' upload counts could not be read")
            else:
                kept = sum(b - a for a, b in ranges)
                sent = sum(after) - sum(before)
                # The rest of the file and the rounding of the printed figures, never a kept part.
                if sent > size - kept + 64 * 1024:
                    errors.append("kill: the daemons sent %d bytes after the restart, %d were missing"
                                  % (sent, size - kept))

        # A shutdown while one task takes data and another waits on a peer that never answers: the
        # engine ends both at once.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        quiet = links["five.bin"].split("|")
        quiet[2] = "quiet.bin"
        proc = host.spawn(["run", "--timeout", "4", "add", link_for(STOP[0]), folder, "",
                           "add", with_sources("|".join(quiet), silent.getsockname()[1]), folder, ""])
        stopped_at, lines = None, []
        for line in proc.stdout:
            lines.append(line)
            if line.strip() == "TIMEOUT":
                stopped_at = time.monotonic()
        proc.wait(timeout=120)
        silent.close()
        got = by_path(parse_tasks("".join(lines)))
        if stopped_at is None:
            errors.append("shutdown: the host never reached its time-out")
        elif time.monotonic() - stopped_at > SHUTDOWN_LIMIT_S:
            errors.append("shutdown took %.1f s" % (time.monotonic() - stopped_at))
        if not got.get(STOP[0]) or got[STOP[0]]["done"] <= 0 or got[STOP[0]]["state"] >= 10:
            errors.append("shutdown: %s was not under way: %s" % (STOP[0], got.get(STOP[0])))
    finally:
        for d in daemons:
            d.stop()
        cleanup(work)
    for e in errors:
        print("FAIL: " + e)
    print("ok" if not errors else "%d failures" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Every server fault the engine must survive, one row each, against the fault server: the final
state of the task and the bytes on disk (the right file under the final name, or no file and a
partial file left as it was where the engine must refuse).

usage: fault_matrix.py --host speed_host.exe --prefix WINEPREFIX
"""
import argparse
import os
import resource
import signal
import sys

from harness import (COMPLETED, FAILED, MIB, Host, Server, check_recorded_bytes, cleanup, make_file,
                     scratch, sha256_file)

SIZE = 3 * MIB

# name, faults on the served file, URL path (None: the file itself), expected state, expected
# content ("v1": the served file, "v2": its replacement, None: no file under the final name)
ROWS = [
    ("drop", {"drop": {"times": 2, "after": 300000}}, None, COMPLETED, "v1"),
    ("short", {"short": {"times": 2, "after": 200000}}, None, COMPLETED, "v1"),
    ("busy503", {"busy": {"times": 3, "status": 503, "retry_after": "1"}}, None, COMPLETED, "v1"),
    ("busy429", {"busy": {"times": 2, "status": 429, "retry_after": "1"}}, None, COMPLETED, "v1"),
    ("rangeslost", {"drop": {"times": 1, "after": 500000}, "ranges_off_after": 2}, None, COMPLETED, "v1"),
    ("wrongrange", {"drop": {"times": 1, "after": 500000}, "wrong_range": -1}, None, COMPLETED, "v1"),
    ("changed", {"drop": {"times": 1, "after": 500000}, "swap_after": 1, "swap_to": "changed.v2"}, None,
     COMPLETED, "v2"),
    ("html404", {"error": {"times": -1, "status": 404}}, None, FAILED, None),
    ("html500", {"error": {"times": 2, "status": 500}}, None, COMPLETED, "v1"),
    ("trickle", {"trickle": {"times": 1, "after": 100000, "rate": 300}}, None, COMPLETED, "v1"),
    ("chain", {}, "/chain/4?file=chain", COMPLETED, "v1"),
    ("loop", {}, "/loop", FAILED, None),
    ("nolength", {"no_length": True, "no_validators": True}, None, COMPLETED, "v1"),
]


def files_named(folder, name):
    return [f for f in os.listdir(folder) if f == name or f.startswith(name + " (")]


def partial_files(folder, name):
    return [f for f in os.listdir(folder) if f.startswith(name) and f.endswith(".hcpart")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    args = ap.parse_args()
    work = scratch("faults")
    errors = []
    server = None
    try:
        srv = os.path.join(work, "srv")
        dl = os.path.join(work, "dl")
        os.makedirs(srv)
        os.makedirs(dl)
        digests = {}
        faults = {}
        for i, (name, fault, _, _, _) in enumerate(ROWS):
            digests[(name, "v1")] = make_file(os.path.join(srv, name), SIZE, 100 + i)
            faults[name] = fault
        digests[("changed", "v2")] = make_file(os.path.join(srv, "changed.v2"), SIZE + 12345, 999)
        for name in ("session", "refused", "diskfull"):
            digests[(name, "v1")] = make_file(os.path.join(srv, name), 8 * MIB, hash(name) & 0xFFFF)
        faults["session"] = faults["refused"] = {"rate": 128 * 1024}
        server = Server(srv, faults)
        host = Host(args.host, args.prefix, os.path.join(work, "store"))
        folder = "Z:" + dl.replace("/", "\\") + "\\"

        # 1. The table: every row in one engine session (five transfer at once, the rest queue).
        adds = []
        for name, _, path, _, _ in ROWS:
            adds += ["add", server.url(path or name), folder, name]
        rc, tasks, out = host.tasks(["--retries", "5", "--low-speed", "3"] + adds, timeout=240)
        if rc != 0:
            errors.append("engine session ended with %d:\n%s" % (rc, out))
        by_name = {}
        for t in tasks:
            by_name[os.path.basename(t["path"].replace("\\", "/"))] = t
        for name, _, _, want_state, want_content in ROWS:
            t = by_name.get(name)
            if not t:
                errors.append("%s: no task" % name)
                continue
            if t["state"] != want_state:
                errors.append("%s: state %d, want %d" % (name, t["state"], want_state))
            present = files_named(dl, name)
            if want_content:
                if present != [name]:
                    errors.append("%s: files %s" % (name, present))
                elif sha256_file(os.path.join(dl, name)) != digests[(name, want_content)]:
                    errors.append("%s: wrong bytes under the final name" % name)
                elif t["done"] != t["total"] or t["total"] != os.path.getsize(os.path.join(dl, name)):
                    errors.append("%s: sizes %d/%d" % (name, t["done"], t["total"]))
            else:
                if present:
                    errors.append("%s: a file under the final name after a refusal: %s" % (name, present))
                for p in partial_files(dl, name):
                    with open(os.path.join(dl, p), "rb") as f:
                        if b"<html" in f.read().lower():
                            errors.append("%s: the error page reached %s" % (name, p))
        stats = server.stats()["files"]
        if stats.get("busy503", {}).get("statuses", [])[:3] != [503, 503, 503]:
            errors.append("busy503: server saw %s" % stats.get("busy503"))

        # 2. Across sessions: a download stopped half-way, then the server changes the file (the
        # next session must start again, never splice), or refuses it (the partial file stays).
        rc, tasks, out = host.tasks(["--timeout", "3", "add", server.url("session"), folder, "session",
                                     "add", server.url("refused"), folder, "refused"], timeout=120)
        status, recs = host.records()
        parts = {n: partial_files(dl, n) for n in ("session", "refused")}
        if status not in ("ok", "ok-backup") or not parts["session"] or not parts["refused"]:
            errors.append("stopped session: store %s, partial files %s\n%s" % (status, parts, out))
        else:
            before = sha256_file(os.path.join(dl, parts["refused"][0]))
            digests[("session", "v2")] = make_file(os.path.join(srv, "session"), 5 * MIB + 7, 4242)
            server.control("_fault/session", {})
            server.control("_fault/refused", {"error": {"times": -1, "status": 404}})
            rc, tasks, out = host.tasks(["--retries", "2"], timeout=180)
            by_name = {os.path.basename(t["path"].replace("\\", "/")): t for t in tasks}
            s = by_name.get("session")
            if not s or s["state"] != COMPLETED or files_named(dl, "session") != ["session"] or \
                    sha256_file(os.path.join(dl, "session")) != digests[("session", "v2")]:
                errors.append("changed between sessions: %s\n%s" % (s, out))
            r = by_name.get("refused")
            if not r or r["state"] != FAILED or files_named(dl, "refused"):
                errors.append("refused resume: %s\n%s" % (r, out))
            elif sha256_file(os.path.join(dl, parts["refused"][0])) != before:
                errors.append("refused resume: the partial file was changed")
            status, recs = host.records()
            for rec in recs:
                if rec["temp"] == parts["refused"][0]:
                    why = check_recorded_bytes(os.path.join(dl, rec["temp"]), os.path.join(srv, "refused"),
                                               rec["done"])
                    if why:
                        errors.append("refused resume: " + why)

        # 3. A full disk: writes beyond 3 MiB fail (file size limit), the task stops with nothing
        # counted that is not on disk, and completes once there is room.
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (3 * MIB, 3 * MIB))
        rc, tasks, out = host.tasks(["--retries", "2", "add", server.url("diskfull"), folder, "diskfull"],
                                    timeout=120, preexec=limited)
        d = [t for t in tasks if t["path"].endswith("diskfull")]
        part = partial_files(dl, "diskfull")
        if not d or d[0]["state"] == COMPLETED or files_named(dl, "diskfull"):
            errors.append("full disk: %s\n%s" % (d, out))
        elif part and d[0]["done"] > os.path.getsize(os.path.join(dl, part[0])):
            errors.append("full disk: counts %d bytes, the file holds %d" %
                          (d[0]["done"], os.path.getsize(os.path.join(dl, part[0]))))
        status, recs = host.records()
        for rec in recs:
            if part and rec["temp"] == part[0]:
                why = check_recorded_bytes(os.path.join(dl, part[0]), os.path.join(srv, "diskfull"), rec["done"])
                if why:
                    errors.append("full disk: " + why)
        rc, tasks, out = host.tasks(["--start-all"], timeout=120)
        if files_named(dl, "diskfull") != ["diskfull"] or \
                sha256_file(os.path.join(dl, "diskfull")) != digests[("diskfull", "v1")]:
            errors.append("full disk: not completed once there was room\n%s" % out)
    finally:
        if server:
            server.stop()
        cleanup(work)
    for e in errors:
        print("FAIL", e)
    print("fault matrix: %d problems" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The engine's BitTorrent tasks in the real Haulcore.dll under wine, against real peers on
loopback, each on a 127.x address of its own: opentracker (HTTP and UDP, whitelist-only),
libtorrent (python3-libtorrent, tests/support/bt/lt_peer.py) and aria2c as seeders and as a leecher.
The torrents are libtorrent's, multi-file with pieces across file boundaries. Cases: HTTP tracker
behind a dead first tier; UDP tracker with a selection of files (the others never created); a
hybrid torrent with pad files (none written); a private torrent; two partial seeders holding half the pieces each; a seeder that sends a corrupt
piece; "stopped" told to the tracker when the engine shuts down during a download; a kill of the host during the download and a restart that keeps the verified pieces (the
seeder afterwards holds only the pieces the store did not record); a libtorrent leecher that can
reach only us and downloads from us while we download; the user's own file or folder of the
torrent's name already in the chosen folder (left as it was, the task takes a free name, and the
kill's restart keeps it); a delete with files (only the task's files go). Every selected file's
SHA-256 must equal the seeded file's.

usage: bt_engine.py --host speed_host.exe --prefix WINEPREFIX [case...]
"""
import argparse
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

import libtorrent as lt

from harness import COMPLETED, ROOT, Host, cleanup, parse_tasks, scratch, sha256_file, win_path

PEER = os.path.join(ROOT, "tests", "support", "bt", "lt_peer.py")
PY = "/usr/bin/python3"
TRACKER_IP = "127.0.0.20"


def free_port(ip):
    """A port free for TCP and UDP on ip."""
    for _ in range(50):
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.bind((ip, 0))
        port = t.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind((ip, port))
            return port
        except OSError:
            pass
        finally:
            u.close()
            t.close()
    raise RuntimeError("no free port")


def wait_tcp(ip, port, limit=10):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            socket.create_connection((ip, port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Torrent:
    """Seeded files of known bytes and their torrent, made by libtorrent."""

    def __init__(self, work, name, files, piece_length, tiers, private=False, hybrid=False, single=False):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.path = os.path.join(self.dir, name + ".torrent")
        args = [PY, PEER, "make", self.dir, self.path, str(piece_length)]
        for tier in tiers:
            args += ["--tracker", tier]
        if private:
            args.append("--private")
        if hybrid:
            args.append("--hybrid")
        if single:
            args += ["--single", "content:%d" % files[0][1]]  # its one file ("") is "content" itself
        subprocess.run(args if single else args + ["%s:%d" % f for f in files], check=True)
        self.info = lt.torrent_info(self.path)
        # The v1 key (what we announce); a hybrid torrent's v2 key, cut to 20 bytes, is announced
        # by libtorrent too.
        self.info_hash = str(self.info.info_hashes().v1)
        self.keys = {self.info_hash, str(self.info.info_hash())}
        self.files = [f[0] for f in files]
        self.sizes = dict(files)
        self.piece_length = piece_length
        self.pieces = self.info.num_pieces()
        self.digests = {f: sha256_file(self.source(f)) for f in self.files}

    def source(self, f):
        return below(self.dir, "content", f)

    def copy(self, to, holds=None):
        """A copy of the seeded folder; holds(piece) false: that piece zeroed in it."""
        if os.path.isdir(os.path.join(self.dir, "content")):
            shutil.copytree(os.path.join(self.dir, "content"), os.path.join(to, "content"))
        else:
            os.makedirs(to)
            shutil.copy(os.path.join(self.dir, "content"), to)
        if holds:
            fs = self.info.files()
            for p in range(self.pieces):
                if holds(p):
                    continue
                for s in self.info.map_block(p, 0, self.info.piece_size(p)):
                    with open(os.path.join(to, fs.file_path(s.file_index)), "r+b") as f:
                        f.seek(s.offset)
                        f.write(b"\0" * s.size)
        return to

    def stream(self, root, top="content"):
        """The torrent's bytes as the files under root/top hold them (missing bytes: none)."""
        out = b""
        for f in self.files:
            p = below(root, top, f)
            data = open(p, "rb").read() if os.path.exists(p) else b""
            out += data.ljust(self.sizes[f], b"\0")[: self.sizes[f]]
        return out


class Rig:
    """The processes of one run, each stopped by its PID at the end."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.procs = []
        self.errors = []
        self.tracker_port = None

    def start(self, argv, ready=None, **kw):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, **kw)
        self.procs.append(p)
        if ready:
            line = p.stdout.readline()
            if not line.startswith(ready):
                raise RuntimeError("%s did not start: %r" % (argv[:3], line))
        return p

    def stop(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.procs = []

    def stop_all_but_tracker(self):
        for p in reversed(self.procs[1:]):
            self.stop(p)
        self.procs = self.procs[:1]

    def tracker(self, torrents):
        """opentracker on TRACKER_IP for these torrents; it changes root before it reads the
        whitelist, so the whitelist's path is given inside its folder."""
        root = os.path.join(self.work, "tracker")
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, "whitelist.txt"), "w") as f:
            f.write("".join(k + "\n" for t in torrents for k in t.keys))
        conf = os.path.join(self.work, "opentracker.conf")
        with open(conf, "w") as f:
            f.write("listen.tcp_udp %s:%d\naccess.whitelist /whitelist.txt\ntracker.rootdir %s\n"
                    "tracker.user nobody\n" % (TRACKER_IP, self.tracker_port, root))
        self.start(["/usr/bin/opentracker", "-f", conf])
        if not wait_tcp(TRACKER_IP, self.tracker_port):
            raise RuntimeError("opentracker did not start")

    def lt_seeder(self, torrent, ip, holds=None, extra=()):
        copy = torrent.copy(os.path.join(self.work, "lt-%s-%s" % (ip, len(self.procs))), holds)
        argv = [PY, PEER, "seed", copy, torrent.path, ip, str(free_port(ip))] + list(extra)
        if holds:
            argv.append("--partial")
        return self.start(argv, ready="ready")

    def aria2_seeder(self, torrent, ip, damaged_piece=None):
        copy = torrent.copy(os.path.join(self.work, "aria2-%s-%s" % (ip, len(self.procs))),
                            (lambda p: p != damaged_piece) if damaged_piece is not None else None)
        port = free_port(ip)
        p = self.start(["/usr/bin/aria2c", "--dir=" + copy,
                        "--bt-seed-unverified=true" if damaged_piece is not None else "--check-integrity=true",
                        "--seed-ratio=0.0", "--listen-port=%d" % port, "--interface=" + ip,
                        "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                        "--enable-peer-exchange=false", "--disable-ipv6=true", "--console-log-level=error",
                        "--summary-interval=0", "--bt-tracker-connect-timeout=2", "--bt-stop-timeout=0",
                        "--bt-tracker-interval=1", torrent.path])
        wait_tcp(ip, port)
        return p

    def host(self, name):
        return Host(self.args.host, self.args.prefix, os.path.join(self.work, "store-" + name))

    def check_files(self, case, torrent, dl, selection=None, top="content", user=None):
        """Selected files equal the seeded ones, unselected ones do not exist, no part file stays;
        the user's own files (user: path below dl -> bytes) are there as they were."""
        ok = self.check_user_files(case, dl, user)
        for i, f in enumerate(torrent.files):
            p = below(dl, top, f)
            wanted = selection is None or selection[i] == "1"
            if wanted and (not os.path.exists(p) or sha256_file(p) != torrent.digests[f]):
                self.errors.append("%s: %s differs from the seeded file" % (case, os.path.relpath(p, dl)))
                ok = False
            if not wanted and os.path.exists(p):
                self.errors.append("%s: unselected %s was created" % (case, f))
                ok = False
        left = [n for n in os.listdir(dl) if n.endswith(".hcbtpart")]
        if left:
            self.errors.append("%s: part file left behind: %s" % (case, left))
            ok = False
        # Nothing else: no pad file, no file of the torrent's that was not asked for.
        wanted = {os.path.relpath(below(dl, top, f), dl) for i, f in enumerate(torrent.files)
                  if selection is None or selection[i] == "1"} | set(user or {})
        there = {os.path.relpath(os.path.join(r, f), dl) for r, _, fs in os.walk(dl) for f in fs}
        if there - wanted:
            self.errors.append("%s: files that should not be there: %s" % (case, sorted(there - wanted)))
            ok = False
        return ok

    def check_user_files(self, case, dl, user):
        ok = True
        for rel, data in (user or {}).items():
            p = os.path.join(dl, rel)
            if not os.path.isfile(p) or open(p, "rb").read() != data:
                self.errors.append("%s: the user's %s was changed or removed" % (case, rel))
                ok = False
        return ok

    def download(self, case, torrent, selection=None, timeout=90, top="content", user=None):
        """One task in a fresh host, to completion; the folder it downloaded into. user: files
        already in that folder before the task (path -> bytes); top: where the task must put its
        files then."""
        dl = os.path.join(self.work, "dl-" + case)
        os.makedirs(dl)
        write_files(dl, user)
        args = ["--timeout", str(timeout)]
        if selection:
            args += ["--select", selection]
        rc, tasks, out = self.host(case).tasks(args + ["add", win_path(torrent.path), win_path(dl) + "\\",
                                                       "content"], timeout=timeout + 60)
        if rc != 0 or len(tasks) != 1 or tasks[0]["state"] != COMPLETED:
            self.errors.append("%s: task did not complete (rc %d)\n%s" % (case, rc, out[-3000:]))
            return dl
        t = tasks[0]
        want = sum(torrent.sizes[f] for i, f in enumerate(torrent.files) if not selection or selection[i] == "1")
        if t["total"] != want or t["done"] != want:
            self.errors.append("%s: total/done %d/%d, selected bytes %d" % (case, t["total"], t["done"], want))
        if not t["path"].endswith("\\" + top):
            self.errors.append("%s: the task names %r, its files are in %s" % (case, t["path"], top))
        self.check_files(case, torrent, dl, selection, top, user)
        return dl


def below(root, top, f):
    """Where a torrent's file f lands under root/top ("" for a single-file torrent's one file)."""
    return os.path.join(root, top, f) if f else os.path.join(root, top)


def write_files(root, files):
    for rel, data in (files or {}).items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


FILES = [("a.bin", 100000), ("sub/b.bin", 300001), ("c.txt", 50000)]
BIG = [("x.bin", 3 * 1024 * 1024 + 123), ("y/z.bin", 5 * 1024 * 1024 - 77)]


def timed(name, f):
    t0 = time.monotonic()
    f()
    print("case %s: %.1f s" % (name, time.monotonic() - t0), flush=True)


def run(rig, cases):
    dead = free_port("127.0.0.21")  # nothing listens there: a dead first tier
    rig.tracker_port = free_port(TRACKER_IP)
    http = "http://%s:%d/announce" % (TRACKER_IP, rig.tracker_port)
    udp = "udp://%s:%d/announce" % (TRACKER_IP, rig.tracker_port)
    dead_http = "http://127.0.0.21:%d/announce" % dead
    dead_udp = "udp://127.0.0.21:%d/announce" % dead
    w = rig.work
    t = {
        "http": Torrent(w, "http", FILES, 32768, [dead_http + "," + dead_udp, http]),
        "udp": Torrent(w, "udp", FILES, 32768, [udp]),
        "private": Torrent(w, "private", FILES, 16384, [http], private=True),
        "big": Torrent(w, "big", BIG, 65536, [http]),
        "hybrid": Torrent(w, "hybrid", FILES, 32768, [http], hybrid=True),
        "single": Torrent(w, "single", [("", 70001)], 16384, [http], single=True),
    }
    rig.tracker(t.values())

    if "tiers" in cases:
        # HTTP tracker behind a tier whose trackers (HTTP and UDP) never answer; libtorrent seeds.
        rig.lt_seeder(t["http"], "127.0.0.2")
        rig.download("tiers", t["http"])
        rig.stop_all_but_tracker()

    if "udp-selection" in cases:
        # UDP tracker, the middle file (with pieces shared by both others) unselected.
        rig.lt_seeder(t["udp"], "127.0.0.3")
        rig.download("udp-selection", t["udp"], selection="101")
        rig.stop_all_but_tracker()

    if "hybrid" in cases:
        # v1 and v2 with pad files between the files: joins the v1 swarm, writes no pad file.
        rig.lt_seeder(t["hybrid"], "127.0.0.14")
        rig.download("hybrid", t["hybrid"])
        rig.stop_all_but_tracker()

    if "private" in cases:
        rig.lt_seeder(t["private"], "127.0.0.4")
        rig.download("private", t["private"])
        rig.stop_all_but_tracker()

    if "partial" in cases:
        # Two libtorrent peers, each holding exactly half the pieces.
        rig.lt_seeder(t["http"], "127.0.0.5", holds=lambda p: p % 2 == 0)
        rig.lt_seeder(t["http"], "127.0.0.6", holds=lambda p: p % 2 == 1)
        rig.download("partial", t["http"])
        rig.stop_all_but_tracker()

    if "corrupt" in cases:
        # aria2c (it speaks HTTP trackers only) sends piece 3 zeroed without checking; libtorrent
        # has it right.
        rig.aria2_seeder(t["http"], "127.0.0.7", damaged_piece=3)
        rig.lt_seeder(t["http"], "127.0.0.8")
        rig.download("corrupt", t["http"])
        rig.stop_all_but_tracker()

    if "existing" in cases:
        # What the user already has under the torrent's name is never written into: the task
        # takes the next free name, and shows it.
        rig.lt_seeder(t["udp"], "127.0.0.15")
        rig.lt_seeder(t["single"], "127.0.0.18")
        rows = [
            ("existing-folder", t["udp"], {"content/a.bin": b"the user's own a.bin", "content/notes.txt": b"notes"},
             "content (1)"),
            ("existing-file", t["udp"], {"content": b"a file of that name", "content (1)/a.txt": b"taken too"},
             "content (2)"),
            ("existing-single", t["single"], {"content": b"the user's own file"}, "content (1)"),
        ]
        for case, torrent, user, top in rows:
            rig.download(case, torrent, top=top, user=user)
        rig.stop_all_but_tracker()

    if "delete" in cases:
        delete_case(rig, t["udp"], t["single"])
        rig.stop_all_but_tracker()

    if "kill" in cases:
        kill_case(rig, t["big"])
        rig.stop_all_but_tracker()

    if "leecher" in cases:
        leecher_case(rig, t["big"])
        rig.stop_all_but_tracker()

    if "stopped" in cases:
        stopped_case(rig, t["big"])
        rig.stop_all_but_tracker()


def delete_case(rig, torrent, single):
    """A task deleted with its files takes the torrent's files, its part file and the folders they
    leave empty, nothing else: not a completed task's folder the user put a file in, not the
    user's files beside. Rows: a completed task (not running when deleted), a completed
    single-file task beside the user's file of the torrent's name, and one that holds
    boundary pieces of an unselected file in its part file (it resumes when the engine loads and
    is deleted while it runs or waits)."""
    seeder = rig.lt_seeder(torrent, "127.0.0.16")
    beside = {"keep.txt": b"the user's", "content/mine.txt": b"the user's folder"}
    dl = rig.download("delete-done", torrent, top="content (1)", user=beside)
    later = {"content (1)/sub/notes.txt": b"put there after the download"}
    write_files(dl, later)
    rows = [("delete-done", dl, {**beside, **later}, {"content", "content (1)", "content (1)/sub"})]
    rig.stop(seeder)
    seeder = rig.lt_seeder(single, "127.0.0.19")
    mine = {"content": b"the user's own file"}
    rows.append(("delete-single", rig.download("delete-single", single, top="content (1)", user=mine), mine, set()))
    rig.stop(seeder)

    case = "delete-partial"
    dl = os.path.join(rig.work, "dl-" + case)
    write_files(dl, {"keep.txt": b"the user's"})
    # The seeder lacks the last piece: the task holds every other one and never completes.
    last = torrent.pieces - 1
    rig.lt_seeder(torrent, "127.0.0.17", holds=lambda p: p != last)
    rig.host(case).tasks(["--select", "101", "--timeout", "8", "add", win_path(torrent.path), win_path(dl) + "\\",
                          "content"], timeout=60)
    if not os.path.exists(os.path.join(dl, "content.hcbtpart")) or not os.path.exists(
            os.path.join(dl, "content", "a.bin")):
        rig.errors.append("%s: the task wrote no part file before the delete: %s" % (case, os.listdir(dl)))
    rows.append((case, dl, {"keep.txt": b"the user's"}, set()))

    for case, dl, user, folders in rows:
        rc, tasks, out = rig.host(case).tasks(["--delete-all"], timeout=60)
        if rc != 0 or tasks:
            rig.errors.append("%s: the delete did not run (rc %d)\n%s" % (case, rc, out[-2000:]))
        rig.check_user_files(case, dl, user)
        there = {os.path.relpath(os.path.join(r, f), dl) for r, ds, fs in os.walk(dl) for f in fs + ds}
        if there != set(user) | folders:
            rig.errors.append("%s: after the delete %s, expected %s" % (case, sorted(there),
                                                                        sorted(set(user) | folders)))


def kill_case(rig, torrent):
    """A kill while pieces arrive; the store's pieces are on disk; a seeder holding only the rest
    completes the download. The user's folder of the torrent's name is there from the start: the
    restart goes on in the folder the task chose."""
    case = "kill"
    dl = os.path.join(rig.work, "dl-" + case)
    user = {"content/x.bin": b"the user's own x.bin"}
    top = "content (1)"
    write_files(dl, user)
    seeder = rig.lt_seeder(torrent, "127.0.0.9", extra=["--rate", str(1024 * 1024)])
    host = rig.host(case)
    proc = host.spawn(["run", "--timeout", "60", "add", win_path(torrent.path), win_path(dl) + "\\", "content"])
    # Killed once the store records a sixth of the pieces (it is replaced whole, so it can be read
    # while the engine runs).
    def recorded_now():
        try:
            with open(os.path.join(host.store, "tasks.dat"), encoding="utf-8") as f:
                return next((l.split(" ")[1] for l in f.read().splitlines() if l.startswith("bt-pieces ")), "")
        except OSError:
            return ""
    end = time.monotonic() + 40
    while time.monotonic() < end and proc.poll() is None and recorded_now().count("1") < torrent.pieces // 6:
        time.sleep(0.01)
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGKILL)
    proc.wait()
    rig.stop(seeder)
    _, out = host.run(["store"], 60)
    recorded = ""
    for line in out.splitlines():
        if line.startswith("PIECES "):
            recorded = line.split(" ")[2]
    if len(recorded) != torrent.pieces or "1" not in recorded or "0" not in recorded:
        rig.errors.append("%s: the store's pieces after the kill: %r\n%s" % (case, recorded, out))
        return
    # Every recorded piece is on disk as seeded.
    seeded, got = torrent.stream(torrent.dir), torrent.stream(dl, top)
    for p, flag in enumerate(recorded):
        a = p * torrent.piece_length
        if flag == "1" and got[a:a + torrent.piece_length] != seeded[a:a + torrent.piece_length]:
            rig.errors.append("%s: piece %d recorded but not on disk" % (case, p))
            return
    print("%s: killed with %d of %d pieces recorded" % (case, recorded.count("1"), torrent.pieces), flush=True)
    # The next seeder lacks every recorded piece: only pieces kept from before can complete it.
    rig.lt_seeder(torrent, "127.0.0.10", holds=lambda p: recorded[p] == "0")
    rc, tasks, out = host.tasks(["--start-all", "--timeout", "90"], timeout=150)
    if rc != 0 or len(tasks) != 1 or tasks[0]["state"] != COMPLETED:
        rig.errors.append("%s: no completion after the restart (rc %d)\n%s" % (case, rc, out[-3000:]))
        return
    rig.check_files(case, torrent, dl, top=top, user=user)


def leecher_case(rig, torrent):
    """libtorrent's leecher finds us through the tracker; the seeder (slowed) lets only us in, so
    every piece the leecher gets comes from our engine while it still downloads."""
    case = "leecher"
    dl = os.path.join(rig.work, "dl-" + case)
    os.makedirs(dl)
    rig.lt_seeder(torrent, "127.0.0.11", extra=["--allow", "127.0.0.1", "--rate", str(1024 * 1024)])
    host = rig.host(case)
    proc = host.spawn(["run", "--timeout", "60", "add", win_path(torrent.path), win_path(dl) + "\\", "content"])
    leech_dir = os.path.join(rig.work, "leech")
    os.makedirs(leech_dir)
    leecher = rig.start([PY, PEER, "leech", leech_dir, torrent.path, "127.0.0.12", str(free_port("127.0.0.12")),
                         "--pieces", "8"])
    try:
        out, _ = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    try:
        leecher.wait(30)
    except subprocess.TimeoutExpired:
        pass
    line = leecher.stdout.readline() if leecher.poll() is not None else "still running"
    if leecher.returncode != 0:
        rig.errors.append("%s: the leecher got no pieces from us (%r)" % (case, line))
    tasks = parse_tasks(out)
    if len(tasks) != 1 or tasks[0]["state"] != COMPLETED:
        rig.errors.append("%s: our task did not complete\n%s" % (case, out[-3000:]))
    else:
        rig.check_files(case, torrent, dl)


def tracker_peers(rig, torrent):
    """The peers opentracker hands out for the torrent, asked from an address of its own."""
    query = urllib.parse.urlencode({"info_hash": bytes.fromhex(torrent.info_hash), "peer_id": b"-XX0000-000000000000",
                                    "port": 1, "uploaded": 0, "downloaded": 0, "left": 1, "compact": 1,
                                    "numwant": 200})
    c = http.client.HTTPConnection(TRACKER_IP, rig.tracker_port, timeout=5, source_address=("127.0.0.30", 0))
    c.request("GET", "/announce?" + query)
    body = c.getresponse().read()
    c.close()
    at = body.find(b"5:peers")
    length, _, rest = body[at + 7:].partition(b":")
    packed = rest[:int(length)]
    return [(socket.inet_ntoa(packed[i:i + 4]), int.from_bytes(packed[i + 4:i + 6], "big"))
            for i in range(0, len(packed), 6)]


def stopped_case(rig, torrent):
    """The engine shut down while it downloads tells the tracker it left: the tracker lists our
    address (127.0.0.1, where the seeders and this script are not) during the run, not after.
    Entries of earlier runs on this torrent (a killed host never said it left) do not count."""
    case = "stopped"
    dl = os.path.join(rig.work, "dl-" + case)
    os.makedirs(dl)
    ours = lambda: {p for p in tracker_peers(rig, torrent) if p[0] == "127.0.0.1"}
    before = ours()
    rig.lt_seeder(torrent, "127.0.0.13", extra=["--rate", str(256 * 1024)])
    proc = rig.host(case).spawn(["run", "--timeout", "4", "add", win_path(torrent.path), win_path(dl) + "\\",
                                 "content"])
    seen = set()
    while proc.poll() is None and not seen:
        seen = ours() - before
        time.sleep(0.1)
    proc.communicate(timeout=60)
    if not seen:
        rig.errors.append("%s: the tracker never listed us while we ran" % case)
    elif ours() & seen:
        rig.errors.append("%s: the tracker still lists us after the engine shut down" % case)


ALL = ["tiers", "udp-selection", "hybrid", "private", "partial", "corrupt", "existing", "delete", "kill", "leecher",
       "stopped"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("cases", nargs="*", default=ALL)
    args = ap.parse_args()
    work = scratch("bt")
    rig = Rig(args, work)
    try:
        run(rig, set(args.cases))
    finally:
        rig.stop_all()
        cleanup(work)
    for e in rig.errors:
        print("FAIL", e)
    print("BitTorrent engine: %d problems" % len(rig.errors))
    return 1 if rig.errors else 0


if __name__ == "__main__":
    sys.exit(main())

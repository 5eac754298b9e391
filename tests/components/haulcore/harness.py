"""Shared pieces of the engine's wine tests: the loopback test server with per-file faults, the
engine host under wine, files with known digests, and checks of what the store records against the
bytes on disk."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SERVER = os.path.join(ROOT, "tests", "support", "servers", "test_server.py")
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")
MIB = 1 << 20

# Engine states.
FINISHING, COMPLETED, FAILED, PAUSED = 2, 11, 12, 10


def win_path(p):
    return "Z:" + p.replace("/", "\\")


def make_file(path, size, seed):
    """Reproducible random bytes; returns their SHA-256."""
    import random
    data = random.Random(seed).randbytes(size)
    with open(path, "wb") as f:
        f.write(data)
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()


class Server:
    """The test server over `root` with these faults: HTTP, and FTP (anonymous) when asked for."""

    def __init__(self, root, faults=None, ftp=False):
        self.root = root
        fpath = os.path.join(root, ".faults.json")
        with open(fpath, "w") as f:
            json.dump(faults or {}, f)
        self.log = root.rstrip("/") + ".log"
        cmd = ["/usr/bin/python3", SERVER, "--root", root, "--faults", fpath, "--log", self.log, "--http"]
        if ftp:
            cmd += ["--ftp", "tester", os.urandom(8).hex()]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        ports = {}
        for line in self.proc.stdout:  # PORT <listener> <n> ... READY
            if line.startswith("READY"):
                break
            _, name, port = line.split()
            ports[name] = int(port)
        self.port = ports["http"]
        self.ftp_port = ports.get("ftp")
        self.base = "http://127.0.0.1:%d/" % self.port

    def ftp_commands(self):
        """The FTP commands the server received, in order."""
        with open(self.log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        return [e["command"] for e in entries if e.get("event") == "ftp"]

    def url(self, name):
        """A served file by name, or a server path given with its leading slash."""
        return self.base + (name[1:] if name.startswith("/") else "files/" + name)

    def control(self, path, obj=None):
        data = json.dumps(obj or {}).encode()
        urllib.request.urlopen(urllib.request.Request(self.base + path, data=data, method="POST")).read()

    def stats(self):
        return json.loads(urllib.request.urlopen(self.base + "_stats").read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


class Host:
    """The engine host under wine, with its own task store folder."""

    def __init__(self, exe, prefix, store):
        self.exe = exe
        self.prefix = prefix
        self.store = store
        os.makedirs(store, exist_ok=True)
        self.env = dict(os.environ)
        self.env["HAULCORE_DATA_DIR"] = win_path(store)
        self.env.setdefault("WINEDEBUG", "-all")

    def cmd(self, args):
        return [WINE_RUN, "--prefix=" + self.prefix, self.exe] + args

    def run(self, args, timeout=300, preexec=None):
        try:
            r = subprocess.run(self.cmd(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=timeout, preexec_fn=preexec)
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            return -1, out + "\n(host killed after %d s)" % timeout
        return r.returncode, r.stdout

    def spawn(self, args):
        return subprocess.Popen(self.cmd(args), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)

    def tasks(self, args, timeout=300, preexec=None):
        rc, out = self.run(["run"] + args, timeout, preexec)
        return rc, parse_tasks(out), out

    def records(self):
        """The store as the engine loads it: (ok | ok-backup | bad | none, records)."""
        rc, out = self.run(["store"], 60)
        status = None
        recs = []
        for line in out.splitlines():
            parts = line.split(" ")
            if parts[0] == "STORE":
                status = parts[1]
            elif parts[0] == "REC" and len(parts) >= 5:
                recs.append({"id": int(parts[1]), "state": int(parts[2]), "total": int(parts[3]),
                             "temp": parts[4] if len(parts) > 5 else "",
                             "done": parse_ranges(parts[-1] if len(parts) > 5 else parts[4])})
        return status, recs


def parse_tasks(out):
    """The host's final account (after its FINAL line; the AT blocks are running accounts)."""
    lines = out.splitlines()
    last = max([i for i, l in enumerate(lines) if l == "FINAL"] or [len(lines)])
    tasks = []
    for line in lines[last + 1:]:
        if line.startswith("TASK "):
            _, tid, state, total, done, path = line.split(" ", 5)
            tasks.append({"id": int(tid), "state": int(state), "total": int(total), "done": int(done),
                          "path": path})
    return tasks


def parse_ranges(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-", 1)
            try:
                out.append((int(a), int(b)))
            except ValueError:
                pass
    return out


def check_recorded_bytes(temp_path, source_path, ranges):
    """Every byte the store counts must be in the temporary file and equal the served byte."""
    size = os.path.getsize(temp_path) if os.path.exists(temp_path) else 0
    with open(source_path, "rb") as src:
        tmp = open(temp_path, "rb") if os.path.exists(temp_path) else None
        try:
            for a, b in ranges:
                if b > size:
                    return "counts bytes %d-%d but the file holds %d" % (a, b, size)
                src.seek(a)
                tmp.seek(a)
                pos = a
                while pos < b:
                    n = min(b - pos, 1 << 20)
                    if src.read(n) != tmp.read(n):
                        return "recorded bytes %d-%d differ from the served file" % (pos, pos + n)
                    pos += n
        finally:
            if tmp:
                tmp.close()
    return None


def scratch(name):
    d = tempfile.mkdtemp(prefix="engine-%s-" % name)
    return d


def cleanup(d):
    shutil.rmtree(d, ignore_errors=True)

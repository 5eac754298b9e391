#!/usr/bin/env python3
"""Pelidrop end to end under wine: the real Pelidrop.exe, started and fed by the browser
simulator the way the browser does, against the loopback servers of tests/support/servers.

usage: pelidrop_e2e.py --bin BIN --prefix WINEPREFIX SCENARIO
Runs inside tests/support/servers/with-servers.sh (PD_HTTP_PORT, PD_SRV_ROOT, PD_HTTP_LOG) with DISPLAY set.
Every process it starts is stopped by its PID at the end.
"""
import argparse
import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "..", "cmake", "wine-run.sh")
TITLE = "翎速"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Rig:
    def __init__(self, bin_dir, prefix):
        self.bin = os.path.abspath(bin_dir)
        self.prefix = prefix
        self.started = []
        self.tmp = tempfile.mkdtemp(prefix="pd-shell-e2e.")
        self.port = os.environ["PD_HTTP_PORT"]
        self.root = os.environ["PD_SRV_ROOT"]
        self.log = os.environ["PD_HTTP_LOG"]
        roaming = [p for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming"))
                   if "/Public/" not in p]
        check(roaming, "no roaming profile in the prefix")
        check("no window" in self.sim("pelidrop-window"), "a Pelidrop of an earlier run is still there")
        # Pelidrop keeps its settings in the profile's browser data folder: the test starts from an
        # empty one and puts back what was there when it ends. Tasks go to a store of the test's own.
        self.data = os.path.join(roaming[0], "KorvaneData")
        self.saved = "%s.shell-e2e-%d" % (self.data, os.getpid())
        if os.path.exists(self.data):
            os.rename(self.data, self.saved)
        os.makedirs(self.data)
        store = os.path.join(self.tmp, "store")
        os.makedirs(store)
        os.environ["HAULCORE_DATA_DIR"] = winpath(store)

    def command(self, exe, *args):
        return [WINE_RUN, "--prefix=" + self.prefix, os.path.join(self.bin, exe), *args]

    # Output goes through files, not pipes: a Pelidrop that the simulator started inherits its
    # output and would keep a pipe open for as long as it runs.
    def sim(self, *args, cwd=None, timeout=120):
        with tempfile.TemporaryFile(dir=self.tmp) as out:
            subprocess.run(self.command("browser-sim.exe", *args), cwd=cwd or self.bin, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            return out.read().decode("utf-8", "replace")

    def sim_background(self, *args, cwd=None):
        """Starts the simulator; finish() waits for it and returns its output."""
        out = tempfile.TemporaryFile(dir=self.tmp)
        proc = subprocess.Popen(self.command("browser-sim.exe", *args), cwd=cwd or self.bin,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        self.started.append(proc)

        def finish(timeout=60):
            proc.wait(timeout=timeout)
            out.seek(0)
            return out.read().decode("utf-8", "replace")
        proc.finish = finish
        return proc

    def start_pelidrop(self):
        proc = subprocess.Popen(self.command("Pelidrop.exe"), cwd=self.bin, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        self.wait_for(lambda: "visible 1" in self.sim("pelidrop-window"), "the main window to show", proc=proc)
        return proc

    def wait_for(self, condition, what, timeout=60, proc=None):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            if proc is not None and proc.poll() is not None:
                raise Failure("process ended (%s) while waiting for %s" % (proc.returncode, what))
            time.sleep(0.3)
        raise Failure("timed out waiting for " + what)

    def serve(self, name, size):
        data = os.urandom(size)
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)
        return hashlib.sha256(data).hexdigest()

    def url(self, name, query=""):
        return "http://127.0.0.1:%s/files/%s%s" % (self.port, name, query)

    def wait_file(self, path, digest, timeout=90):
        self.wait_for(lambda: os.path.isfile(path) and sha256(path) == digest, "the complete file " + path, timeout)

    def requests(self, name):
        entries = []
        with open(self.log, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if "method" in entry and name in entry["path"]:
                    entries.append(entry)
        return entries

    def dialog(self, title, *actions):
        return self.sim("pelidrop-dialog", title, *actions)

    def close(self):
        # A Pelidrop that the simulator started is no child of ours: close its window (confirming
        # the exit prompt if one comes) and wait until it is gone.
        if "no window" not in self.sim("pelidrop-window"):
            self.sim("pelidrop-post", "16")
            time.sleep(1)
            if "no window" not in self.sim("pelidrop-window"):
                self.sim("pelidrop-dialog", "退出提示", "--click", "1038")
            end = time.time() + 15
            while time.time() < end and "no window" not in self.sim("pelidrop-window"):
                time.sleep(0.3)
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        shutil.rmtree(self.data, ignore_errors=True)
        if os.path.exists(self.saved):
            os.rename(self.saved, self.data)
        shutil.rmtree(self.tmp, ignore_errors=True)


def parse_exit(output):
    for line in output.splitlines():
        if line.startswith("exit "):
            return int(line.split()[1])
    raise Failure("no exit code in: " + output)


def header(entry, name):
    for key, value in entry.get("headers", {}).items():
        if key.lower() == name.lower():
            return value
    return None


# --- scenarios -----------------------------------------------------------------------------------

def engine_absent(rig):
    """Without the engine beside it (nor in the working folder), Pelidrop ends with -1 and shows nothing."""
    lone = os.path.join(rig.tmp, "lone")
    os.makedirs(lone)
    shutil.copy(os.path.join(rig.bin, "Pelidrop.exe"), lone)
    out = rig.sim("pelidrop-run", "--exe", winpath(os.path.join(lone, "Pelidrop.exe")), cwd=lone)
    check(parse_exit(out) == -1, "exit code without the engine: " + out)
    check("no window" in rig.sim("pelidrop-window"), "a window exists")


def second_instance_verbs(rig):
    """A second instance with any command line hands over (or only raises the window) and exits 0."""
    first = rig.start_pelidrop()
    for verb in ["", "Download", "download ", "download x", "DOWNLOAD", "directdownload"]:
        out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", verb)
        check(parse_exit(out) == 0, "verb %r: %s" % (verb, out))
    check(first.poll() is None, "the first instance ended")
    check("visible 1" in rig.sim("pelidrop-window"), "the window is gone")
    # A link request of a kind that has no way to ask for a link fails (16 and 32 open dialogs:
    # tests/downloader/dialogs).
    check("result -1" in rig.sim("pelidrop-send", "1127", "7"), "1127 with an unknown kind")

    # The window: 595 x 398 client pixels, dragged by its surface left of the title buttons.
    info = rig.sim("pelidrop-window").split()
    left, top, right = int(info[5]), int(info[6]), int(info[7])
    check(info[10:12] == ["595", "398"], "client size: %s" % info)
    def hit(x, y):
        lparam = ((y & 0xFFFF) << 16) | (x & 0xFFFF)
        return rig.sim("pelidrop-send", "132", "0", str(lparam)).strip()
    check(hit(left + 100, top + 10) == "result 2", "surface is not the caption")
    check(hit(right - 10, top + 10) == "result 1", "close button is the caption")

    # Escape acts as the close button; with no download running it closes at once.
    rig.sim("pelidrop-post", "256", "27")
    check(first.wait(timeout=30) == 1, "exit code after Escape: %s" % first.returncode)


def download_handover(rig):
    """A "download" request handed to the running instance becomes a task with referrer, cookie,
    folder (with a blank) and the user's name; the file arrives with the served bytes."""
    rig.start_pelidrop()
    digest = rig.serve("served.bin", 3 * 1024 * 1024 + 17)
    folder = os.path.join(rig.tmp, "my downloads")
    os.makedirs(folder)
    out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                  "--set", "URL=" + rig.url("served.bin", "?from=handover"),
                  "--set", "ReferURL=http://127.0.0.1:%s/page.html" % rig.port,
                  "--set", "Cookie=session=abc123",
                  "--set", "SavePath=" + winpath(folder) + "\\",
                  "--set", "AnchorText=chosen name.bin", "--set", "UserNamed=true")
    check(parse_exit(out) == 0, "hand-over: " + out)
    rig.wait_file(os.path.join(folder, "chosen name.bin"), digest)
    seen = [e for e in rig.requests("from=handover") if e.get("method") == "GET"]
    check(seen, "no GET reached the server")
    check(any(header(e, "Referer") == "http://127.0.0.1:%s/page.html" % rig.port for e in seen), "no referrer")
    check(any("session=abc123" in (header(e, "Cookie") or "") for e in seen), "no cookie")

    # Not user-named: the engine's name for the link, not the anchor text.
    digest2 = rig.serve("linkname.bin", 4096)
    out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                  "--set", "URL=" + rig.url("linkname.bin"), "--set", "SavePath=" + winpath(folder) + "\\",
                  "--set", "AnchorText=ignored.bin")
    check(parse_exit(out) == 0, "hand-over: " + out)
    rig.wait_file(os.path.join(folder, "linkname.bin"), digest2)
    check(not os.path.exists(os.path.join(folder, "ignored.bin")), "anchor text used as the name")


def invalid_link_running(rig):
    """An invalid link handed to the running instance shows "出错了" there; the sender waits for it."""
    rig.start_pelidrop()
    sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                                "--set", "URL=this is no link")
    shown = rig.dialog("出错了", "--click", "1004")
    check("-1 非法的下载地址" in shown and "1004 确定" in shown, "error box: " + shown)
    check("1040" not in shown and "1038" not in shown, "error box shows more than one button: " + shown)
    out = sender.finish()
    check(parse_exit(out) == 0, "sender: " + out)
    check("visible 1" in rig.sim("pelidrop-window"), "the window is gone")


def invalid_link_first_instance(rig):
    """"download" with an invalid link in a first instance: the error box, then exit 1, never a window."""
    sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                                "--set", "URL=::bad::")
    shown = rig.dialog("出错了")
    check("非法的下载地址" in shown, "error box: " + shown)
    check("visible 0" in rig.sim("pelidrop-window"), "the main window was shown")
    rig.dialog("出错了", "--click", "1004")
    out = sender.finish()
    check(parse_exit(out) == 1, "first instance: " + out)


def batch_entry(link, size, name):
    l, n = link.encode("utf-16-le"), name.encode("utf-16-le")
    return struct.pack("<I", len(l)) + l + struct.pack("<qI", size, len(n)) + n


BATCH_TITLE = "批量新建任务"


def batch_block(*entries, total=None):
    body = b"".join(entries)
    return struct.pack("<I", 4 + len(body) if total is None else total) + body


def write_file(rig, name, data):
    path = os.path.join(rig.tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def save_dir(rig, name):
    """The browser's last save folder (OMSaveDir.dat), which the batch dialog starts with."""
    folder = os.path.join(rig.tmp, name)
    os.makedirs(folder)
    with open(os.path.join(rig.data, "OMSaveDir.dat"), "wb") as f:
        f.write(("  " + winpath(folder) + "\\\r\n").encode("ascii"))
    return folder


def batch_states(rig, *actions):
    """Runs the actions on the batch dialog, then reads the enabling of "开始下载", "全选", "反选"."""
    # A probe waits 15 s for the dialog; a loaded machine may take longer to start Pelidrop.
    end = time.time() + 90
    while True:
        out = rig.dialog(BATCH_TITLE, *actions, "--enabled", "1031", "--enabled", "1034", "--enabled", "1035")
        if "no dialog" not in out or time.time() > end:
            break
    check("no dialog" not in out, "the batch dialog is not there: " + out)
    return tuple(int(l.split()[2]) for l in out.splitlines() if l.startswith("enabled ")), out


def pixel(rig, row, *actions):
    out = rig.dialog(BATCH_TITLE, *actions, "--row-pixel", str(row))
    for line in out.splitlines():
        if line.startswith("pixel "):
            return tuple(int(v) for v in line.split()[2:5])
    raise Failure("no pixel: " + out)


def near(colour, expected, slack=24):
    return all(abs(a - b) <= slack for a, b in zip(colour, expected))


def register_recorder(rig, extension):
    """Files of `extension` open with the recorder (undone by the returned function), which
    writes how it was started to the returned record path."""
    record = os.path.join(rig.tmp, "opened.txt")
    os.environ["PD_RECORD"] = winpath(record)
    kind = "pdbatchfile"
    command = '"%s" "%%1"' % winpath(os.path.join(rig.bin, "recorder.exe"))
    reg = lambda *args: subprocess.run([WINE_RUN, "--prefix=" + rig.prefix, "reg", *args], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    reg("add", "HKCR\\" + extension, "/ve", "/d", kind, "/f")
    reg("add", "HKCR\\%s\\shell\\open\\command" % kind, "/ve", "/d", command, "/f")

    def undo():
        reg("delete", "HKCR\\" + extension, "/f")
        reg("delete", "HKCR\\" + kind, "/f")
    return record, undo


def batch_choose(rig):
    """A first instance shows three entries in reverse order, all ticked, 600.00KB in total; the
    check boxes follow the pointer (hover, pressed) and a click unticks; "反选"/"全选" and the
    enabling rules; "开始下载" creates exactly the ticked entries in the browser's last folder (a
    folder typed into the edit box is ignored), with the files' digests at the server."""
    folder = save_dir(rig, "batch target")
    typed = os.path.join(rig.tmp, "typed")
    # second.pdbatch opens with the recorder: a batch task must never open its file when done.
    record, undo = register_recorder(rig, ".pdbatch")
    try:
        choose_and_start(rig, folder, typed, record)
    finally:
        undo()


def choose_and_start(rig, folder, typed, record):
    sizes = {"first.bin": 100000, "second.pdbatch": 200000, "third.bin": 314400}  # 600 KiB together
    digests = {name: rig.serve(name, size) for name, size in sizes.items()}
    sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "batchdownload", "--no-wait",
                                *sum((["--batch", "%s|%d|%s" % (rig.url(n), s, n)] for n, s in sizes.items()), []))
    states, shown = batch_states(rig, "--rows", "1033", "--text", "1036")
    for text in ["1038 600.00KB", "text 1036 " + winpath(folder) + "\\", "1032 更改目录", "1034 全选", "1035 反选",
                 "rows 1033 3"]:
        check(text in shown, "dialog lacks %r: %s" % (text, shown))
    check(states == (1, 0, 1), "states when opened: %s" % (states,))

    blue, hover, pressed = (0, 128, 236), (40, 152, 250), (0, 100, 200)
    check(near(pixel(rig, 2), blue), "row 2 not ticked: %s" % (pixel(rig, 2),))
    check(near(pixel(rig, 0, "--row-hover", "0"), hover), "no hover look")
    check(near(pixel(rig, 0, "--row-press", "0"), pressed), "no pressed look")
    states, _ = batch_states(rig, "--row-release", "0")
    check(states == (1, 1, 1), "states with one row unticked: %s" % (states,))
    check(min(pixel(rig, 0)) > 220, "row 0 still ticked: %s" % (pixel(rig, 0),))
    check(near(pixel(rig, 1), blue), "row 1 lost its tick")

    for link, expected in [("1035", (0, 1, 0)), ("1034", (1, 0, 1))]:
        states, _ = batch_states(rig, "--click", link, "--sleep", "300")
        check(states == expected, "after %s: %s" % (link, states))
    check(near(pixel(rig, 0), blue), "全选 left row 0 unticked")
    states, _ = batch_states(rig, "--row-click", "0", "--row-click", "1", "--row-click", "2")
    check(states == (0, 1, 0), "every row unticked by hand: %s" % (states,))
    states, _ = batch_states(rig, "--row-click", "1", "--row-click", "2", "--set-text", "1036", winpath(typed))
    check(states == (1, 1, 1), "two rows ticked again: %s" % (states,))
    rig.dialog(BATCH_TITLE, "--click", "1031")

    check("exit" not in sender.finish(), "Pelidrop ended instead of showing its window")
    for name in ["first.bin", "second.pdbatch"]:  # the list shows third.bin on top: row 0
        rig.wait_file(os.path.join(folder, name), digests[name])
    time.sleep(3)
    check(not rig.requests("third.bin"), "the unticked entry was fetched")
    check(not os.path.exists(record), "a finished batch file was opened")
    check(not os.path.exists(typed), "the typed folder was used")


def batch_cancel(rig):
    """"取消" exits 0, creates nothing and leaves the block byte for byte as the browser wrote it."""
    save_dir(rig, "unused")
    rig.serve("never.bin", 1000)
    sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "batchdownload", "--dump-batch",
                                "--batch", rig.url("never.bin") + "|1000|never.bin")
    states, shown = batch_states(rig, "--rows", "1033")
    check("1038 1000Byte" in shown and "rows 1033 1" in shown, "dialog: " + shown)
    rig.dialog(BATCH_TITLE, "--click", "1030")
    out = sender.finish()
    check(parse_exit(out) == 0, "cancel: " + out)
    digests = [l.split()[2] for l in out.splitlines() if l.startswith("batch digest-")]
    check(len(digests) == 2 and digests[0] == digests[1], "the block changed: " + out)
    check("no window" in rig.sim("pelidrop-window"), "a main window showed")
    check(not rig.requests("never.bin"), "the entry was fetched")


def batch_hostile(rig):
    """A hostile block shows only what the reader accepts: an over-long link or name ends the list,
    T past the data area is capped, no entry shows an empty list ("全选" alone enabled)."""
    good = batch_entry(rig.url("ok.bin"), 1536, "ok.bin")
    long_link = struct.pack("<I", 2048) + b"a" * 2048 + struct.pack("<qI", 5, 2) + b"x\0"
    long_name = batch_entry(rig.url("n.bin"), 5, "n" * 512)
    # Each closed another way: "取消" (1030), or IDCANCEL as the close box and Escape send it (2).
    cases = [
        ("no entry", batch_block(total=0), 0, "0Byte", (0, 1, 0), "2"),
        ("T of 4", batch_block(), 0, "0Byte", (0, 1, 0), "1030"),
        ("long link", batch_block(good, long_link), 1, "1.50KB", (1, 0, 1), "2"),
        ("long name", batch_block(good, long_name, good), 1, "1.50KB", (1, 0, 1), "1030"),
        # Capped at the area's end: what follows the two entries is zeros, read as empty entries.
        ("T past the area", batch_block(good, good, total=90000), 2 + (81920 - 4 - 2 * len(good)) // 16, "3.00KB",
         (1, 0, 1), "2"),
    ]
    for name, block, rows, total, expected, close in cases:
        path = write_file(rig, "hostile.bin", block)
        sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "batchdownload",
                                    "--batch-file", winpath(path))
        states, shown = batch_states(rig, "--rows", "1033")
        check("rows 1033 %d" % rows in shown and "1038 " + total in shown, "%s: %s" % (name, shown))
        check(states == expected, "%s: states %s" % (name, states))
        rig.dialog(BATCH_TITLE, "--click", close)
        check(parse_exit(sender.finish()) == 0, name + ": closing did not exit 0")


def batch_running(rig):
    """"batchdownload" with a running instance rewrites the block with the selection only and
    posts it: the running window creates that entry in the browser's last folder."""
    folder = save_dir(rig, "running target")
    rig.start_pelidrop()
    d1 = rig.serve("b1.bin", 10)
    rig.serve("b2.bin", 20)
    good = batch_entry(rig.url("b1.bin"), 10, "b1.bin") + batch_entry(rig.url("b2.bin"), 20, "b2.bin")
    path = write_file(rig, "batch.bin", batch_block(good))
    # The browser keeps its block alive after the forwarding instance ended: the running window
    # reads it only when it gets to the posted message.
    sender = rig.sim_background("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "batchdownload",
                                "--hold-ms", "10000", "--batch-file", winpath(path), "--dump-batch")
    states, shown = batch_states(rig, "--rows", "1033", "--row-click", "0")  # b2.bin, on top
    check("rows 1033 2" in shown and states == (1, 1, 1), "dialog: %s %s" % (states, shown))
    rig.dialog(BATCH_TITLE, "--click", "1031")
    out = sender.finish()
    check(parse_exit(out) == 0, "batch: " + out)
    entry = batch_entry(rig.url("b1.bin"), 10, "b1.bin")
    check("batch T %d" % (4 + len(entry)) in out, "block not rewritten: " + out)
    entries = [l for l in out.splitlines() if l.startswith("entry ")]
    check(entries == ["entry %s|10|b1.bin" % rig.url("b1.bin")], "entries: %s" % entries)
    rig.wait_file(os.path.join(folder, "b1.bin"), d1)
    time.sleep(1)
    check(not rig.requests("b2.bin"), "the unticked entry was fetched")


def exit_prompt(rig):
    """Closing with a running download asks; "取消" keeps the window, "确定" with "下次不再提示"
    ticked closes it (exit 1) and writes ExitNotify=0."""
    first = rig.start_pelidrop()
    rig.serve("slow.bin", 4 * 1024 * 1024)
    folder = os.path.join(rig.tmp, "slow")
    os.makedirs(folder)
    out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                  "--set", "URL=" + rig.url("slow.bin", "?rate=20000"), "--set", "SavePath=" + winpath(folder) + "\\")
    check(parse_exit(out) == 0, "hand-over: " + out)
    rig.wait_for(lambda: rig.requests("slow.bin"), "the download to start")
    time.sleep(1.5)

    rig.sim("pelidrop-post", "16")  # WM_CLOSE, as the close button sends it
    shown = rig.dialog("退出提示", "--click", "1004")
    for text in ["-1 退出提示：有任务在运行，确定退出？", "1040 下次不再提示", "1004 取消", "1038 确定"]:
        check(text in shown, "prompt lacks %r: %s" % (text, shown))
    time.sleep(1)
    window = rig.sim("pelidrop-window")
    check(first.poll() is None and "visible 1" in window,
          "取消 closed the window (exit %s, %r, prompt %r)" % (first.poll(), window, shown))

    rig.sim("pelidrop-post", "16")
    rig.dialog("退出提示", "--check", "1040", "--click", "1038")
    check(first.wait(timeout=60) == 1, "exit code after closing: %s" % first.returncode)
    with open(os.path.join(rig.data, "user.conf"), "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")
    check("ExitNotify=0" in text, "user.conf: %r" % text)


SCENARIOS = {f.__name__: f for f in [engine_absent, second_instance_verbs, download_handover, invalid_link_running,
                                     invalid_link_first_instance, batch_choose, batch_cancel, batch_hostile, batch_running,
                                     exit_prompt]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    rig = Rig(args.bin, args.prefix)
    try:
        SCENARIOS[args.scenario](rig)
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        rig.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

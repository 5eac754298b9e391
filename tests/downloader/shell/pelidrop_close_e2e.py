#!/usr/bin/env python3
"""Pelidrop's close with downloads stalled on a server that accepts and never answers: the process
ends and frees KVMutex in time, and a browser request right after starts a new instance that takes
it. The rig of pelidrop_e2e.py, the loopback servers of with-servers.sh (PD_HANG_PORT).

usage: pelidrop_close_e2e.py --bin BIN --prefix WINEPREFIX
"""
import argparse
import json
import os
import sys
import time

from pelidrop_e2e import Failure, Rig, check, parse_exit, winpath

# Generous against a loaded machine: an engine that waits on its sockets lingers 25 s and more.
CLOSE_LIMIT_S = 10.0


def hang_connections(rig):
    with open(rig.log, encoding="utf-8") as f:
        return [e for e in map(json.loads, f) if e.get("event") == "hang"]


def close_stalled(rig):
    first = rig.start_pelidrop()
    hang = os.environ["PD_HANG_PORT"]
    folder = os.path.join(rig.tmp, "stalled")
    os.makedirs(folder)
    for name in ["first.bin", "second.bin"]:
        out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download",
                      "--set", "URL=http://127.0.0.1:%s/files/%s" % (hang, name),
                      "--set", "SavePath=" + winpath(folder) + "\\")
        check(parse_exit(out) == 0, "hand-over: " + out)
    rig.wait_for(lambda: len(hang_connections(rig)) >= 2, "both downloads to reach the silent server", proc=first)
    time.sleep(1)
    check("mutex held" in rig.sim("pelidrop-mutex"), "the running instance holds no mutex")

    rig.sim("pelidrop-post", "16")  # WM_CLOSE; the prompt asks, "确定" closes
    probing = time.monotonic()
    shown = rig.dialog("退出提示", "--click", "1038")
    # The click goes out while the probe runs: times count from the probe's start, an upper bound.
    probed = time.monotonic() - probing
    check("1038 确定" in shown, "no exit prompt: " + shown)
    try:
        code = first.wait(timeout=120)
    except Exception:
        raise Failure("Pelidrop still runs 120 s after its close")
    ended = time.monotonic() - probing
    mutex = rig.sim("pelidrop-mutex")
    freed = time.monotonic() - probing
    print("closed with stalled downloads: process gone within %.1f s of the click, mutex seen free within %.1f s"
          " (the clicking probe itself took %.1f s)" % (ended, freed, probed))
    check(code == 1, "exit code after closing: %s" % code)
    check("mutex free" in mutex, "KVMutex still held after the process ended: " + mutex)
    check(ended < CLOSE_LIMIT_S, "Pelidrop lingered %.1f s after its close" % ended)

    # The browser's next request: a new instance starts, shows its window and downloads the file.
    digest = rig.serve("after.bin", 200000)
    out = rig.sim("pelidrop-run", "--exe", "Pelidrop.exe", "--verb", "download", "--no-wait",
                  "--set", "URL=" + rig.url("after.bin"), "--set", "SavePath=" + winpath(folder) + "\\")
    check("exit" not in out, "the new instance ended instead of taking the request: " + out)
    rig.wait_file(os.path.join(folder, "after.bin"), digest)
    check("visible 1" in rig.sim("pelidrop-window"), "the new instance shows no window")
    check("mutex held" in rig.sim("pelidrop-mutex"), "the new instance holds no mutex")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    rig = Rig(args.bin, args.prefix)
    try:
        close_stalled(rig)
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        rig.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

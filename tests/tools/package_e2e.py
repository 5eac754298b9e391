#!/usr/bin/env python3
"""The x64 package end to end: the zip holds the two programs, the three DLLs (stripped, each with
the project's version resource) and the skin where the programs look for it; unpacked into an
empty folder of the wine prefix, its Pelidrop.exe takes a download from the browser simulator and
fetches the file from the loopback server.

usage: package_e2e.py --zip ZIP --version V --bin BIN --prefix WINEPREFIX
Runs inside tests/support/servers/with-servers.sh with DISPLAY set.
"""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "downloader", "shell"))
from pelidrop_e2e import Failure, Rig, check, winpath  # noqa: E402

BINARIES = ["Pelidrop.exe", "Pixmend.exe", "Haulcore.dll", "RARivaver.dll", "Tessary.dll"]


def check_contents(archive, top, skin):
    names = {n for n in archive.namelist() if not n.endswith("/")}
    expected = {top + "/" + b for b in BINARIES} | {top + "/skin/downloader/" + p for p in skin}
    check(names == expected, "zip contents differ: extra %s, missing %s"
          % (sorted(names - expected), sorted(expected - names)))


def check_binary(path, version):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    for key, value in [("FileVersion", version), ("ProductVersion", version), ("OriginalFilename", name)]:
        needle = (key + "\0").encode("utf-16-le")
        at = data.find(needle)
        check(at >= 0, "%s has no %s" % (name, key))
        # The value follows the key, aligned to 4 bytes.
        rest = data[at + len(needle):at + len(needle) + 200]
        check((value + "\0").encode("utf-16-le") in rest, "%s: %s is not %s" % (name, key, value))
    sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], capture_output=True, text=True).stdout
    check(".debug" not in sections and sections, "%s is not stripped" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if not os.path.isfile(args.zip):
        print("FAILED: no package at %s (tools/package.sh makes it)" % args.zip)
        return 1
    top = "Pelidrop-%s-x64" % args.version
    skin = sorted(os.listdir(os.path.join(args.bin, "skin", "downloader")))
    target = os.path.join(args.prefix, "drive_c", "pd-package-%d" % os.getpid())
    rig = Rig(args.bin, args.prefix)
    try:
        with zipfile.ZipFile(args.zip) as archive:
            check_contents(archive, top, skin)
            os.makedirs(target)
            archive.extractall(target)
        unpacked = os.path.join(target, top)
        for name in BINARIES:
            check_binary(os.path.join(unpacked, name), args.version)

        digest = rig.serve("packaged.bin", 2 * 1024 * 1024 + 5)
        folder = os.path.join(rig.tmp, "downloads")
        os.makedirs(folder)
        out = rig.sim("pelidrop-run", "--exe", "C:\\pd-package-%d\\%s\\Pelidrop.exe" % (os.getpid(), top),
                      "--verb", "download", "--no-wait",
                      "--set", "URL=" + rig.url("packaged.bin"), "--set", "SavePath=" + winpath(folder) + "\\")
        check("exit" not in out, "the packaged Pelidrop ended: " + out)
        rig.wait_file(os.path.join(folder, "packaged.bin"), digest)
        window = rig.sim("pelidrop-window")
        check("visible 1" in window, "no window: " + window)
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        rig.close()
        shutil.rmtree(target, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

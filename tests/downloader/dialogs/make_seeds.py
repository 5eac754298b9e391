#!/usr/bin/env python3
"""Writes the seed files the BT dialog tests open into the folder given:
  album.torrent   "假期相册": readme.txt, photos/beach.jpg, a pad file, video.mp4, notes.pdf
  single.torrent  one file, disk.iso
  broken.torrent  not a seed file at all
Bencoded by hand; the piece hashes are filler (the dialog never checks pieces). The tracker is
the loopback test server when PD_HTTP_PORT names it (a started task announces there), else a
closed port."""
import os
import sys

def ben(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode("utf-8")
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(ben(x) for x in v) + b"e"
    return b"d" + b"".join(ben(k) + ben(v[k]) for k in sorted(v)) + b"e"

PIECE = 16384

def seed(info, total):
    info["piece length"] = PIECE
    info["pieces"] = bytes(range(20)) * ((total + PIECE - 1) // PIECE)
    port = os.environ.get("PD_HTTP_PORT", "1")
    return ben({"announce": "http://127.0.0.1:%s/announce" % port, "info": info})

ALBUM = [  # (path, length, attr)
    (["readme.txt"], 1000, None),
    (["photos", "beach.jpg"], 2097152, None),
    ([".pad", "15384"], 15384, "p"),
    (["video.mp4"], 734003, None),
    (["notes.pdf"], 1536, None),
]

def main(out):
    files = []
    for path, length, attr in ALBUM:
        f = {"length": length, "path": path}
        if attr:
            f["attr"] = attr
        files.append(f)
    album = seed({"name": "假期相册", "files": files}, sum(f[1] for f in ALBUM))
    single = seed({"name": "disk.iso", "length": 1048576}, 1048576)
    for name, data in (("album.torrent", album), ("single.torrent", single),
                       ("broken.torrent", b"d4:infoi3ee")):
        with open(f"{out}/{name}", "wb") as f:
            f.write(data)

if __name__ == "__main__":
    main(sys.argv[1])

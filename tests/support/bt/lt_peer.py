#!/usr/bin/python3
"""A real BitTorrent peer for the interop tests, on Debian's python3-libtorrent.

  lt_peer.py make DIR TORRENT PIECE_LENGTH [--hybrid] NAME:SIZE...
                                  files of seeded bytes and their torrent (v1, or v1 and v2 with
                                  pad files between the files)
  lt_peer.py seed DIR TORRENT ADDRESS PORT [--partial]
                                  --partial: the files hold only some pieces whole (the others
                                  zeroed); libtorrent checks them and, in upload mode, serves
                                  exactly the pieces it found whole
  lt_peer.py leech DIR TORRENT ADDRESS PORT PEER_ADDRESS PEER_PORT

seed prints "ready" once it listens and then runs until it is stopped; leech exits 0 once every
piece is downloaded and checked, 1 when it gives up.
"""
import os
import sys
import time

import libtorrent as lt


def settings(address, port):
    return {
        "listen_interfaces": "%s:%d" % (address, port),
        # TCP only: the engine speaks no uTP, and the fallback from uTP costs seconds.
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        # Plain handshakes out: the engine speaks no stream encryption.
        "out_enc_policy": int(lt.enc_policy.disabled),
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert.category_t.all_categories,
    }


def make(folder, torrent, piece_length, files, hybrid):
    top = os.path.join(folder, "content")
    fs = lt.file_storage()
    seed = 1
    for entry in files:
        name, size = entry.rsplit(":", 1)
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = bytearray()
        x = seed
        while len(data) < int(size):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            data += x.to_bytes(4, "little")
        with open(path, "wb") as f:
            f.write(bytes(data[: int(size)]))
        seed += 1
    lt.add_files(fs, top)
    t = lt.create_torrent(fs, int(piece_length), flags=0 if hybrid else lt.create_torrent.v1_only)
    t.add_tracker("http://127.0.0.1:9/announce")
    lt.set_piece_hashes(t, folder)
    with open(torrent, "wb") as f:
        f.write(lt.bencode(t.generate()))


def seed(folder, torrent, address, port, partial):
    info = lt.torrent_info(torrent)
    ses = lt.session(settings(address, port))
    if partial:
        params = {"ti": info, "save_path": folder, "flags": lt.torrent_flags.upload_mode}
    else:
        params = {"ti": info, "save_path": folder, "flags": lt.torrent_flags.seed_mode}
    handle = ses.add_torrent(params)
    # Torrents are added and checked in the background: a peer that connects before would be
    # turned away.
    while not ses.is_listening() or handle.status().state not in (
        lt.torrent_status.seeding,
        lt.torrent_status.downloading,
        lt.torrent_status.finished,
    ):
        time.sleep(0.05)
    print("ready", ses.listen_port(), flush=True)
    while True:
        ses.pop_alerts()
        time.sleep(0.2)


def leech(folder, torrent, address, port, peer_address, peer_port):
    ses = lt.session(settings(address, port))
    handle = ses.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
    handle.connect_peer((peer_address, int(peer_port)))
    deadline = time.time() + 120
    while time.time() < deadline:
        status = handle.status()
        if status.is_seeding:
            print("done", flush=True)
            return 0
        if status.num_peers == 0:
            handle.connect_peer((peer_address, int(peer_port)))
        ses.pop_alerts()
        time.sleep(0.2)
    print("gave up at", handle.status().progress, flush=True)
    return 1


def main(argv):
    mode = argv[1]
    if mode == "make":
        files = [a for a in argv[5:] if a != "--hybrid"]
        make(argv[2], argv[3], argv[4], files, "--hybrid" in argv)
        return 0
    if mode == "seed":
        seed(argv[2], argv[3], argv[4], int(argv[5]), "--partial" in argv)
        return 0
    if mode == "leech":
        return leech(argv[2], argv[3], argv[4], int(argv[5]), argv[6], int(argv[7]))
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

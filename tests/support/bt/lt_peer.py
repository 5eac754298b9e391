#!/usr/bin/python3
"""A real BitTorrent peer for the interop tests, on Debian's python3-libtorrent.

  lt_peer.py make DIR TORRENT PIECE_LENGTH [--hybrid] [--private] [--single] [--tracker URL[,URL...]]...
                NAME:SIZE...
                                  files of seeded bytes and their torrent (v1, or v1 and v2 with
                                  pad files between the files); each --tracker is one tier (without
                                  any, one tracker nobody answers); --single: one file DIR/content,
                                  a single-file torrent of that name
  lt_peer.py seed DIR TORRENT ADDRESS PORT [--partial] [--allow ADDRESS] [--rate BYTES]
                                  --partial: the files hold only some pieces whole (the others
                                  zeroed); libtorrent checks them and, in upload mode, serves
                                  exactly the pieces it found whole. --allow: no other address may
                                  connect. --rate: upload bytes per second at most
  lt_peer.py leech DIR TORRENT ADDRESS PORT [PEER_ADDRESS PEER_PORT] [--pieces N]
                                  without a peer, the torrent's trackers find them; --pieces: done
                                  once N pieces are downloaded and checked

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


def make(folder, torrent, piece_length, files, hybrid, tiers=(), private=False, single=False):
    top = os.path.join(folder, "content")
    fs = lt.file_storage()
    seed = 1
    for entry in files:
        name, size = entry.rsplit(":", 1)
        path = top if single else os.path.join(top, name)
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
    if not tiers:
        t.add_tracker("http://127.0.0.1:9/announce")
    for tier, urls in enumerate(tiers):
        for url in urls.split(","):
            t.add_tracker(url, tier)
    if private:
        t.set_priv(True)
    lt.set_piece_hashes(t, folder)
    with open(torrent, "wb") as f:
        f.write(lt.bencode(t.generate()))


def seed(folder, torrent, address, port, partial, allow=None, rate=0):
    info = lt.torrent_info(torrent)
    config = settings(address, port)
    if rate:
        config["upload_rate_limit"] = rate
    ses = lt.session(config)
    if rate:
        # Loopback peers are "local", which has no limit of its own by default.
        local = ses.get_peer_class(ses.local_peer_class_id)
        local["upload_limit"] = rate
        ses.set_peer_class(ses.local_peer_class_id, local)
    if allow:
        f = lt.ip_filter()
        f.add_rule("0.0.0.0", "255.255.255.255", 1)
        f.add_rule(allow, allow, 0)
        ses.set_ip_filter(f)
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


def leech(folder, torrent, address, port, peer_address, peer_port, pieces=0):
    ses = lt.session(settings(address, port))
    handle = ses.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
    if peer_address:
        handle.connect_peer((peer_address, int(peer_port)))
    deadline = time.time() + 120
    while time.time() < deadline:
        status = handle.status()
        if status.is_seeding or (pieces and status.num_pieces >= pieces):
            print("done", flush=True)
            return 0
        if status.num_peers == 0 and peer_address:
            handle.connect_peer((peer_address, int(peer_port)))
        ses.pop_alerts()
        time.sleep(0.2)
    print("gave up at", handle.status().progress, flush=True)
    return 1


def options(args, valued):
    """Splits --flag and --name VALUE (names in `valued`, repeatable) from the positional words."""
    flags, values, words = set(), {}, []
    i = 0
    while i < len(args):
        if args[i] in valued and i + 1 < len(args):
            values.setdefault(args[i], []).append(args[i + 1])
            i += 2
        elif args[i].startswith("--"):
            flags.add(args[i])
            i += 1
        else:
            words.append(args[i])
            i += 1
    return flags, values, words


def main(argv):
    mode = argv[1]
    flags, values, words = options(argv[2:], {"--tracker", "--allow", "--rate", "--pieces"})
    if mode == "make":
        make(words[0], words[1], words[2], words[3:], "--hybrid" in flags, values.get("--tracker", []),
             "--private" in flags, "--single" in flags)
        return 0
    if mode == "seed":
        seed(words[0], words[1], words[2], int(words[3]), "--partial" in flags,
             values.get("--allow", [None])[0], int(values.get("--rate", [0])[0]))
        return 0
    if mode == "leech":
        peer = words[4:6] if len(words) >= 6 else [None, None]
        return leech(words[0], words[1], words[2], int(words[3]), peer[0], peer[1],
                     int(values.get("--pieces", [0])[0]))
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Debian's amule daemon as a sharing peer on loopback for the engine's eD2k tests: its own config
folder, no servers, no Kad, no update checks, free ports; it hashes its shared files at start and
serves them once hashed. Links with part hashes come from its own link tool (alcc)."""
import hashlib
import os
import socket
import struct
import subprocess
import time

PART = 9728000


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def alcc_link(path):
    """The peer tool's link of a file, with part hashes for files of more than one part."""
    out = subprocess.run(["/usr/bin/alcc", "-p", os.path.basename(path)], cwd=os.path.dirname(path),
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return out.strip()


def packet(protocol, opcode, payload):
    return struct.pack("<BIB", protocol, len(payload) + 1, opcode) + payload


class Amuled:
    """One daemon sharing the files of `shared` (a folder it reads), uploads capped at `max_upload`
    KiB/s (16-bit values; the largest lifts the cap)."""

    def __init__(self, work, shared, max_upload=60000):
        self.dir = work
        conf = os.path.join(work, "conf")
        temp = os.path.join(work, "temp")
        os.makedirs(conf)
        os.makedirs(temp)
        self.port = free_port()
        self.ec_port = free_port()
        # The daemon runs only with its control port open; the password is a throwaway.
        self.password = os.urandom(8).hex()
        with open(os.path.join(conf, "amule.conf"), "w") as f:
            f.write("[eMule]\nNick=sharer\nAddress=127.0.0.1\nPort=%d\nUDPPort=%d\nUDPDisable=1\n"
                    "IncomingDir=%s\nTempDir=%s\nConnectToKad=0\nConnectToED2K=0\nAutoconnect=0\n"
                    "Reconnect=0\nNewVersionCheck=0\nMaxUpload=%d\nMaxDownload=30000\n"
                    "UploadCapacity=%d\nDownloadCapacity=30000\nSlotAllocation=3000\nUPnPEnabled=0\n"
                    "[ExternalConnect]\nAcceptExternalConnections=1\nECAddress=127.0.0.1\nECPort=%d\n"
                    "ECPassword=%s\nUPnPECEnabled=0\n"
                    % (self.port, self.port + 1, shared, temp, max_upload, max(max_upload, 1000),
                       self.ec_port, hashlib.md5(self.password.encode()).hexdigest()))
        self.log = open(os.path.join(work, "daemon.log"), "w")
        self.proc = subprocess.Popen(["/usr/bin/amuled", "--config-dir=" + conf], stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def wait_serving(self, hashes, limit=60):
        """Until the daemon listens and serves every file (it answers a name request with the name
        once it hashed the file); a hang guard, not a measure."""
        t0 = time.monotonic()
        pending = list(hashes)
        while pending and time.monotonic() - t0 < limit:
            if self.proc.poll() is not None:
                return False
            if self.serves(pending[0]):
                pending.pop(0)
            else:
                time.sleep(0.25)
        return not pending

    def serves(self, file_hash_hex):
        # From an address of its own with its own user hash: the daemon takes a known address with
        # a new hash for a hash thief.
        s = socket.socket()
        s.settimeout(10)
        try:
            s.bind(("127.0.0.20", 0))
            s.connect(("127.0.0.1", self.port))
            user = bytes([20] * 5 + [14] + [20] * 8 + [111, 20])
            nick = b"probe"
            tags = struct.pack("<I", 1) + struct.pack("<BHB", 2, 1, 1) + struct.pack("<H", len(nick)) + nick
            hello = bytes([16]) + user + struct.pack("<IH", 0, 0) + tags + struct.pack("<IH", 0, 0)
            s.sendall(packet(0xE3, 0x01, hello) + packet(0xE3, 0x58, bytes.fromhex(file_hash_hex)))
            buf = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return False
                buf += chunk
                while len(buf) >= 6:
                    proto, length, op = struct.unpack("<BIB", buf[:6])
                    if len(buf) < 5 + length:
                        break
                    buf = buf[5 + length:]
                    if proto == 0xE3 and op == 0x59:
                        return True
                    if proto == 0xE3 and op == 0x48:
                        return False
        except OSError:
            return False
        finally:
            s.close()

    def uploaded(self):
        """The daemon's statistics as its command-line client prints them (over the control
        port)."""
        out = subprocess.run(["/usr/bin/amulecmd", "-h", "127.0.0.1", "-p", str(self.ec_port), "-P",
                              self.password, "-c", "statistics"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=60).stdout
        return out

    def log_tail(self, lines=30):
        """The end of the daemon's own log, to show why it did what it did."""
        self.log.flush()
        try:
            with open(os.path.join(self.dir, "daemon.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError as e:
            return str(e)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

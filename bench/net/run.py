#!/usr/bin/python3
"""The network core against curl and aria2c, all fetching from nginx on loopback (not a test).

nginx (Debian's package; installed here when missing) is started on free ports of 127.0.0.1 with
three servers: unthrottled, limit_rate 2m per connection, and HTTPS with a fresh certificate for
localhost (trusted in the wine prefix for the run, then removed). Cases, tools taking turns:
  1 GiB unthrottled, 64 MiB at 2 MiB/s per connection, 1 GiB over HTTPS:
      curl, aria2c (defaults), aria2c -x16 -s16 -k1M, the engine through its test host
  1,000 files of 16 KB: Tessary.dll alone (fetch_bench.exe ... dll) beside
      curl --parallel --parallel-max 6
Prints medians, ratios, CPU seconds per GiB (this process's children: the tool, and for the
engine the wine process; wineserver is not a child and is not counted), and the machine's
loopback and disk limits.

usage: bench/net/run.py --build BUILD/win [--runs 3] [--big-mib 1024] [--small-mib 64]
"""
import argparse
import os
import random
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")
MIB = 1 << 20


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def win(p):
    return "Z:" + p.replace("/", "\\")


def ensure_nginx():
    if shutil.which("nginx") or os.path.exists("/usr/sbin/nginx"):
        return "/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else shutil.which("nginx")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "nginx-light"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return "/usr/sbin/nginx"


def start_nginx(work, root):
    ports = {"plain": free_port(), "limited": free_port(), "tls": free_port()}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                    os.path.join(work, "key.pem"), "-out", os.path.join(work, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "x509", "-in", os.path.join(work, "cert.pem"), "-outform", "DER", "-out",
                    os.path.join(work, "cert.der")], check=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off;
worker_processes 2;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(w)s/tmp; proxy_temp_path %(w)s/tmp; fastcgi_temp_path %(w)s/tmp;
  uwsgi_temp_path %(w)s/tmp; scgi_temp_path %(w)s/tmp;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  types { application/octet-stream bin; image/png png; }
  server { listen 127.0.0.1:%(plain)d; root %(r)s; }
  server { listen 127.0.0.1:%(limited)d; root %(r)s; limit_rate 2m; }
  server { listen 127.0.0.1:%(tls)d ssl; root %(r)s; ssl_certificate %(w)s/cert.pem;
           ssl_certificate_key %(w)s/key.pem; }
}
""" % dict(w=work, r=root, **ports))
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    proc = subprocess.Popen([ensure_nginx(), "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", ports["tls"]), 0.2).close()
            return proc, ports
        except OSError:
            time.sleep(0.1)
    proc.terminate()
    raise RuntimeError("nginx did not start: " + open(os.path.join(work, "error.log")).read())


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, env=None, cwd=None):
    c0, t0 = children_cpu(), time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd, text=True)
    dt, cpu = time.monotonic() - t0, children_cpu() - c0
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (cmd[:3], r.returncode, r.stdout[-400:], r.stderr[-400:]))
    return dt, cpu, r.stdout


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 * MIB)
            f.write(os.urandom(n))
            left -= n


def same(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(8 * MIB), fb.read(8 * MIB)
            if x != y:
                return False
            if not x:
                return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the Windows build tree (with bin/ and CMakeCache.txt)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small-mib", type=int, default=64)
    ap.add_argument("--images", type=int, default=1000)
    args = ap.parse_args()
    bindir = os.path.join(args.build, "bin")
    prefix = None
    for line in open(os.path.join(args.build, "CMakeCache.txt")):
        if line.startswith("RIG_WINEPREFIX:PATH="):
            prefix = line.split("=", 1)[1].strip()
    env = dict(os.environ, WINEDEBUG="-all")
    work = tempfile.mkdtemp(prefix="net-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    store = os.path.join(work, "store")
    os.makedirs(store)
    env["HAULCORE_DATA_DIR"] = win(store)
    root, out = os.path.join(work, "root"), os.path.join(work, "out")
    os.makedirs(root)
    os.makedirs(out)
    nginx = None
    trusted = False
    helper = os.path.join(bindir, "net_wine_test.exe")  # adds or removes a root certificate
    try:
        make_file(os.path.join(root, "big.bin"), args.big_mib * MIB)
        make_file(os.path.join(root, "small.bin"), args.small_mib * MIB)
        os.makedirs(os.path.join(root, "img"))
        for i in range(args.images):
            with open(os.path.join(root, "img", "%d.png" % i), "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + random.Random(i).randbytes(16 * 1024 - 8))
        nginx, ports = start_nginx(work, root)
        subprocess.run([WINE_RUN, "--prefix=" + prefix, helper, "--add-root", win(os.path.join(work, "cert.der"))],
                       check=True, env=env)
        trusted = True
        plain = "http://127.0.0.1:%d/" % ports["plain"]
        limited = "http://127.0.0.1:%d/" % ports["limited"]
        secure = "https://localhost:%d/" % ports["tls"]

        loop_dt, _, _ = timed(["curl", "-s", "-f", "-o", "/dev/null", plain + "big.bin"])
        disk_dt, _, _ = timed(["dd", "if=/dev/zero", "of=" + os.path.join(work, "dd.bin"), "bs=8M",
                               "count=%d" % (args.big_mib // 8), "conv=fdatasync", "status=none"])
        os.remove(os.path.join(work, "dd.bin"))

        def aria(extra):
            return lambda url, dst: ["aria2c", "-q"] + extra + [
                "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
                "--check-certificate=false", "-d", os.path.dirname(dst), "-o", os.path.basename(dst), url]
        tools = {
            "curl": lambda url, dst: ["curl", "-s", "-f", "-k", "-o", dst, url],
            "aria2c": aria([]),
            "aria2c-x16": aria(["-x16", "-s16", "-k1M"]),
            "engine": lambda url, dst: [WINE_RUN, "--prefix=" + prefix, os.path.join(bindir, "speed_host.exe"),
                                        "download", url, win(os.path.dirname(dst)) + "\\",
                                        os.path.basename(dst)],
        }
        cases = [("%d MiB unthrottled" % args.big_mib, plain + "big.bin", "big.bin", args.big_mib),
                 ("%d MiB, 2 MiB/s per connection" % args.small_mib, limited + "small.bin", "small.bin",
                  args.small_mib),
                 ("%d MiB HTTPS" % args.big_mib, secure + "big.bin", "big.bin", args.big_mib)]
        results = {}
        for run in range(args.runs):
            for case, url, name, mib in cases:
                order = list(tools) if run % 2 == 0 else list(reversed(list(tools)))
                for tool in order:
                    if tool == "curl" and "2 MiB/s" in case and run > 0:
                        continue  # one connection at the server's limit: once is enough
                    dst = os.path.join(out, "%s-%s" % (tool, name))
                    dt, cpu, text = timed(tools[tool](url, dst), env)
                    inner = None
                    for line in text.splitlines():
                        if line.startswith("ELAPSED "):
                            inner = int(line.split()[1]) / 1000.0
                    if not same(dst, os.path.join(root, name)):
                        raise RuntimeError("%s fetched wrong bytes for %s" % (tool, case))
                    os.remove(dst)
                    r = results.setdefault(case, {}).setdefault(tool, {"mibs": [], "inner": [], "cpu": []})
                    r["mibs"].append(mib / dt)
                    r["cpu"].append(cpu / (mib / 1024))
                    if inner:
                        r["inner"].append(mib / inner)
                    print("run %d  %-30s %-11s %7.1f MiB/s%s  cpu %.2f s/GiB" % (
                        run + 1, case, tool, mib / dt, "  (transfer %.1f)" % (mib / inner) if inner else "",
                        cpu / (mib / 1024)), flush=True)

        # Many small files: Tessary alone against curl with as many connections.
        img = "http://127.0.0.1:%d/img/" % ports["plain"]
        cfg = os.path.join(work, "curl.cfg")
        with open(cfg, "w") as f:
            for i in range(args.images):
                f.write('url = "%s%d.png"\noutput = "%s/c%d.png"\n' % (img, i, out, i))
        small = {"tessary": [], "curl-parallel-6": []}
        for run in range(args.runs):
            _, _, text = timed([WINE_RUN, "--prefix=" + prefix, os.path.join(bindir, "fetch_bench.exe"), img,
                                str(args.images), "dll"], env, cwd=bindir)
            for line in text.splitlines():
                if line.startswith("dll_ms"):
                    parts = line.split()
                    if int(parts[3]) != args.images:
                        raise RuntimeError("Tessary fetched only %s" % line)
                    small["tessary"].append(float(parts[1]) / 1000)
            dt, _, _ = timed(["curl", "-s", "-f", "--parallel", "--parallel-max", "6", "-K", cfg])
            small["curl-parallel-6"].append(dt)
            print("run %d  %d x 16 KB: tessary %.2f s, curl %.2f s" % (run + 1, args.images, small["tessary"][-1],
                                                                       dt), flush=True)

        print("\nmachine: loopback (curl to /dev/null) %.0f MiB/s, disk (%d MiB + fdatasync) %.0f MiB/s" %
              (args.big_mib / loop_dt, args.big_mib, args.big_mib / disk_dt))
        for case, _, _, _ in cases:
            print("\n%s: median MiB/s of %d runs (CPU s/GiB)" % (case, args.runs))
            med = {t: statistics.median(v["mibs"]) for t, v in results[case].items()}
            for t, v in results[case].items():
                line = "  %-11s %8.1f  (%5.2f)" % (t, med[t], statistics.median(v["cpu"]))
                if v["inner"]:
                    line += "  transfer alone %.1f" % statistics.median(v["inner"])
                if t != "engine" and "engine" in med:
                    line += "   engine/%s = %.2f" % (t, med["engine"] / med[t])
                print(line)
        t, c = statistics.median(small["tessary"]), statistics.median(small["curl-parallel-6"])
        print("\n%d x 16 KB: Tessary %.2f s, curl --parallel-max 6 %.2f s, ratio %.2f (target <= 1.5)" %
              (args.images, t, c, t / c))
    finally:
        if trusted:
            subprocess.run([WINE_RUN, "--prefix=" + prefix, helper, "--remove-root",
                            win(os.path.join(work, "cert.der"))], env=env)
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

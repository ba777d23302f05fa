#!/usr/bin/env python3
"""The download engine side by side with aria2c on loopback, phase by phase.

One payload, one tracker (opentracker), and one seeder at a time: aria2c, the
engine's seeding helper, the engine with uTP alone on both sides, and nginx as
the only web seed. From each seeder every downloader fetches the payload in
alternating runs: the engine with each disk back-end, and aria2c. Then the
engine rechecks the complete payload with each back-end next to sha1sum.

Columns: seconds from the task's creation (aria2c: from its start) to the
first payload byte, the rate from 5 % to 95 % done, wall seconds, processor
seconds and peak resident memory, all medians over the runs; the ratios put
each row against aria2c downloading from the same seeder. aria2c's progress
is its written bytes (it caches up to 16 MiB before writing).

Usage: tools/bench/engine_bench.sh [BUILD_DIR] [SIZE_MiB] [RUNS]
Run it inside "unshare -n" (loopback up) when others use the machine's ports.
"""
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SIZE_MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 1
FETCH = os.path.join(BUILD, "bin", "engine_fetch")
SEED = os.path.join(BUILD, "bin", "reza_seed")
ARIA = ["aria2c", "--interface=127.0.0.1", "--disable-ipv6", "--enable-dht=false",
        "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
        "--no-conf", "--summary-interval=0", "--console-log-level=warn"]


def free_port():
    while True:
        p = random.randint(20000, 60000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", p))
                return p
            except OSError:
                continue


def wait_port(port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Work:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="engine-bench-")
        os.chmod(self.dir, 0o755)
        self.children = []
        for d in ("seed", "tracker", "data", "tmp", "www", "nginx"):
            os.makedirs(self.path(d))
        # The engine's peer log and exception log stay in the work directory.
        self.env = dict(os.environ, XDG_DATA_HOME=self.path("data"), TMPDIR=self.path("tmp"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def start(self, args, log):
        child = subprocess.Popen(args, stdout=open(self.path(log), "w"),
                                 stderr=subprocess.STDOUT, env=self.env)
        self.children.append(child)
        return child

    def stop(self, child):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(15)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def close(self):
        for c in self.children:
            self.stop(c)
        shutil.rmtree(self.dir, ignore_errors=True)


def timed(work, args, watch_file=None, size=0):
    """Runs args; returns (wall, cpu, peak KiB, stdout, first byte, 5-95 rate)."""
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", work.path("time")] +
                             args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=work.env, text=True)
    first = at5 = at95 = None
    if watch_file is not None:
        # aria2c: its own written bytes, read from /proc of the child of time.
        inner = None
        while child.poll() is None:
            now = time.monotonic() - start
            if inner is None:
                try:
                    kids = open(f"/proc/{child.pid}/task/{child.pid}/children").read().split()
                    inner = kids[0] if kids else None
                except OSError:
                    pass
            if inner is not None:
                try:
                    line = [l for l in open(f"/proc/{inner}/io") if l.startswith("wchar")][0]
                    written = int(line.split()[1])
                except (OSError, IndexError):
                    written = None
                if written is not None:
                    if first is None and written > 0:
                        first = now
                    if at5 is None and written >= size // 20:
                        at5 = now
                    if at95 is None and written >= size * 19 // 20:
                        at95 = now
            time.sleep(0.01)
    out = child.communicate()[0]
    wall, user, system, peak = open(work.path("time")).read().split()[-4:]
    rate = size * 0.9 / 1048576 / (at95 - at5) if at5 is not None and at95 and at95 > at5 else 0
    return float(wall), float(user) + float(system), int(peak), out, first, rate


def engine_fetch(work, torrent, disk, transport, size):
    out_dir = work.path("out")
    shutil.rmtree(out_dir, ignore_errors=True)
    wall, cpu, peak, out, _, _ = timed(work, [FETCH, "fetch", torrent, out_dir, "--disk-io", disk,
                                              "--transport", transport], size=size)
    f = out.split()
    if len(f) < 12:
        raise RuntimeError("engine_fetch failed: " + out)
    check(work, out_dir)
    return dict(first=float(f[1]), rate=float(f[3]), wall=wall, cpu=cpu, rss=peak / 1024,
                transport=f[11])


def aria_fetch(work, torrent, size):
    out_dir = work.path("out")
    shutil.rmtree(out_dir, ignore_errors=True)
    wall, cpu, peak, _, first, rate = timed(
        work, ARIA + ["--seed-time=0", f"--listen-port={free_port()}", "--file-allocation=none",
                      "-d", out_dir, torrent], watch_file=True, size=size)
    check(work, out_dir)
    return dict(first=first or 0, rate=rate, wall=wall, cpu=cpu, rss=peak / 1024,
                transport="tcp")


def check(work, out_dir):
    if subprocess.call(["cmp", "-s", work.path("seed", "payload.bin"),
                        os.path.join(out_dir, "payload.bin")]) != 0:
        raise RuntimeError("downloaded payload differs")


def median_row(runs):
    row = {k: statistics.median(r[k] for r in runs) for k in ("first", "rate", "wall", "cpu", "rss")}
    row["transport"] = "/".join(sorted({r["transport"] for r in runs}))
    return row


def main():
    if not os.access(FETCH, os.X_OK) or not os.access(SEED, os.X_OK):
        sys.exit(f"build {FETCH} and {SEED} first (cmake --build {BUILD} --target engine_fetch "
                 "reza_seed)")
    work = Work()
    try:
        run(work)
    finally:
        work.close()


def run(work):
    size = SIZE_MIB * 1048576
    payload = work.path("seed", "payload.bin")
    with open(payload, "wb") as f, open("/dev/urandom", "rb") as r:
        for _ in range(SIZE_MIB):
            f.write(r.read(1048576))
    os.link(payload, work.path("www", "payload.bin"))
    tport, wport = free_port(), free_port()
    announce = f"http://127.0.0.1:{tport}/announce"
    torrent, web_torrent = work.path("payload.torrent"), work.path("web.torrent")
    hashes = [subprocess.check_output([FETCH, "make-torrent", payload, announce, torrent],
                                      text=True).strip()]
    # The web seed's torrent: same payload, the tracker (no peers) and one URL seed.
    hashes.append(subprocess.check_output(
        [FETCH, "make-torrent", payload, announce, web_torrent,
         f"http://127.0.0.1:{wport}/payload.bin"], text=True).strip())
    # opentracker reads its whitelist after chroot and after dropping to nobody.
    os.chmod(work.path("tracker"), 0o755)
    with open(work.path("tracker", "whitelist"), "w") as w:
        w.write("\n".join(hashes) + "\n")
    os.chmod(work.path("tracker", "whitelist"), 0o644)
    work.start(["opentracker", "-i", "127.0.0.1", "-p", str(tport), "-P", str(tport), "-d",
                work.path("tracker"), "-w", "whitelist", "-u", "nobody"], "tracker.log")
    wait_port(tport)
    time.sleep(0.5)  # the whitelist loads after the port opens
    n = work.path("nginx")
    user = "user root;" if os.getuid() == 0 else ""
    with open(os.path.join(n, "nginx.conf"), "w") as c:
        c.write(f"daemon off; master_process off; worker_processes 1; {user}\n"
                f"pid {n}/nginx.pid; error_log {n}/error.log;\n"
                "events { worker_connections 64; }\n"
                f"http {{ access_log off; client_body_temp_path {n}/b; proxy_temp_path {n}/p;\n"
                f"fastcgi_temp_path {n}/f; uwsgi_temp_path {n}/u; scgi_temp_path {n}/s;\n"
                f"sendfile on; server {{ listen 127.0.0.1:{wport}; root {work.path('www')}; }} }}\n")
    work.start(["/usr/sbin/nginx", "-p", n, "-e", os.path.join(n, "error.log"), "-c",
                os.path.join(n, "nginx.conf")], "nginx.log")
    wait_port(wport)
    print(f"payload {SIZE_MIB} MiB, {RUNS} run(s) per row, medians", flush=True)

    seeders = [
        ("aria2c", torrent, lambda: work.start(
            ARIA + ["--bt-seed-unverified", "--bt-tracker-interval=1", "--seed-ratio=0",
                    "--check-integrity=false", f"--listen-port={free_port()}", "-d",
                    work.path("seed"), torrent], "seeder.log")),
        ("engine", torrent, lambda: work.start(
            [SEED, torrent, work.path("seed"), "--seed-mode", "--reannounce", "1"], "seeder.log")),
        ("engine, uTP only", torrent, lambda: work.start(
            [FETCH, "seed", torrent, work.path("seed"), "--transport", "utp"], "seeder.log")),
        ("web seed only", web_torrent, None),
    ]
    rows = []
    for name, tor, start in seeders:
        seeder = start() if start else None
        time.sleep(2)
        transport = "utp" if "uTP" in name else "both"
        results = {"engine posix": [], "engine mmap": [], "aria2c": []}
        for _ in range(RUNS):
            results["engine posix"].append(engine_fetch(work, tor, "posix", transport, size))
            results["engine mmap"].append(engine_fetch(work, tor, "mmap", transport, size))
            if transport == "both":  # aria2c has no uTP
                results["aria2c"].append(aria_fetch(work, tor, size))
        if seeder:
            work.stop(seeder)
        base = median_row(results["aria2c"]) if results["aria2c"] else None
        for who, runs in results.items():
            if runs:
                rows.append((f"{who} <- {name}", median_row(runs), base))
        print_rows(rows[-len([r for r in results.values() if r]):])

    print("\nrecheck of the complete payload", flush=True)
    for disk in ("posix", "mmap"):
        recheck(work, torrent, disk)


def print_rows(rows):
    for label, r, base in rows:
        ratio = f"{base['wall'] / r['wall']:.2f}" if base else "-"
        print(f"{label:34} first {r['first']:6.2f} s  5-95% {r['rate']:7.1f} MiB/s  "
              f"wall {r['wall']:6.2f} s  cpu {r['cpu']:6.2f} s  peak {r['rss']:7.1f} MiB  "
              f"{r['transport']:8} speed vs aria2c {ratio}", flush=True)


def recheck(work, torrent, disk):
    sha = []
    ours = []
    for _ in range(RUNS):
        start = time.monotonic()
        subprocess.check_call(["sha1sum", work.path("seed", "payload.bin")],
                              stdout=subprocess.DEVNULL)
        sha.append(time.monotonic() - start)
        _, cpu, peak, out, _, _ = timed(work, [FETCH, "recheck", torrent, work.path("seed"),
                                               "--disk-io", disk])
        ours.append((float(out.split()[1]), cpu, peak / 1024))
    s = statistics.median(sha)
    t = statistics.median(o[0] for o in ours)
    print(f"engine {disk:5} recheck {t:6.2f} s ({SIZE_MIB / t:6.1f} MiB/s)  cpu "
          f"{statistics.median(o[1] for o in ours):5.2f} s  peak "
          f"{statistics.median(o[2] for o in ours):7.1f} MiB  sha1sum {s:5.2f} s "
          f"({SIZE_MIB / s:6.1f} MiB/s)  ratio {s / t:.2f}", flush=True)


if __name__ == "__main__":
    main()

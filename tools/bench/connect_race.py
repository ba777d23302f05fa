#!/usr/bin/env python3
"""Two engines that dial each other at the same moment, round after round.

Each round starts a seeding engine and a downloading engine (engine_fetch) on
one small payload. The tracker is a rendezvous: it holds every announce until
both engines have announced, then answers both at once, each with the other's
address, so that both connect to each other at the same moment (the library
connects to the peers of a tracker reply at once). A round whose downloader
has not finished after BOUND seconds (4 MiB; well under a second once
connected) counts as a stall, and one where either end closed a connection as a
duplicate as raced; both ends' traces
(--trace-connections) of every stalled round are merged by their wall-clock
stamps into OUT_DIR/stall-N.log.

Usage: tools/bench/connect_race.sh [--build DIR] [--rounds N] [--bound SECONDS]
           [--out DIR] [--transport both|tcp|utp]
Run it inside "unshare -n" (loopback up) when others use the machine's ports.
"""
import argparse
import http.server
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class Rendezvous:
    """Announces held until two peers have announced; each gets the other."""

    def __init__(self):
        self.lock = threading.Condition()
        self.peers = {}

    def reset(self):
        with self.lock:
            self.peers = {}

    def announce(self, ip, port, stopped):
        with self.lock:
            if stopped:
                self.peers.pop((ip, port), None)
                return []
            self.peers[(ip, port)] = True
            self.lock.notify_all()
            self.lock.wait_for(lambda: len(self.peers) >= 2, timeout=30)
            return [p for p in self.peers if p != (ip, port)]


def serve_tracker(rendezvous):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            q = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            port = int(q.get("port", ["0"])[0])
            stopped = q.get("event", [""])[0] == "stopped"
            peers = rendezvous.announce(self.client_address[0], port, stopped)
            compact = b"".join(socket.inet_aton(ip) + p.to_bytes(2, "big") for ip, p in peers)
            body = b"d8:intervali1800e5:peers%d:%se" % (len(compact), compact)
            try:
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except OSError:
                pass  # an announce the engine gave up (it announced again)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop(child):
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(15)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def merged_trace(paths):
    lines = []
    for name, path in paths:
        for line in open(path, errors="replace"):
            f = line.split()
            stamp = float(f[1]) if len(f) > 1 and f[0] == "conn" else 0.0
            lines.append((stamp, name + " " + line))
    return "".join(l for _, l in sorted(lines, key=lambda x: x[0]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=100)
    ap.add_argument("--bound", type=float, default=20.0)
    ap.add_argument("--out", default="connect-race")
    ap.add_argument("--transport", default="both")
    a = ap.parse_args()
    fetch = os.path.join(os.path.abspath(a.build), "bin", "engine_fetch")
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="connect-race-")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               TMPDIR=os.path.join(work, "tmp"))
    for d in ("seed", "data", "tmp"):
        os.makedirs(os.path.join(work, d))
    rendezvous = Rendezvous()
    tracker = serve_tracker(rendezvous)
    url = "http://127.0.0.1:%d/announce" % tracker.server_address[1]
    payload = os.path.join(work, "seed", "payload.bin")
    with open(payload, "wb") as f:
        f.write(random.randbytes(4 * 1024 * 1024))
    torrent = os.path.join(work, "payload.torrent")
    subprocess.run([fetch, "make-torrent", payload, url, torrent], check=True,
                   stdout=subprocess.DEVNULL)
    common = ["--transport", a.transport, "--trace-connections"]
    firsts, stalls, races = [], 0, 0
    try:
        for n in range(1, a.rounds + 1):
            rendezvous.reset()
            down = os.path.join(work, "down")
            shutil.rmtree(down, ignore_errors=True)
            seed_log = os.path.join(work, "seed.log")
            fetch_log = os.path.join(work, "fetch.log")
            seeder = subprocess.Popen([fetch, "seed", torrent, os.path.dirname(payload)] + common,
                                      stdout=subprocess.DEVNULL, stderr=open(seed_log, "w"),
                                      env=env)
            fetcher = subprocess.Popen([fetch, "fetch", torrent, down] + common,
                                       stdout=subprocess.PIPE, stderr=open(fetch_log, "w"),
                                       env=env, text=True)
            try:
                # 4 MiB on loopback take well under a second once connected.
                out = fetcher.communicate(timeout=a.bound)[0].split()
                first = float(out[1]) if len(out) > 1 and out[0] == "first_byte" else None
            except subprocess.TimeoutExpired:
                first = None
            stop(fetcher)
            stop(seeder)
            # A round raced when either end closed a connection as a duplicate.
            if any("duplicate peer-id" in open(p, errors="replace").read()
                   for p in (seed_log, fetch_log)):
                races += 1
            if first is None or first > a.bound:
                stalls += 1
                path = os.path.join(a.out, "stall-%d.log" % n)
                with open(path, "w") as f:
                    f.write(merged_trace([("seed ", seed_log), ("fetch", fetch_log)]))
                print("round %d: stall (first byte %s), trace in %s" % (n, first, path),
                      flush=True)
            else:
                firsts.append(first)
    finally:
        tracker.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("rounds %d raced %d stalls %d first_byte median %.3f max %.3f" % (
        a.rounds, races, stalls, statistics.median(firsts) if firsts else 0,
        max(firsts) if firsts else 0))
    return 1 if stalls else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Two engines behind two address-translating routers meet through the
publisher's introducer server and exchange payload.

    "internet" (pub namespace: tracker, introducer, a public engine)
       |                                   |
    router 1 (translates, drops            router 2 (the same)
    what nobody inside asked for)          |
       |                                   |
    engine A: seeds the payload            engine B: downloads it

Neither engine can open a connection to the other: each router drops what
arrives unasked. The public engine downloads from A and, by peer exchange,
tells B about A (and that A can be hole-punched); it moves payload at a
trickle,
so B completes only with A's help. B's uTP attempt to A fails, B asks the
introducer, which introduces both to each other; their uTP connections meet.

Passes when B's file equals the payload, B received payload from A's public
endpoint over uTP on a connection to a peer it was introduced to, and the
introducer sent introductions. Needs root (namespaces, iptables); exit 77
(skipped) otherwise. Usage: introducer_nat_check.py BUILD_BIN_DIR
(NAT_TEST_KEEP=1 keeps the work directory with every engine's log.)"""
import filecmp
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import netlab  # noqa: E402

PUBLIC = "100.77.0.1"  # the pub namespace's service address
TRACKER_PORT = 6969
INTRODUCER_PORT = 8080
PAYLOAD_MIB = 8
BOUND_SECONDS = int(os.environ.get("NAT_TEST_BOUND", 240))


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(77)


def fail(reason, logs):
    print(f"FAIL: {reason}")
    for name, path in logs:
        print(f"--- {name} ({path})")
        try:
            with open(path, errors="replace") as f:
                print(f.read()[-6000:])
        except OSError:
            pass
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    bin_dir = sys.argv[1]
    if os.geteuid() != 0:
        skip("needs root for network namespaces and iptables")
    for tool in ("iptables", "opentracker", "nsenter", "unshare", "setpriv"):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing (scripts/setup installs it)")
    fetch = os.path.join(bin_dir, "engine_fetch")
    introducer = os.path.join(bin_dir, "reza_introducer")

    work = tempfile.mkdtemp(prefix="introducer-nat-")
    lab = netlab.Lab()
    old_term = signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        return run(lab, work, fetch, introducer)
    finally:
        lab.close()
        signal.signal(signal.SIGTERM, old_term)
        if not os.environ.get("NAT_TEST_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


def run(lab, work, fetch, introducer):
    for ns in ("pub", "r1", "r2", "a", "b"):
        lab.namespace(ns)
    # The "internet": one switch in the pub namespace, the routers' WAN
    # sides on it.
    lab.bridge("pub", "core", f"{PUBLIC}/24")
    for k, router, player in ((1, "r1", "a"), (2, "r2", "b")):
        lab.link("pub", f"site{k}", f"100.77.9.{k}/32", router, "wan", f"100.77.0.{k + 1}/24")
        lab.attach("pub", f"site{k}", "core")
        lab.link(router, "lan", f"192.168.{k}.1/24", player, "eth0", f"192.168.{k}.2/24")
        lab.sh(player, f"ip route add default via 192.168.{k}.1")
        lab.translating_router(router, "wan", "lan")

    # The payload, its torrent (with the pub namespace's tracker) and a copy
    # for the seeder A.
    seed_dir = os.path.join(work, "a")
    os.makedirs(seed_dir)
    payload = os.path.join(seed_dir, "payload.bin")
    with open(payload, "wb") as f:
        f.write(os.urandom(PAYLOAD_MIB << 20))
    torrent = os.path.join(work, "payload.torrent")
    info_hash = subprocess.run(
        [fetch, "make-torrent", payload, f"http://{PUBLIC}:{TRACKER_PORT}/announce", torrent],
        check=True, capture_output=True, text=True).stdout.strip()

    tracker_dir = os.path.join(work, "tracker")
    os.makedirs(tracker_dir)
    with open(os.path.join(tracker_dir, "whitelist"), "w") as f:
        f.write(info_hash + "\n")
    os.chmod(work, 0o755)
    os.chmod(tracker_dir, 0o755)
    os.chmod(os.path.join(tracker_dir, "whitelist"), 0o644)
    logs = []

    def log(name):
        path = os.path.join(work, name + ".log")
        logs.append((name, path))
        return open(path, "w")

    lab.spawn("pub", ["opentracker", "-i", PUBLIC, "-p", str(TRACKER_PORT), "-P",
                      str(TRACKER_PORT), "-d", tracker_dir, "-w", "whitelist", "-u", "nobody"],
              stdout=log("tracker"), stderr=subprocess.STDOUT)
    stats = os.path.join(work, "introducer.stats")
    server = lab.spawn("pub", [introducer, "--listen", f"{PUBLIC}:{INTRODUCER_PORT}",
                               "--stats", stats, "--log"],
                       stdout=log("introducer"), stderr=subprocess.STDOUT)

    hole = ["--hole-server", f"{PUBLIC}:{INTRODUCER_PORT}", "--peers"]
    env = dict(os.environ)

    def engine_env(name):
        home = os.path.join(work, name + "-home")
        os.makedirs(home, exist_ok=True)
        return dict(env, TMPDIR=home, XDG_DATA_HOME=home, HOME=home)

    # The public engine: downloads from A slowly enough to stay connected to
    # it (two seeds part), passes A on to B by peer exchange, and uploads at a
    # trickle.
    public = lab.spawn("pub", [fetch, "fetch", torrent, os.path.join(work, "c"), "--listen", PUBLIC,
                               "--listen-range", "9005", "9015", "--seed-after",
                               "--set", "upload_rate_limit=4096", "--set", "download_rate_limit=16384"],
                       stdout=log("c"), stderr=subprocess.STDOUT, env=engine_env("c"))
    time.sleep(2)
    # A checks its complete copy and seeds on, announcing once: it learns of
    # the public engine, never of B (a tracker that told both at once would
    # let their own attempts cross and meet without an introduction).
    seeder = lab.spawn("a", [fetch, "fetch", torrent, seed_dir, "--listen", "192.168.1.2",
                             "--listen-range", "9005", "9015", "--seed-after"] + hole,
                       stdout=log("a"), stderr=subprocess.STDOUT, env=engine_env("a"))
    # B comes once A and the public engine are connected, so that the public
    # engine's first peer list names A.
    time.sleep(6)
    downloader = lab.spawn("b", [fetch, "fetch", torrent, os.path.join(work, "b"), "--listen",
                                 "192.168.2.2", "--listen-range", "9005", "9015",
                                 "--trace-connections"] + hole,
                           stdout=log("b"), stderr=subprocess.STDOUT, env=engine_env("b"))
    try:
        code = downloader.wait(BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        fail(f"B did not complete within {BOUND_SECONDS} s", logs)
    for p in (seeder, public, server):
        lab.stop(p)
    if code != 0:
        fail(f"B's fetch ended with {code}", logs)
    if not filecmp.cmp(payload, os.path.join(work, "b", "payload.bin"), shallow=False):
        fail("B's file differs from the payload", logs)

    with open(os.path.join(work, "b.log")) as f:
        b_out = f.read()
    # A's public endpoint is router 1's WAN address.
    from_a = [m for m in re.finditer(
        r"^peer 100\.77\.0\.2:(\d+) (\w+) down (\d+) up \d+ \w+ introduced (\d)$", b_out, re.M)]
    if not any(m.group(2) == "utp" and int(m.group(3)) > 0 and m.group(4) == "1"
               for m in from_a):
        fail("B received no payload from A over an introduced uTP connection", logs)
    with open(stats) as f:
        counters = dict(line.split() for line in f if line.strip())
    if int(counters.get("introductions", 0)) < 2:
        fail(f"the introducer sent no introductions: {counters}", logs)
    got = sum(int(m.group(3)) for m in from_a)
    print(f"PASS: B got {got} of {PAYLOAD_MIB << 20} bytes from A through the introducer "
          f"({counters['introductions']} introductions sent, {counters['requests']} requests)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The swarm lab: a publisher and N players in network namespaces on this
machine, players on sites, most sites behind address-translating routers.
Run through run.sh (it gives the lab a network namespace of its own).

    swarmlab.py [--scenario flash|staggered|leave|pair|releaseday] [--players N] [--sites S]
                [--nat-sites K] [--size MIB] [--down MBIT] [--up MBIT]
                [--publisher MBIT] [--delay MS|MIN-MAX] [--loss PERCENT]
                [--stagger SECONDS] [--transport both|utp|tcp]
                [--release-after SECONDS] [--kills K] [--build DIR] [--work DIR]

Players run the engine helper (engine_fetch) with the program's task options
(private protocol with the deployment's identifier, compressed transfer, the
introducer server, the program's listen range, the statistics reports to the
publisher's /stat); they seed on after completing until every player is done.
The table comes from the players' reports, the publisher's interface
counters, the seeder's own counters and each player's connection list.
In the release day (releaseday.py) the players are the real program."""
import argparse
import filecmp
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import netlab  # noqa: E402

PUBLIC = "100.77.0.1"
HTTP_PORT = 18931
TRACKER_PORT = 18969
MIB = 1 << 20


def protocol_id():
    with open(os.path.join(ROOT, "assets", "deploy", "local.ini")) as f:
        for line in f:
            if line.startswith("privateProtocolId="):
                return line.split("=", 1)[1].strip()
    return ""


def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--scenario", default="flash",
                   choices=("flash", "staggered", "leave", "pair", "releaseday"))
    a.add_argument("--players", type=int, default=12)
    a.add_argument("--sites", type=int, default=4)
    a.add_argument("--nat-sites", type=int, default=3)
    a.add_argument("--size", type=int, default=512, help="package MiB")
    a.add_argument("--down", type=float, default=50, help="each player's download Mbit/s")
    a.add_argument("--up", type=float, default=10, help="each player's upload Mbit/s")
    a.add_argument("--publisher", type=float, default=100, help="publisher's uplink Mbit/s")
    a.add_argument("--delay", default="0",
                   help="one-way delay of each player's link, ms: MS or MIN-MAX spread over "
                        "the players (a relay on the link; the kernel here has no netem)")
    a.add_argument("--loss", type=float, default=0,
                   help="percent of packets lost each way on each player's link")
    a.add_argument("--stagger", type=float, default=5,
                   help="seconds between joins (staggered; releaseday: of the late players)")
    a.add_argument("--release-after", type=float, default=15,
                   help="releaseday: seconds into the crowd when program B is published")
    a.add_argument("--kills", type=int, default=3,
                   help="releaseday: players killed mid-download and started again")
    a.add_argument("--transport", default="both", choices=("both", "utp", "tcp"))
    a.add_argument("--uncompressed", action="store_true",
                   help="players do not offer compressed transfer (the seeder's cost without it)")
    a.add_argument("--player-arg", action="append", default=[],
                   help="one more engine_fetch argument for every player (e.g. --trace)")
    a.add_argument("--build", default=os.path.join(ROOT, "build"))
    a.add_argument("--work", default=None)
    a.add_argument("--bound", type=int, default=1800, help="seconds for the whole scenario")
    o = a.parse_args()
    if not 1 <= o.players <= 32:
        a.error("--players takes 1 to 32")
    if o.kills < 0 or o.release_after < 0:
        a.error("--kills and --release-after take numbers >= 0")
    if not 1 <= o.sites <= 8 or o.nat_sites > o.sites:
        a.error("--sites takes 1 to 8, --nat-sites at most --sites")
    o.work = o.work or os.path.join(o.build, "swarmlab")
    low, _, high = o.delay.partition("-")
    try:
        o.delay_range = (float(low), float(high or low))
    except ValueError:
        a.error("--delay takes MS or MIN-MAX")
    if min(o.delay_range) < 0 or not 0 <= o.loss < 100:
        a.error("--delay takes ms >= 0, --loss a percentage below 100")
    if o.scenario == "pair":
        # One player seeds to another, nothing else: a transport on a link.
        o.players, o.sites, o.nat_sites = 2, 2, 1
    return o


class Swarm:
    def __init__(self, o):
        self.o = o
        self.lab = netlab.Lab()
        self.bin = os.path.join(o.build, "bin")
        self.release = os.path.join(o.work, "release")
        self.players = []  # dicts: name, site, ns, address, proc, dir, log

    # --- the network -----------------------------------------------------

    def build_network(self):
        lab, o = self.lab, self.o
        lab.namespace("pub")
        lab.bridge("pub", "core", f"{PUBLIC}/24")
        # The publisher's uplink: everything it sends leaves through its
        # switch's own port.
        lab.shape("pub", "core", int(o.publisher * 1000))
        self.site_wan = {}
        for s in range(o.sites):
            nat = s >= o.sites - o.nat_sites
            if nat:
                r = lab.namespace(f"r{s}")
                wan = f"100.77.0.{10 + s}"
                lab.link("pub", f"wan{s}", f"100.77.9.{s}/32", r, "wan", f"{wan}/24")
                lab.attach("pub", f"wan{s}", "core")
                lab.bridge(r, "lan", f"192.168.{s}.1/24")
                lab.translating_router(r, "wan", "lan")
                self.site_wan[s] = wan
        relay = os.path.join(self.bin, "swarm_delayline")
        for i in range(o.players):
            s = i % o.sites
            name = f"p{i}"
            ns = lab.namespace(name)
            if s in self.site_wan:
                up_ns, switch = f"r{s}", "lan"
                address = f"192.168.{s}.{10 + i}"
            else:
                up_ns, switch = "pub", "core"
                address = f"100.77.0.{100 + i}"
            delay = self.player_delay(i)
            if delay or o.loss:
                # player eth0 <-> relay namespace d{i} <-> the site's switch
                d = lab.namespace(f"d{i}")
                lab.link(up_ns, f"to{i}", None, d, "site", None, segments=True)
                lab.link(d, "host", None, ns, "eth0", f"{address}/24", segments=True)
                lab.delay_line(d, "site", "host", delay, o.loss, 1000 + i, relay)
                lab.attach(up_ns, f"to{i}", switch)
            else:
                lab.link(up_ns, f"to{i}", "100.77.9.250/32", ns, "eth0", f"{address}/24")
                lab.attach(up_ns, f"to{i}", switch)
            if s in self.site_wan:
                lab.sh(ns, f"ip route add default via 192.168.{s}.1")
            down_side = (up_ns, f"to{i}")
            lab.shape(ns, "eth0", int(o.up * 1000))
            lab.shape(down_side[0], down_side[1], int(o.down * 1000))
            self.players.append({"name": name, "site": s, "ns": ns, "address": address,
                                 "nat": s in self.site_wan, "index": i, "delay": delay})

    def player_delay(self, i):
        low, high = self.o.delay_range
        return low + (high - low) * i / max(self.o.players - 1, 1)

    # --- the publisher -----------------------------------------------------

    def make_release(self, extra=()):
        """The payload (random, made once per size) and a release of it;
        `extra`: more reza_release options."""
        o = self.o
        payload_dir = os.path.join(o.work, "payload")
        os.makedirs(payload_dir, exist_ok=True)
        self.payload = os.path.join(payload_dir, "GameData.pak")
        if not os.path.exists(self.payload) or os.path.getsize(self.payload) != o.size * MIB:
            with open(self.payload, "wb") as f:
                for _ in range(o.size):
                    f.write(os.urandom(MIB))
        subprocess.run([os.path.join(self.bin, "reza_release"), "--out", self.release,
                        "--replace", *extra, "--tracker", f"http://{PUBLIC}:{TRACKER_PORT}/announce",
                        "--host-url", f"http://{PUBLIC}:{HTTP_PORT}", self.payload],
                       check=True, stdout=subprocess.DEVNULL)
        self.torrent = os.path.join(self.release, "torrents", "GameData.pak.torrent")

    def start_publisher(self):
        self.publisher = self.lab.spawn(
            "pub", [os.path.join(ROOT, "publisher", "publish.sh"), self.release,
                    "--build", self.o.build, "--full-speed", "--address", PUBLIC,
                    "--introducer"] + (["--no-seeder"] if self.o.scenario == "pair" else []),
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.o.work, "publisher.log"), "w"),
            text=True)
        line = self.publisher.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"the publisher did not start (see {self.o.work}/publisher.log)")

    def pub_tx(self):
        # /proc/net/dev is the reader's namespace's; /sys is the mount's.
        for line in self.lab.sh("pub", "cat /proc/net/dev").splitlines():
            name, _, fields = line.partition(":")
            if name.strip() == "core":
                return int(fields.split()[8])
        raise RuntimeError("the publisher's switch has no counters")

    # --- the players -------------------------------------------------------

    def start_player(self, p):
        o = self.o
        p["dir"] = os.path.join(o.work, "players", p["name"])
        home = os.path.join(o.work, "homes", p["name"])
        for d in (p["dir"], home):
            subprocess.run(["rm", "-rf", d])
            os.makedirs(d)
        port = 9005 + p["index"] // o.sites  # players of one site: ports of their own
        args = [os.path.join(self.bin, "engine_fetch"), "fetch", self.torrent, p["dir"],
                "--listen", p["address"], "--listen-range", str(port), "9015",
                "--hole-server", f"{PUBLIC}:8080", "--private",
                "--protocol-id", protocol_id(),
                # The program's reports; the lab's own field first tells the
                # players apart (behind one router they share an address).
                "--report", f"http://{PUBLIC}:{HTTP_PORT}/stat?player={p['name']}&",
                "--transport", o.transport, "--seed-after", "--peers"] + o.player_arg
        if not o.uncompressed:
            args.append("--compressed")
        if o.scenario == "leave" and p["index"] == 1:
            args += ["--leave-at", "50"]
        if o.scenario == "pair":
            args += ["--no-web-seed"]
            if p["index"] == 0:  # the seed: a complete copy, checked, then seeded
                os.link(self.payload, os.path.join(p["dir"], "GameData.pak"))
        p["log"] = os.path.join(o.work, f"{p['name']}.log")
        env = dict(os.environ, TMPDIR=home, HOME=home, XDG_DATA_HOME=home)
        p["proc"] = self.lab.spawn(p["ns"], args, stdout=open(p["log"], "w"),
                                   stderr=subprocess.STDOUT, env=env)
        p["started"] = time.monotonic()

    def start(self):
        """The release, the network and the publisher; returns the
        publisher's transmit counter."""
        os.makedirs(self.o.work, exist_ok=True)
        self.make_release()
        self.build_network()
        self.start_publisher()
        return self.pub_tx()

    def run(self):
        o = self.o
        tx0 = self.start()
        t0 = time.monotonic()
        pending = list(self.players)
        deadline = t0 + o.bound
        while pending or any(not self.done(p) for p in self.players):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the scenario did not end within {o.bound} s")
            # The pair's downloader comes once the seed has checked its copy
            # and announced: the tracker would not name it before, and the
            # next announce is half an hour away.
            seed_ready = o.scenario != "pair" or len(pending) == 2 or self.done(self.players[0])
            if pending and seed_ready and (
                    o.scenario != "staggered" or
                    time.monotonic() - t0 >= o.stagger * (len(self.players) - len(pending))):
                self.start_player(pending.pop(0))
                continue
            time.sleep(0.5)
        self.wall = time.monotonic() - t0
        self.pub_bytes = self.pub_tx() - tx0
        for p in self.players:
            self.lab.stop(p["proc"], grace=10)
        self.lab.stop(self.publisher, grace=20)
        try:
            return self.table()
        finally:
            # The players' copies (players x package) go; logs and the table stay.
            for d in ("players", "homes"):
                subprocess.run(["rm", "-rf", os.path.join(o.work, d)])

    def done(self, p):
        if "proc" not in p:
            return False
        if p["proc"].poll() is not None:
            return True
        with open(p["log"]) as f:
            return "first_byte" in f.read()

    # --- the table ---------------------------------------------------------

    def reports(self):
        """The last report of each player from /stat."""
        last = {}
        path = os.path.join(self.release, "run", "stat.log")
        with open(path) as f:
            for line in f:
                m = re.search(r"GET /stat\?(\S+)", line)
                if not m:
                    continue
                q = dict(urllib.parse.parse_qsl(m.group(1)))
                last[q.get("player")] = q
        return last

    def table(self):
        o = self.o
        size = o.size * MIB
        reports = self.reports()
        link_time = size * 8 / (o.down * 1e6)
        rows, times, ratios = [], [], []
        received = redundant = failed = 0
        cross = introduced = 0
        wan_site = {wan: s for s, wan in self.site_wan.items()}
        identical = True
        for p in self.players:
            with open(p["log"]) as f:
                out = f.read()
            r = reports.get(p["name"], {})
            got = sum(int(r.get(k, 0)) for k in
                      ("p2pdownloadbytes", "p2spdownloadbytes", "utpdownloadbytes"))
            received += got
            m = re.search(r"wall ([\d.]+)", out)
            rate = re.search(r"rate_5_95 ([\d.]+)", out)
            left = re.search(r"^left ([\d.]+) progress ([\d.]+)", out, re.M)
            waste = re.search(r"^payload (\d+) redundant (\d+) failed (\d+)", out, re.M)
            if waste:
                redundant += int(waste.group(2))
                failed += int(waste.group(3))
            t = float(m.group(1)) if m else None
            if t is not None and not (o.scenario == "pair" and p["index"] == 0):
                times.append(t)
                ratios.append(t / link_time)
                same = filecmp.cmp(self.payload, os.path.join(p["dir"], "GameData.pak"),
                                   shallow=False)
                identical = identical and same
            for pm in re.finditer(r"^peer (\S+):\d+ (\w+) down (\d+) up \d+ \w+ introduced (\d)",
                                  out, re.M):
                s = wan_site.get(pm.group(1))
                if p["nat"] and s is not None and s != p["site"] and int(pm.group(3)) > 0:
                    cross += 1
                    introduced += int(pm.group(4))
            rows.append((p["name"], p["site"], "nat" if p["nat"] else "open",
                         f"{t:.1f}" if t else f"left at {left.group(2)} %" if left else "-",
                         f"{t / link_time:.2f}" if t else "-",
                         rate.group(1) if rate else "-",
                         got, r.get("p2pdownloadbytes", "0"), r.get("p2spdownloadbytes", "0"),
                         r.get("utpdownloadbytes", "0"), waste.group(2) if waste else "-"))
        seeder = {}
        try:
            with open(os.path.join(self.release, "run", "seeder.log")) as f:
                m = re.search(r"^cpu ([\d.]+) uploaded (\d+)", f.read(), re.M)
                if m:
                    seeder = {"cpu": float(m.group(1)), "uploaded": int(m.group(2))}
        except OSError:
            pass
        web = 0
        try:
            with open(os.path.join(self.release, "run", "files.log")) as f:
                web = sum(int(line.split()[1]) for line in f if line.strip())
        except OSError:
            pass
        lines = []
        lines.append(f"scenario {o.scenario}: {o.players} players on {o.sites} sites "
                     f"({o.nat_sites} behind translating routers), package {o.size} MiB, "
                     f"links {o.down:g}/{o.up:g} Mbit/s, publisher {o.publisher:g} Mbit/s, "
                     f"transport {o.transport}{', uncompressed' if o.uncompressed else ''}"
                     f"{f', one-way delay {o.delay} ms' if o.delay != '0' else ''}"
                     f"{f', loss {o.loss:g} %' if o.loss else ''}")
        lines.append(f"{'player':7} {'site':4} {'kind':4} {'seconds':>14} {'x link':>6} "
                     f"{'MiB/s':>6} {'received':>11} {'p2p':>11} {'web seed':>11} {'uTP':>11} "
                     f"{'redundant':>10}")
        for row in rows:
            lines.append(f"{row[0]:7} {row[1]:<4} {row[2]:4} {row[3]:>14} {row[4]:>6} "
                         f"{row[5]:>6} {row[6]:>11} {row[7]:>11} {row[8]:>11} {row[9]:>11} "
                         f"{row[10]:>10}")
        offload = 1 - self.pub_bytes / received if received else 0
        lines.append(f"link time {link_time:.1f} s; player time / link time: median "
                     f"{statistics.median(ratios):.2f}, slowest {max(ratios):.2f}" if ratios
                     else "no player completed")
        lines.append(f"publisher sent {self.pub_bytes} bytes (interface; web seed {web}, seeder "
                     f"{seeder.get('uploaded', '?')}), players received {received}: offload "
                     f"{offload * 100:.1f} %")
        if times:
            # The same on what the players needed: every byte received more
            # than once left out.
            needed = len(times) * size
            lines.append(f"received more than once {redundant} ({redundant / received * 100:.1f} %), "
                         f"failed {failed}; offload on the package ({len(times)} x {o.size} MiB): "
                         f"{(1 - self.pub_bytes / needed) * 100:.1f} %")
        if seeder.get("uploaded"):
            lines.append(f"seeder processor {seeder['cpu']:.2f} s, "
                         f"{seeder['cpu'] / (seeder['uploaded'] / (1 << 30)):.2f} s per GiB sent")
        lines.append(f"connections with payload between players on different translated sites: "
                     f"{cross}, from introductions: {introduced}")
        lines.append(f"every completed download identical to the payload: "
                     f"{'yes' if identical else 'NO'}; wall {self.wall:.1f} s")
        return "\n".join(lines), identical


def main():
    o = parse()
    if os.geteuid() != 0:
        print("swarmlab: needs root (network namespaces, iptables, tc)", file=sys.stderr)
        return 1
    if o.scenario == "releaseday":
        import releaseday
        swarm = releaseday.ReleaseDay(o)
    else:
        swarm = Swarm(o)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        text, identical = swarm.run()
    except KeyboardInterrupt:
        print("swarmlab: interrupted; removing everything", file=sys.stderr)
        return 130
    except RuntimeError as e:
        print(f"swarmlab: {e}", file=sys.stderr)
        return 1
    finally:
        swarm.lab.close()
    print(text)
    with open(os.path.join(o.work, "table.txt"), "a") as f:
        f.write("$ tools/swarmlab/run.sh " + " ".join(sys.argv[1:]) + "\n" + text + "\n\n")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())

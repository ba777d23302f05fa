"""The clients of the interop benchmark, each started inside a namespace as a
seeder or a downloader with its own configuration: our engine (engine_fetch),
Transmission (transmission-cli with a settings.json) and qBittorrent
(qbittorrent-nox with a qBittorrent.conf and its Web API on the namespace's
loopback). DHT, local peer discovery, UPnP, NAT-PMP and peer exchange are off
in the other clients; our engine runs with its real settings (those four are
off there already; its peer exchange plugin stays, with nothing to exchange
between two peers).

Every client is one process, ended by its PID. A downloader reports the
payload bytes it has (polled), whether it is complete, the transports that
carried payload where the client tells, and its first payload byte.
"""
import json
import os
import re
import signal
import subprocess
import time
import urllib.request

import interop_netns as netns

PEER_PORT = 6881
QBT_WEBUI_PORT = 8080


class Process:
    def __init__(self, ns, args, log, env=None, cwd=None):
        self.log = log
        self.started = time.monotonic()
        self.popen = subprocess.Popen(["ip", "netns", "exec", ns] + args, stdout=open(log, "w"),
                                      stderr=subprocess.STDOUT, env=env, cwd=cwd)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self, grace=15):
        # "ip netns exec" execs the command: the PID is the client's own.
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


def on_disk(directory):
    """Payload bytes written so far: allocated blocks (files stay sparse)."""
    total = 0
    for root, _, files in os.walk(directory):
        for name in files:
            try:
                total += os.stat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


class Ours:
    name = "ours"

    def __init__(self, fetch_binary, settings, trace=False):
        self.binary, self.settings, self.trace = fetch_binary, settings, trace

    def _args(self, addr, transport):
        args = ["--listen", addr, "--transport", transport, "--peers"]
        if self.trace:
            args += ["--trace", "--trace-connections"]
        for s in self.settings:
            args += ["--set", s]
        return args

    def seed(self, ctx, ns, addr, transport, seed_dir):
        p = Process(ns, [self.binary, "seed", ctx.torrent, seed_dir] + self._args(addr, transport),
                    ctx.log("seed"), env=ctx.env)
        p.ready = lambda: "listening" in p.text()
        return p

    def fetch(self, ctx, ns, addr, transport, out_dir):
        p = Process(ns, [self.binary, "fetch", ctx.torrent, out_dir] + self._args(addr, transport),
                    ctx.log("fetch"), env=ctx.env)

        def summary():
            for line in p.text().splitlines():
                f = line.split()
                if f and f[0] == "first_byte":
                    return f
            return None
        p.complete = lambda: summary() is not None
        p.progress = lambda: ctx.size if summary() else on_disk(out_dir)

        def first_byte(done_at):
            # The engine counts from its task's creation: put it on our clock.
            f = summary()
            if not f or float(f[1]) < 0:
                return None
            return done_at - float(f[5]) + float(f[1])
        p.first_byte = first_byte
        p.carried = lambda: summary()[11] if summary() else "-"
        return p

    @staticmethod
    def seed_carried(p):
        kinds = {line.split()[2] for line in p.text().splitlines()
                 if line.startswith("peer ") and int(line.split()[6]) > 0}
        return "+".join(sorted(kinds)) or "-"


class Transmission:
    name = "transmission"

    def __init__(self, trace=False):
        self.trace = trace

    def _config(self, ctx, role, addr, download_dir):
        cfg = ctx.path(role + "-transmission")
        os.makedirs(cfg)
        settings = {
            "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False,
            "port-forwarding-enabled": False, "utp-enabled": True, "rpc-enabled": False,
            "bind-address-ipv4": addr, "peer-port": PEER_PORT, "peer-port-random-on-start": False,
            "download-dir": download_dir, "incomplete-dir-enabled": False,
            "rename-partial-files": False, "speed-limit-down-enabled": False,
            "speed-limit-up-enabled": False, "alt-speed-enabled": False,
            "ratio-limit-enabled": False, "idle-seeding-limit-enabled": False,
            "blocklist-enabled": False, "message-level": 3 if self.trace else 2,
        }
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump(settings, f, indent=1)
        return cfg

    def _status(self, p):
        """The last status line (the client rewrites it with a carriage return)."""
        lines = [line for line in p.text().replace("\r", "\n").splitlines()
                 if line.startswith(("Progress:", "Seeding", "Verifying"))]
        return lines[-1] if lines else ""

    def seed(self, ctx, ns, addr, transport, seed_dir):
        cfg = self._config(ctx, "seed", addr, seed_dir)
        # -v: it checks the payload it has (it keeps no resume data yet).
        p = Process(ns, ["transmission-cli", "-g", cfg, "-w", seed_dir, "-v", ctx.torrent],
                    ctx.log("seed"))
        p.ready = lambda: self._status(p).startswith("Seeding")
        return p

    def fetch(self, ctx, ns, addr, transport, out_dir):
        cfg = self._config(ctx, "fetch", addr, out_dir)
        done = os.path.join(cfg, "done")
        script = os.path.join(cfg, "on-done.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\ntouch {done}\n")
        os.chmod(script, 0o755)
        p = Process(ns, ["transmission-cli", "-g", cfg, "-w", out_dir, "-f", script, ctx.torrent],
                    ctx.log("fetch"))
        p.complete = lambda: os.path.exists(done)
        p.first = None

        def progress():
            if os.path.exists(done):
                return ctx.size
            m = re.match(r"Progress: ([0-9.]+)%", self._status(p))
            have = int(float(m.group(1)) / 100 * ctx.size) if m else 0
            if have > 0 and p.first is None:
                p.first = time.monotonic()  # its line shows 0.1 % steps
            return have
        p.progress = progress
        p.first_byte = lambda done_at: p.first
        p.carried = lambda: "-"  # transmission-cli does not tell
        return p


class QBittorrent:
    name = "qbittorrent"
    PROTOCOL = {"both": "Both", "tcp": "TCP", "utp": "UTP"}

    def _start(self, ctx, ns, role, addr, transport, save_dir, extra):
        home = ctx.path(role + "-qbt")
        conf_dir = os.path.join(home, "qBittorrent", "config")
        os.makedirs(conf_dir)
        with open(os.path.join(conf_dir, "qBittorrent.conf"), "w") as f:
            f.write("[LegalNotice]\nAccepted=true\n\n"
                    "[BitTorrent]\n"
                    "Session\\DHTEnabled=false\nSession\\LSDEnabled=false\n"
                    "Session\\PeXEnabled=false\n"
                    f"Session\\BTProtocol={self.PROTOCOL[transport]}\n"
                    f"Session\\Port={PEER_PORT}\nSession\\UseRandomPort=false\n"
                    f"Session\\InterfaceAddress={addr}\n"
                    f"Session\\DefaultSavePath={save_dir}\nSession\\TempPathEnabled=false\n"
                    "Session\\Preallocation=false\nSession\\QueueingSystemEnabled=false\n"
                    "Session\\AnonymousModeEnabled=false\n\n"
                    "[Network]\nPortForwardingEnabled=false\n\n"
                    "[Preferences]\n"
                    f"WebUI\\Enabled=true\nWebUI\\Address=127.0.0.1\nWebUI\\Port={QBT_WEBUI_PORT}\n"
                    "WebUI\\LocalHostAuth=false\nWebUI\\CSRFProtection=false\n"
                    "WebUI\\HostHeaderValidation=false\nWebUI\\UseUPnP=false\n"
                    "General\\Locale=en\n")
        env = dict(ctx.env, HOME=home)
        p = Process(ns, ["qbittorrent-nox", "--profile=" + home, "--save-path=" + save_dir,
                         "--skip-dialog=true"] + extra + [ctx.torrent], ctx.log(role), env=env)
        p.ns, p.peers_seen = ns, set()

        def api(path):
            def get():
                url = f"http://127.0.0.1:{QBT_WEBUI_PORT}/api/v2/{path}"
                with urllib.request.urlopen(url, timeout=2) as r:
                    return json.load(r)
            try:
                return netns.inside(ns, get)
            except (OSError, ValueError):
                return None
        p.api = api

        def torrent():
            rows = api("torrents/info")
            return rows[0] if rows else None
        p.torrent = torrent

        def note_peers():
            t = torrent()
            answer = api("sync/torrentPeers?hash=" + t["hash"]) if t else None
            for peer in (answer or {}).get("peers", {}).values():
                if peer.get("downloaded", 0) > 0 or peer.get("uploaded", 0) > 0:
                    p.peers_seen.add("utp" if "TP" in peer.get("connection", "") else "tcp")
        p.note_peers = note_peers
        p.carried = lambda: "+".join(sorted(p.peers_seen)) or "-"
        return p

    def seed(self, ctx, ns, addr, transport, seed_dir):
        p = self._start(ctx, ns, "seed", addr, transport, seed_dir, ["--skip-hash-check"])

        def ready():
            t = p.torrent()
            return bool(t) and t["progress"] >= 1 and t["state"] in ("uploading", "stalledUP")
        p.ready = ready
        return p

    def fetch(self, ctx, ns, addr, transport, out_dir):
        p = self._start(ctx, ns, "fetch", addr, transport, out_dir, [])
        p.first = None
        p.last_note = 0.0

        def progress():
            t = p.torrent()
            if t is None:
                return 0
            now = time.monotonic()
            if t["completed"] > 0 and p.first is None:
                p.first = now
            if now - p.last_note > 1 or t["progress"] >= 1:
                p.last_note = now
                p.note_peers()
            p.done = t["progress"] >= 1
            return t["completed"]
        p.done = False
        p.progress = progress
        p.complete = lambda: p.done
        p.first_byte = lambda done_at: p.first
        return p

"""The release day: the swarm lab's players are the real program (the demo
driver offscreen, built with the lab's profile and keys: build target
swarm_player_a and swarm_player_b), each in a namespace of its own with its
own home, settings and save directory, like a computer of its own.

The crowd starts on program version A with release 1. During the crowd the
publisher publishes the signed program B (release 2, its list naming the
program); players that start afterwards run A, replace themselves through
the self-update's three processes and then download as B. A few players are
killed (SIGKILL) mid-download and started again (they resume from disk), and
the introducer is restarted once. No failure is allowed. The table comes from
the statistics store (the publisher's /stat requests), the players' outputs
and a byte comparison of every download with the payload."""
import filecmp
import os
import re
import shutil
import signal
import statistics
import subprocess
import time

import storetable
import swarmlab

PUBLIC = swarmlab.PUBLIC
MIB = swarmlab.MIB


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(f"{build} has no {name}: build the swarm_player_a target")


class ReleaseDay(swarmlab.Swarm):
    def __init__(self, o):
        super().__init__(o)
        self.programs = os.path.join(o.build, "swarmlab-program")
        self.version_a = cache_value(o.build, "SWARM_PLAYER_VERSION_A")
        self.version_b = cache_value(o.build, "SWARM_PLAYER_VERSION_B")
        self.sign = os.path.join(swarmlab.ROOT, "publisher", "sign-downloader.sh")
        self.events = []  # (seconds, text)
        self.t0 = time.monotonic()
        self.published = None  # seconds at which B was published

    def event(self, text):
        self.events.append((time.monotonic() - self.t0, text))
        print(f"[{time.monotonic() - self.t0:6.1f} s] {text}", flush=True)

    # --- the publisher -----------------------------------------------------

    def make_release(self):
        super().make_release(["--version", self.version_a])
        # Release 1: the information file names version A, no program.
        subprocess.run(["sh", self.sign, "sign-release",
                        os.path.join(self.programs, "release.pem"), self.release, "1"], check=True)

    def start_publisher(self):
        self.publisher = self.lab.spawn(
            "pub", [os.path.join(swarmlab.ROOT, "publisher", "publish.sh"), self.release,
                    "--build", self.o.build, "--full-speed", "--address", PUBLIC,
                    "--settings", os.path.join(swarmlab.ROOT, "assets", "deploy", "lab.ini")],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.o.work, "publisher.log"), "w"),
            text=True)
        if self.publisher.stdout.readline().strip() != "ready":
            raise RuntimeError(f"the publisher did not start (see {self.o.work}/publisher.log)")
        # The introducer runs apart from the publisher's script, which stops
        # everything when one of its processes ends: the day restarts it.
        self.start_introducer()

    def start_introducer(self):
        run = os.path.join(self.release, "run")
        self.introducer = self.lab.spawn(
            "pub", [os.path.join(self.bin, "reza_introducer"), "--listen", f"{PUBLIC}:8080",
                    "--stats", os.path.join(run, "introducer.stats")],
            stdout=open(os.path.join(run, "introducer.log"), "a"), stderr=subprocess.STDOUT)

    def restart_introducer(self):
        pid = self.introducer.pid
        os.kill(pid, signal.SIGKILL)
        self.introducer.wait()
        self.start_introducer()
        self.event(f"introducer {pid} killed, started again as {self.introducer.pid}")

    def publish_b(self):
        """Release 2: program B, stripped as shipped, signed with the update
        key; the information file names version B; the list, now naming the
        program, signed with the release key at a higher sequence."""
        shipped = os.path.join(self.o.work, "ReVudovizazo")
        subprocess.run(["objcopy", "--strip-debug",
                        os.path.join(self.programs, "ReVudovizazo-b"), shipped], check=True)
        subprocess.run(["sh", self.sign, "release", os.path.join(self.programs, "update.pem"),
                        shipped, self.release], check=True)
        info = os.path.join(self.release, "www", "downloader", "DownloaderInfo.txt")
        with open(info, "rb") as f:
            text = f.read()
        changed = re.sub(rb"(?m)^(DownLoaderVersion=)[^;\r\n]+", rb"\g<1>" + self.version_b.encode(),
                         text)
        if changed == text:
            raise RuntimeError(f"{info} names no downloader version")
        with open(info + ".tmp", "wb") as f:
            f.write(changed)
        os.replace(info + ".tmp", info)
        subprocess.run(["sh", self.sign, "sign-release", os.path.join(self.programs, "release.pem"),
                        self.release, "2"], check=True)
        self.program_size = os.path.getsize(shipped)
        self.published = time.monotonic() - self.t0
        self.event(f"published program {self.version_b} ({self.program_size} bytes) in release 2")

    # --- the players -------------------------------------------------------

    def home(self, p):
        return os.path.join(self.o.work, "homes", p["name"])

    def program(self, p):
        return os.path.join(self.home(p), "prog", "ReVudovizazo")

    def start_player(self, p):
        o = self.o
        home = self.home(p)
        if "proc" not in p:
            shutil.rmtree(home, ignore_errors=True)
            for d in ("config", "data", "tmp", "runtime", "Downloads", "prog"):
                os.makedirs(os.path.join(home, d))
            for d in ("tmp", "runtime"):
                os.chmod(os.path.join(home, d), 0o700)
            shutil.copyfile(os.path.join(self.programs, "ReVudovizazo-a"), self.program(p))
            os.chmod(self.program(p), 0o755)
            p["log"] = os.path.join(o.work, f"{p['name']}.log")
            open(p["log"], "w").close()
            p["started"] = time.monotonic()
            p["kills"] = 0
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
                   TMPDIR=f"{home}/tmp/", XDG_RUNTIME_DIR=f"{home}/runtime",
                   XDG_DOWNLOAD_DIR=f"{home}/Downloads", QT_QPA_PLATFORM="offscreen",
                   DEMO_DRIVER_STAY="1", DEMO_DRIVER_TIMEOUT=str(o.bound))
        # A computer of its own: its own view of /sys shows only its own
        # adapter, so its machine identifier (in every report) is its own.
        args = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t sysfs sysfs /sys && exec "$0" "$@"', self.program(p)]
        p["proc"] = self.lab.spawn(p["ns"], args, stdout=open(p["log"], "a"),
                                   stderr=subprocess.STDOUT, env=env)
        p["restart_at"] = None

    def pids(self, p):
        """The player's running programs (the self-update's stages included)."""
        inode = self.lab.inodes[p["ns"]]
        prog = os.path.dirname(self.program(p)) + "/"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/net") == inode and \
                        os.readlink(f"/proc/{entry}/exe").startswith(prog):
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def progress(self, p):
        """Share of the package on the player's disk (blocks written)."""
        written = 0
        for top, _, files in os.walk(os.path.join(self.home(p), "Downloads")):
            for name in files:
                try:
                    written = max(written, os.stat(os.path.join(top, name)).st_blocks * 512)
                except OSError:
                    pass
        return written / (self.o.size * MIB)

    def output(self, p):
        with open(p["log"], errors="replace") as f:
            return f.read()

    def state(self, p):
        out = self.output(p)
        if "FAILED" in out:
            return "failed"
        if "staying open" in out:
            return "done"
        return "running"

    # --- the day -----------------------------------------------------------

    def run(self):
        o = self.o
        tx0 = self.start()
        self.t0 = time.monotonic()
        n = len(self.players)
        crowd = self.players[:(n + 1) // 2]
        late = self.players[(n + 1) // 2:]
        # Killed mid-download: one of the crowd (after B is out, so its
        # restart updates first), and late players (updated ones, as B).
        victims = [crowd[min(1, len(crowd) - 1)]] + late[1::max(1, len(late) // 2)][:o.kills - 1]
        victims = victims[:o.kills]
        for p in crowd:
            self.start_player(p)
        self.event(f"crowd of {len(crowd)} started on {self.version_a}")
        deadline = self.t0 + o.bound
        introducer_restarted = False
        next_late = 0
        failures = []
        while True:
            now = time.monotonic()
            if now > deadline:
                raise RuntimeError(f"the release day did not end within {o.bound} s")
            elapsed = now - self.t0
            if self.published is None and elapsed >= o.release_after:
                self.publish_b()
            if self.published is not None:
                if next_late < len(late) and elapsed >= self.published + o.stagger * (next_late + 1):
                    self.start_player(late[next_late])
                    self.event(f"{late[next_late]['name']} started on {self.version_a}")
                    next_late += 1
                if not introducer_restarted and elapsed >= self.published + o.stagger * 2:
                    self.restart_introducer()
                    introducer_restarted = True
                for p in victims:
                    if p.get("kills") or "proc" not in p or self.state(p) != "running":
                        continue
                    running = self.pids(p)
                    share = self.progress(p)
                    if len(running) == 1 and 0.25 <= share <= 0.75:
                        os.kill(running[0], signal.SIGKILL)
                        p["kills"] += 1
                        p["restart_at"] = now + 3
                        self.event(f"{p['name']} killed (pid {running[0]}) at {share * 100:.0f} %")
            for p in self.players:
                if p.get("restart_at") and now >= p["restart_at"]:
                    self.start_player(p)
                    self.event(f"{p['name']} started again")
            for p in self.players:
                if "proc" not in p or p.get("failed"):
                    continue
                s = self.state(p)
                if s == "done" and "finished" not in p:
                    p["finished"] = now - p["started"]
                    self.event(f"{p['name']} complete after {p['finished']:.1f} s")
                elif s == "failed" or (s == "running" and not p.get("restart_at") and
                                       not self.pids(p) and p["proc"].poll() is not None and
                                       now - p["started"] > 5):
                    # Between the self-update's stages no program runs for
                    # a moment: ended for good only when it stays so.
                    time.sleep(1)
                    if self.state(p) == "running" and self.pids(p):
                        continue
                    p["failed"] = True
                    failures.append(p["name"])
                    self.event(f"{p['name']} FAILED (see {p['log']})")
            started_all = next_late == len(late)
            if started_all and all("finished" in p or p.get("failed") for p in self.players):
                break
            time.sleep(0.5)
        self.wall = time.monotonic() - self.t0
        self.pub_bytes = self.pub_tx() - tx0
        for p in self.players:
            for pid in self.pids(p):
                os.kill(pid, signal.SIGTERM)
        time.sleep(2)
        self.lab.stop(self.introducer, grace=5)
        self.lab.stop(self.publisher, grace=20)
        self.failures = failures
        self.introducer_restarted = introducer_restarted
        try:
            return self.table()
        finally:
            # The programs' own logs stay beside the players' outputs; the
            # homes (with a copy of the package each) go.
            for p in self.players:
                logs = os.path.join(self.home(p), "tmp", "NURADownloader")
                kept = os.path.join(o.work, "program-logs", p["name"])
                shutil.rmtree(kept, ignore_errors=True)
                if os.path.isdir(logs):
                    shutil.copytree(logs, kept, ignore=lambda d, names: [
                        n for n in names
                        if ".log" not in n and not os.path.isdir(os.path.join(d, n))])
            subprocess.run(["rm", "-rf", os.path.join(o.work, "homes")])

    # --- the table -----------------------------------------------------------

    def downloaded(self, p):
        for top, _, files in os.walk(os.path.join(self.home(p), "Downloads")):
            if "GameData.pak" in files:
                return os.path.join(top, "GameData.pak")
        return None

    def table(self):
        o = self.o
        size = o.size * MIB
        link_time = size * 8 / (o.down * 1e6)
        stat_log = os.path.join(self.release, "run", "stat.log")
        self.page = os.path.join(o.work, "releaseday.html")
        summary, store = storetable.from_store(self.bin, stat_log,
                                               os.path.join(o.work, "releaseday.db"), self.page)
        direct = storetable.player_totals(stat_log)
        rows, ratios = [], []
        updates = completions = 0
        identical = True
        received = direct_received = 0
        for p in self.players:
            out = self.output(p) if "log" in p else ""
            starts = re.findall(r"program (\S+), pid \d+, machine (\S+), arguments:(.*)", out)
            machine = starts[0][1] if starts else "?"
            r = store.get(machine, {})
            # Updated, as the program's own output says: B started with no
            # arguments after a side file's start.
            updated = any(v == self.version_b and not a.strip() and
                          any(x[2].strip().startswith("bin_start;") for x in starts[:i])
                          for i, (v, _, a) in enumerate(starts))
            updates += r.get("updates", 0) > 0
            completions += bool(r.get("complete"))
            received += r.get("received", 0)
            direct_received += direct.get(machine, {}).get("received", 0)
            path = self.downloaded(p)
            same = "finished" in p and path is not None and filecmp.cmp(self.payload, path,
                                                                         shallow=False)
            identical = identical and same
            t = p.get("finished")
            if t is not None:
                ratios.append(t / link_time)
            rows.append((p["name"], p["site"], "nat" if p["nat"] else "open",
                         r.get("first", "-"), r.get("last", "-"),
                         "yes" if updated else "no", str(r.get("runs", 0)),
                         str(p.get("kills", 0)),
                         f"{t:.1f}" if t is not None else "FAILED",
                         f"{t / link_time:.2f}" if t is not None else "-",
                         r.get("received", 0), r.get("p2p", 0), r.get("web", 0), r.get("utp", 0),
                         "yes" if same else "NO"))
        lines = [f"scenario releaseday: {o.players} players on {o.sites} sites "
                 f"({o.nat_sites} behind translating routers), package {o.size} MiB, "
                 f"links {o.down:g}/{o.up:g} Mbit/s, publisher {o.publisher:g} Mbit/s, "
                 f"program {self.version_a} -> {self.version_b}"]
        lines.append(f"{'player':7} {'site':4} {'kind':4} {'first':>8} {'last':>8} {'updated':>7} "
                     f"{'runs':>4} {'kills':>5} {'seconds':>8} {'x link':>6} {'received':>11} "
                     f"{'p2p':>11} {'web seed':>11} {'uTP':>11} {'same':>4}")
        for r in rows:
            lines.append(f"{r[0]:7} {r[1]:<4} {r[2]:4} {r[3]:>8} {r[4]:>8} {r[5]:>7} {r[6]:>4} "
                         f"{r[7]:>5} {r[8]:>8} {r[9]:>6} {r[10]:>11} {r[11]:>11} {r[12]:>11} "
                         f"{r[13]:>11} {r[14]:>4}")
        for at, text in self.events:
            lines.append(f"  {at:6.1f} s  {text}")
        versions = ", ".join(f"{k[len('players_version_'):]}: {v}" for k, v in summary.items()
                             if k.startswith("players_version_"))
        lines.append(f"store: players {summary.get('players')}, self-updates done "
                     f"{summary.get('updated_players')} players ({updates} in the lab), "
                     f"completions {summary.get('completed_runs')} runs ({completions} players), "
                     f"last versions {versions}")
        lines.append(f"failures {len(self.failures)}"
                     f"{' (' + ', '.join(self.failures) + ')' if self.failures else ''}, "
                     f"killed and restarted {sum(p.get('kills', 0) for p in self.players)}, "
                     f"introducer restarted {'once' if self.introducer_restarted else 'never'}")
        lines.append(f"link time {link_time:.1f} s; player time (start to complete, update and "
                     f"restarts included) / link time: median {statistics.median(ratios):.2f}, "
                     f"slowest {max(ratios):.2f}" if ratios else "no player completed")
        offload = 1 - self.pub_bytes / received if received else 0
        lines.append(f"publisher sent {self.pub_bytes} bytes (interface; the program, "
                     f"{getattr(self, 'program_size', 0)} bytes, to each updated player), players "
                     f"received {received} (store; {direct_received} in the endpoint's log read "
                     f"directly): offload {offload * 100:.1f} % (store peer share "
                     f"{summary.get('offload_peer_share')})")
        # The program reports its counters at fixed points only (start, task,
        # completion): what a killed process received goes unreported. On
        # the package the figure does not depend on the reports.
        program_bytes = updates * getattr(self, "program_size", 0)
        needed = completions * size
        if needed:
            lines.append(f"offload on the package ({completions} x {o.size} MiB, the programs' "
                         f"{program_bytes} bytes left out): "
                         f"{(1 - (self.pub_bytes - program_bytes) / needed) * 100:.1f} %")
        lines.append(f"every download identical to the payload: {'yes' if identical else 'NO'}; "
                     f"wall {self.wall:.1f} s; dashboard page {self.page}")
        ok = identical and not self.failures and completions == len(self.players)
        return "\n".join(lines), ok

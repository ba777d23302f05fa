"""The parts of the fault runs: the sample release, the local publisher and
the fault-injecting HTTP front before it, the program (the demo driver) with
its own directories, and what is on disk. Every process started here is
recorded and ended by its PID."""
import filecmp
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

HTTP_PORT = 18931  # the local profile's publisher
UPSTREAM_PORT = 18932  # nginx behind the fault-injecting front
MIB = 1024 * 1024
PIECE = 64 * 1024
PAYLOAD = [("GameSetup.exe", 6 * MIB), ("GameData1.pak", 4 * MIB), ("GameData2.pak", 2 * MIB)]
TOTAL = sum(size for _, size in PAYLOAD)
PACE = 8  # seconds for the whole release
COUNTERS = ("p2pdownloadbytes", "p2spdownloadbytes", "utpdownloadbytes")


def sleep(seconds):
    time.sleep(seconds)


def mib(n):
    return f"{n / MIB:.2f} MiB"


# --- processes this tool starts -------------------------------------------

_started = []  # Popen objects, ended by PID at the end


def spawn(args, **kw):
    p = subprocess.Popen(args, start_new_session=True, stdin=subprocess.DEVNULL, **kw)
    _started.append(p)
    return p


def end_started(keep=()):
    """Kills every process started here that still runs, but those in `keep`."""
    for p in _started:
        if p.poll() is None and p not in keep:
            try:
                p.kill()
            except ProcessLookupError:
                pass
            p.wait()


def end_process(p, grace=5.0):
    """TERM, then KILL after `grace` seconds; always reaps."""
    if p.poll() is None:
        try:
            p.send_signal(signal.SIGTERM)
            p.wait(grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        except ProcessLookupError:
            pass


# --- the release and the publisher ----------------------------------------

class Publisher:
    def __init__(self, build, release):
        self.build = build
        self.release = release
        self.run_dir = os.path.join(release, "run")
        self.script = os.path.join(ROOT, "publisher", "publish.sh")
        self.extra = []  # processes restarted by this tool

    def start(self, pace=PACE, seeder=True, http_port=HTTP_PORT):
        args = [self.script, self.release, "--build", self.build, "--background",
                "--http-port", str(http_port)]
        args += ["--pace", str(pace)] if pace else ["--full-speed"]
        if not seeder:
            args.append("--no-seeder")
        p = spawn(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            end_process(p)
            raise RuntimeError("the publisher did not start within 120 s")
        if p.returncode != 0 or "ready" not in out:
            raise RuntimeError(f"the publisher did not start: {err.strip()}")

    def pid(self, name):
        found = None
        with open(os.path.join(self.run_dir, "pids")) as f:
            for line in f:
                pid, _, n = line.strip().partition(" ")
                if n == name:
                    found = int(pid)
        return found

    def signal(self, name, sig):
        pid = self.pid(name)
        if pid is not None:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def restart_nginx(self):
        conf = os.path.join(self.run_dir, "nginx.conf")
        p = spawn(["/usr/sbin/nginx", "-p", self.run_dir, "-e",
                   os.path.join(self.run_dir, "nginx-error.log"), "-c", conf],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.extra.append(p)
        with open(os.path.join(self.run_dir, "pids"), "a") as f:
            f.write(f"{p.pid} nginx\n")

    def stop(self):
        p = spawn([self.script, "--stop", self.release], stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            end_process(p)
        for e in self.extra:
            end_process(e)
        self.extra = []

    def stat_offset(self):
        try:
            return os.path.getsize(os.path.join(self.run_dir, "stat.log"))
        except OSError:
            return 0

    def counters_since(self, offset):
        """The peer, web seed and uTP counters of the last statistics report
        after `offset` that carries the most bytes."""
        best = {}
        for q in self._reports_since(offset):
            try:
                c = {k: int(q[k][0]) for k in COUNTERS}
            except (KeyError, ValueError):
                continue
            if sum(c.values()) >= sum(best.values()):
                best = c
        return best

    def _reports_since(self, offset):
        try:
            with open(os.path.join(self.run_dir, "stat.log"), "rb") as f:
                f.seek(offset)
                text = f.read().decode("latin-1")
        except OSError:
            return []
        return [urllib.parse.parse_qs(m.group(1))
                for m in re.finditer(r'"GET /stat\?([^ "]*)', text)]

    def downloaded_since(self, offset):
        """The most payload bytes any statistics report after `offset` counts
        (the sum of its peer, web seed and uTP counters: the process's
        downloads, which only grow); None without a report."""
        c = self.counters_since(offset)
        return sum(c.values()) if c else None


class Front:
    """The fault-injecting HTTP front on the publisher's port."""

    def __init__(self, faults, log_path):
        args = [sys.executable, os.path.join(HERE, "http_front.py"), "--listen", str(HTTP_PORT),
                "--upstream", str(UPSTREAM_PORT)]
        for f in faults:
            args += ["--fault", f]
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.p = spawn(args, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if "ready" in self.text():
                return
            if self.p.poll() is not None:
                break
            sleep(0.05)
        raise RuntimeError(f"the HTTP front did not start (see {log_path})")

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def hits(self):
        return sum(1 for line in self.text().splitlines()
                   if line.split(" ")[-1] not in ("pass", "ready"))

    def stop(self):
        end_process(self.p)
        self.log.close()


# --- the program -----------------------------------------------------------

class Program:
    """One run of the demo driver with the downloader's own directories in
    `home` and the downloads in `save_dir`."""

    def __init__(self, build, home, save_dir, log_path, limit):
        for d in ("config", "data", "tmp", "runtime"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        os.chmod(os.path.join(home, "tmp"), 0o700)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        os.makedirs(save_dir, exist_ok=True)
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   TMPDIR=os.path.join(home, "tmp") + "/",
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), XDG_DOWNLOAD_DIR=save_dir,
                   QT_QPA_PLATFORM="offscreen")
        self.limit = limit
        self.label = os.path.basename(log_path)[:-len(".log")]
        self.started = time.monotonic()
        self.lines = []
        self.log = open(log_path, "a")
        self.p = spawn([os.path.join(build, "bin", "demo_driver"), "--timeout", str(limit)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.timed_out = False

    def _read(self):
        for raw in self.p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            self.log.write(line + "\n")
            self.log.flush()

    def text(self):
        return "\n".join(self.lines)

    def last_status(self):
        status = [l.strip() for l in self.lines if "速度" in l or "失败" in l]
        return "last status: " + (status[-1] if status else "none")

    def seconds_of(self, mark):
        """The driver's time stamp of its first line holding `mark`."""
        for line in list(self.lines):
            m = re.match(r"\[\s*([0-9.]+) s\] (.*)", line)
            if m and mark in m.group(2):
                return float(m.group(1))
        return None

    def seconds_between(self, first, second):
        a, b = self.seconds_of(first), self.seconds_of(second)
        return None if a is None or b is None else b - a

    def running(self):
        return self.p.poll() is None

    def over_limit(self):
        return time.monotonic() - self.started > self.limit + 10

    def kill(self, sig=signal.SIGKILL):
        if self.p.poll() is None:
            try:
                os.kill(self.p.pid, sig)
            except ProcessLookupError:
                pass

    def wait(self):
        """Until the program ends or its limit passes (then it is killed and
        counts as hung). Returns the exit code."""
        while self.running():
            if self.over_limit():
                self.timed_out = True
                self.kill(signal.SIGKILL)
                break
            sleep(0.1)
        self.p.wait()
        self.reader.join(5)
        self.log.close()
        return self.p.returncode

    def hung(self):
        return self.timed_out or self.p.returncode == 2

    def failure(self):
        """The driver's failure reason, if it gave one."""
        for line in self.lines:
            if "FAILED: " in line:
                return line.split("FAILED: ", 1)[1]
        return None


def on_disk(save_dir):
    """Bytes the payload files occupy in `save_dir` (their files are sparse)."""
    n = 0
    for name, size in PAYLOAD:
        try:
            st = os.stat(os.path.join(save_dir, name))
        except OSError:
            continue
        n += min(st.st_blocks * 512, size)
    return n


def verified_bytes(save_dir, payload_dir):
    """Bytes of the whole pieces in `save_dir` that equal the payload."""
    n = 0
    for name, size in PAYLOAD:
        try:
            got = open(os.path.join(save_dir, name), "rb")
        except OSError:
            continue
        with got, open(os.path.join(payload_dir, name), "rb") as want:
            for _ in range(0, size, PIECE):
                w = want.read(PIECE)
                if got.read(PIECE) == w:
                    n += len(w)
    return n


def identical(save_dir, payload_dir, names=None):
    """Names of the payload files that are not complete and byte-identical."""
    bad = []
    for name, _ in PAYLOAD:
        if names is not None and name not in names:
            continue
        path = os.path.join(save_dir, name)
        if not os.path.isfile(path) or not filecmp.cmp(path, os.path.join(payload_dir, name),
                                                       shallow=False):
            bad.append(name)
    return bad


def fill(directory, path, leave):
    """Fills the file system of `directory` with the file `path` until only
    `leave` bytes are free, in steps, as the program writes meanwhile."""
    with open(path, "wb") as f:
        size = 0
        for _ in range(1000):
            st = os.statvfs(directory)
            room = st.f_bavail * st.f_frsize - leave
            if room <= 0:
                return
            step = min(room, 16 * MIB)
            try:
                os.posix_fallocate(f.fileno(), size, step)
                size += step
            except OSError:
                if step <= 4096:
                    return
                sleep(0.01)


def wait_until(prog, condition, limit):
    """Polls `condition` while the program runs; True once it holds."""
    deadline = time.monotonic() + limit
    while prog.running() and time.monotonic() < deadline:
        if condition():
            return True
        sleep(0.05)
    return condition()


# --- rows ------------------------------------------------------------------

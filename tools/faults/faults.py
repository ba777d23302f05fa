#!/usr/bin/env python3
"""The whole program under faults: runs the demo's program (the headless demo
driver) against the local publisher and injects one fault per run, then
checks the outcome and prints a table. Started by tools/faults/run.sh inside
its own network, PID and mount namespaces; see run.sh for the options.

Every run has a time limit; a run that reaches it (or the driver's own
time-out) is a hang. Each run's driver output goes to LOGS/<row>-<n>.log.
"""
import argparse
import filecmp
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unicodedata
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
RUN_LIMIT = 120  # seconds for one run of the program
ERROR_LIMIT = 60  # seconds from a fault that must end in an error to the error
# What a restart may fetch beyond the pieces that were not on disk: the
# engine's requests outstanding at the kill.
IN_FLIGHT_BYTES = 4 * PIECE
COUNTERS = ("p2pdownloadbytes", "p2spdownloadbytes", "utpdownloadbytes")

INFO_PATH = "/downloader/DownloaderInfo.txt"
ARCHIVE_PATH = "/torrents/GameData1.pak.zip"  # the second file's

UPDATE_FAILED = "更新检查失败!"
TASK_FAILED = "失败..."
INFO_FAILED = "从服务器获取下载信息失败，程序退出！"


class Interrupted(Exception):
    pass


_interrupted = False


def on_signal(signum, _frame):
    global _interrupted
    if not _interrupted:
        _interrupted = True
        raise Interrupted(signal.Signals(signum).name)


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
        self.script = os.path.join(ROOT, "tools", "publisher", "publish.sh")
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


def width(text):
    """Columns `text` takes in a terminal: wide characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def pad(text, columns):
    return text + " " * (columns - width(text))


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

class Run:
    def __init__(self):
        self.ok = False
        self.again = None  # bytes downloaded beyond what was needed
        self.error = None  # the error text shown
        self.hang = False
        self.note = ""


class Row:
    def __init__(self, name, expected):
        self.name = name
        self.expected = expected
        self.runs = []


class Tool:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.work = os.path.join(self.build, "faults")
        self.payload = os.path.join(self.work, "payload")
        self.release = os.path.join(self.work, "release")
        self.logs = os.path.join(self.work, "logs")
        self.homes = os.path.join(self.work, "homes")
        self.pub = Publisher(self.build, self.release)
        self.front = None
        self.mounts = []
        self.rows = []
        self.args = args

    # Setup and teardown ------------------------------------------------
    def prepare(self):
        for b in ("demo_driver", "reza_seed", "reza_release"):
            if not os.access(os.path.join(self.build, "bin", b), os.X_OK):
                raise RuntimeError(f"no {b} in {self.build}/bin (build it first)")
        shutil.rmtree(self.logs, ignore_errors=True)
        shutil.rmtree(self.homes, ignore_errors=True)
        os.makedirs(self.logs)
        os.makedirs(self.payload, exist_ok=True)
        fresh = False
        for name, size in PAYLOAD:
            path = os.path.join(self.payload, name)
            if not os.path.isfile(path) or os.path.getsize(path) != size:
                with open(path, "wb") as f:
                    f.write(os.urandom(size))
                fresh = True
        if fresh or not os.path.isfile(os.path.join(self.release, "manifest")):
            subprocess.run([os.path.join(self.build, "bin", "reza_release"), "--out",
                            self.release, "--replace", "--piece-size", str(PIECE // 1024)] +
                           [os.path.join(self.payload, n) for n, _ in PAYLOAD],
                           check=True, stdout=subprocess.DEVNULL, timeout=120)

    def cleanup(self):
        if self.front is not None:
            self.front.stop()
            self.front = None
        for p in _started:
            if p.poll() is None and p not in self.pub.extra:
                try:
                    p.kill()
                except ProcessLookupError:
                    pass
                p.wait()
        self.pub.stop()
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", m], stderr=subprocess.DEVNULL)
        self.mounts = []

    def home(self, label):
        h = os.path.join(self.homes, label)
        shutil.rmtree(h, ignore_errors=True)
        os.makedirs(h)
        return h

    def program(self, home, label, save_dir=None, limit=RUN_LIMIT):
        save_dir = save_dir or os.path.join(home, "Downloads")
        return Program(self.build, home, save_dir, os.path.join(self.logs, label + ".log"), limit)

    def say(self, text):
        print(text, flush=True)

    # A download that must end with every file identical ----------------
    def finish_complete(self, prog, run, save_dir, needed, offset):
        rc = prog.wait()
        run.hang = prog.hung()
        bad = identical(save_dir, self.payload)
        got = self.pub.downloaded_since(offset)
        if got is not None:
            run.again = got - needed
        counters = self.pub.counters_since(offset)
        self.say("  " + prog.label + ": " + (", ".join(
            f"{k[:-len('downloadbytes')]} {mib(v)}" for k, v in counters.items() if v) or
            "nothing") + f" downloaded for {mib(needed)} needed")
        if rc == 0 and not bad and not run.hang:
            run.ok = True
        else:
            run.note = (prog.failure() or f"exit {rc}") + (
                f"; not identical: {', '.join(bad)}" if bad else "") + (
                f"; {prog.last_status()}" if run.hang else "")
            run.error = prog.failure()
        return run

    def checked_again(self, again, offset, missing, seeder):
        """What a restart fetched beyond the missing bytes, as checked: all of
        it against the web seed alone; with the seeder too only the web
        seed's bytes, as the seeder's end-game duplicates come on top."""
        if not seeder:
            return again
        web = self.pub.counters_since(offset).get("p2spdownloadbytes")
        return None if web is None else web - missing

    # Rows -----------------------------------------------------------------
    def row_none(self):
        row = Row("none (plain download)", "every file identical")
        self.pub.start()
        try:
            h = self.home("none")
            off = self.pub.stat_offset()
            prog = self.program(h, "none")
            run = self.finish_complete(prog, Run(), os.path.join(h, "Downloads"), TOTAL, off)
            row.runs.append(run)
        finally:
            self.pub.stop()
        return row

    def row_kill_restart(self, key, runs, seeder):
        """SIGKILL when a random share of the payload is on disk, then a start
        with the same directories. With the web seed alone its bytes are
        exactly what the restart fetched; with the seeder too, the seeder's
        end-game duplicates come on top, so the check counts the web seed's
        bytes only (it fetches every piece it is given once)."""
        row = Row(("SIGKILL at a random moment, restart" +
                   (", seeder and web seed" if seeder else ", web seed alone")),
                  "every file identical; " + ("the web seed's bytes" if seeder else "bytes") +
                  f" again <= {IN_FLIGHT_BYTES // PIECE} pieces")
        self.pub.start(seeder=seeder)
        try:
            # The transfer's length in a plain run, from the save directory's
            # confirmation until the whole payload is on disk: the kills fall
            # anywhere in it, the hand-overs between files included.
            h = self.home(key + "-plain")
            plain = self.program(h, key + "-plain")
            wait_until(plain, lambda: on_disk(os.path.join(h, "Downloads")) >= TOTAL, RUN_LIMIT)
            end = time.monotonic() - plain.started
            plain.wait()
            begin = plain.seconds_of("-> confirm")
            if plain.p.returncode != 0 or begin is None:
                raise RuntimeError(f"the plain download failed (see {key}-plain.log)")
            length = end - begin
            self.say(f"  {key}-plain: the transfer takes {length:.1f} s")
            for i in range(runs):
                label = f"{key}-{i + 1}"
                h = self.home(label)
                save = os.path.join(h, "Downloads")
                moment = random.uniform(0.02, 0.98) * length
                run = Run()
                first = self.program(h, label)
                confirmed = wait_until(first, lambda: first.seconds_of("-> confirm") is not None,
                                       RUN_LIMIT)
                if confirmed:
                    at = first.started + first.seconds_of("-> confirm") + moment
                    while first.running() and time.monotonic() < at:
                        sleep(0.01)
                killed = first.running()
                first.kill(signal.SIGKILL)
                first.wait()
                if not killed:
                    run.hang = first.hung()
                    run.note = ("the first run ended before the kill: "
                                f"{first.failure() or 'exit %d' % first.p.returncode}")
                    row.runs.append(run)
                    self.say(f"  {label}: {run.note}")
                    continue
                present = on_disk(save)
                verified = verified_bytes(save, self.payload)
                missing = TOTAL - verified
                off = self.pub.stat_offset()
                second = self.program(h, label + "-again")
                self.finish_complete(second, run, save, missing, off)
                counters = self.pub.counters_since(off)
                checked = self.checked_again(run.again, off, missing, seeder)
                if run.ok and (checked is None or checked > IN_FLIGHT_BYTES):
                    run.ok = False
                    run.note = ("no statistics report" if checked is None else
                                f"downloaded {mib(checked)} more than was missing")
                detail = ", ".join(f"{k[:-len('downloadbytes')]} {mib(v)}"
                                   for k, v in counters.items() if v)
                self.say(f"  {label}: killed {moment:.1f} s into the download, "
                         f"{100 * present / TOTAL:.0f}% on disk "
                         f"({mib(verified)} in whole pieces); the restart downloaded "
                         f"{'?' if run.again is None else mib(missing + run.again)} "
                         f"({detail or 'nothing'}) for {mib(missing)} missing: "
                         f"{'ok' if run.ok else run.note}")
                row.runs.append(run)
        finally:
            self.pub.stop()
        return row

    def publisher_fault_row(self, name, at, act):
        """A download during which `act` breaks the publisher once
        `at` of the payload is on disk; it must still complete."""
        row = Row(name, "every file identical")
        self.pub.start()
        try:
            label = name.split(" ")[0]
            h = self.home(label)
            save = os.path.join(h, "Downloads")
            off = self.pub.stat_offset()
            prog = self.program(h, label, limit=RUN_LIMIT + 30)
            run = Run()
            if wait_until(prog, lambda: on_disk(save) >= at * TOTAL, RUN_LIMIT):
                act(prog)
            self.finish_complete(prog, run, save, TOTAL, off)
            row.runs.append(run)
        finally:
            self.pub.stop()
        return row

    def row_seeder_killed(self):
        return self.publisher_fault_row(
            "seeder killed (SIGKILL) at 30%", 0.3,
            lambda prog: self.pub.signal("reza_seed", signal.SIGKILL))

    def row_nginx_stopped(self):
        def act(prog):
            self.pub.signal("nginx", signal.SIGTERM)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and prog.running():
                sleep(0.1)
            self.pub.restart_nginx()
        return self.publisher_fault_row("nginx stopped for 20 s at 30%", 0.3, act)

    def row_tracker_stopped(self):
        return self.publisher_fault_row(
            "tracker stopped at 20%", 0.2,
            lambda prog: self.pub.signal("opentracker", signal.SIGTERM))

    def row_disk_full(self, key, seeder):
        row = Row("save directory's disk filled at 30%" +
                  (", seeder and web seed" if seeder else ", web seed alone"),
                  f"\"{TASK_FAILED}\" shown; a later start completes it")
        run = Run()
        label = key
        h = self.home(label)
        save = os.path.join(h, "disk")
        os.makedirs(save)
        # Big enough for the program's free-space test (the package size it
        # announces, 300 MiB), filled by another file once the download runs.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=320m,mode=0755", "tmpfs", save],
                       check=True)
        self.mounts.append(save)
        filler = os.path.join(save, "filler")
        self.pub.start(seeder=seeder)
        try:
            prog = self.program(h, label, save_dir=save)
            if wait_until(prog, lambda: on_disk(save) >= 0.3 * TOTAL, RUN_LIMIT):
                fill(save, filler, leave=256 * 1024)
                filled = time.monotonic()
                self.say(f"  {label}: the disk filled {filled - prog.started:.1f} s into the run, "
                         f"{mib(on_disk(save))} of the payload on it")
                while prog.running() and time.monotonic() - filled < ERROR_LIMIT:
                    sleep(0.1)
                if prog.running():
                    run.hang = True
                    prog.kill(signal.SIGKILL)
                else:
                    self.say(f"  {label}: the program ended {time.monotonic() - filled:.1f} s "
                             "after the disk filled")
            else:
                self.say(f"  {label}: the disk was never filled: "
                         f"{mib(on_disk(save))} of the payload on disk at the end")
            prog.wait()
            run.hang = run.hang or prog.hung()
            shown = prog.failure() or ""
            if TASK_FAILED in shown:
                run.error = TASK_FAILED
            elif shown:
                run.error = shown
            if run.hang:
                run.note = f"no error within {ERROR_LIMIT} s of the full disk; {prog.last_status()}"
            # Space again: a new start resumes from what is on disk.
            if os.path.exists(filler):
                os.remove(filler)
            missing = TOTAL - verified_bytes(save, self.payload)
            off = self.pub.stat_offset()
            again = Run()
            self.finish_complete(self.program(h, label + "-again", save_dir=save), again, save,
                                 missing, off)
            run.again = again.again
            checked = self.checked_again(again.again, off, missing, seeder)
            run.ok = (run.error == TASK_FAILED and not run.hang and again.ok and
                      checked is not None and checked <= IN_FLIGHT_BYTES)
            if not again.ok:
                run.note += f"; the later start: {again.note}"
            elif checked is None or checked > IN_FLIGHT_BYTES:
                run.note += "; the later start " + (
                    "sent no statistics report" if checked is None else
                    f"downloaded {mib(checked)} more than was missing")
            row.runs.append(run)
        finally:
            self.pub.stop()
            subprocess.run(["umount", save], stderr=subprocess.DEVNULL)
            self.mounts.remove(save)
        return row

    def http_row(self, key, name, faults, expect, check_files=None):
        """A run behind the fault-injecting front. `expect` is None for a
        download that must complete, else the error text that must show;
        `check_files` names the files that must be complete then."""
        row = Row(name, "every file identical" if expect is None else f"\"{expect.strip()}\" shown")
        label = key
        self.pub.start(http_port=UPSTREAM_PORT)
        try:
            self.front = Front(faults, os.path.join(self.logs, label + "-front.log"))
            h = self.home(label)
            save = os.path.join(h, "Downloads")
            off = self.pub.stat_offset()
            prog = self.program(h, label)
            run = Run()
            if expect is None:
                self.finish_complete(prog, run, save, TOTAL, off)
            else:
                # The program may stay open after showing the error (the
                # start controls stay disabled): the error ends the run.
                if wait_until(prog, lambda: expect in prog.text(), RUN_LIMIT):
                    prog.kill(signal.SIGKILL)
                rc = prog.wait()
                run.hang = prog.hung()
                shown = expect in prog.text()
                run.error = expect.strip() if shown else prog.failure()
                bad = identical(save, self.payload, check_files or [])
                # A false success: the driver saw every file downloaded.
                run.ok = shown and not run.hang and not bad and rc != 0
                if not run.ok:
                    run.note = (f"not complete: {', '.join(bad)}; " if bad else "") + (
                        prog.failure() or f"exit {rc}")
            self.say(f"  {label}: the front answered {self.front.hits()} requests with the "
                     f"fault; {'ok' if run.ok else run.note} after "
                     f"{time.monotonic() - prog.started:.0f} s")
            row.runs.append(run)
        finally:
            self.front.stop()
            self.front = None
            self.pub.stop()
        return row

    def all_rows(self):
        first = PAYLOAD[0][0]
        return [
            ("none", self.row_none),
            ("kill", lambda: self.row_kill_restart("kill", self.args.runs, seeder=False)),
            ("kill-seeder", lambda: self.row_kill_restart(
                "kill-seeder", max(1, self.args.runs // 4), seeder=True)),
            ("seeder", self.row_seeder_killed),
            ("nginx", self.row_nginx_stopped),
            ("tracker", self.row_tracker_stopped),
            ("disk", lambda: self.row_disk_full("disk", seeder=False)),
            ("disk-seeder", lambda: self.row_disk_full("disk-seeder", seeder=True)),
            ("info-404", lambda: self.http_row(
                "info-404", "information file: 404", [f"{INFO_PATH}=404"], UPDATE_FAILED)),
            ("info-500", lambda: self.http_row(
                "info-500", "information file: 500", [f"{INFO_PATH}=500"], UPDATE_FAILED)),
            ("info-cut", lambda: self.http_row(
                "info-cut", "information file: cut mid-body", [f"{INFO_PATH}=cut"],
                UPDATE_FAILED)),
            ("info-500-second", lambda: self.http_row(
                "info-500-second", "information file: 500 from its second fetch on",
                [f"{INFO_PATH}=500,after=1"], INFO_FAILED)),
            ("info-cut-once", lambda: self.http_row(
                "info-cut-once", "information file: cut once", [f"{INFO_PATH}=cut,times=1"],
                None)),
            ("archive-404", lambda: self.http_row(
                "archive-404", "second file's archive: 404", [f"{ARCHIVE_PATH}=404"],
                TASK_FAILED, [first])),
            ("archive-500", lambda: self.http_row(
                "archive-500", "second file's archive: 500", [f"{ARCHIVE_PATH}=500"],
                TASK_FAILED, [first])),
            ("archive-cut", lambda: self.http_row(
                "archive-cut", "second file's archive: cut mid-body", [f"{ARCHIVE_PATH}=cut"],
                TASK_FAILED, [first])),
            ("archive-500-once", lambda: self.http_row(
                "archive-500-once", "second file's archive: 500 once",
                [f"{ARCHIVE_PATH}=500,times=1"], None)),
            ("archive-cut-once", lambda: self.http_row(
                "archive-cut-once", "second file's archive: cut once",
                [f"{ARCHIVE_PATH}=cut,times=1"], None)),
        ]

    def table(self):
        head = ["fault", "expected", "runs", "as expected", "bytes downloaded again",
                "clear error shown", "hangs"]
        lines = []
        for row in self.rows:
            n = len(row.runs)
            again = [r.again for r in row.runs if r.again is not None]
            again_text = "-" if not again else (
                mib(again[0]) if n == 1 else f"max {mib(max(again))}, total {mib(sum(again))}")
            errors = sorted({r.error for r in row.runs if r.error})
            lines.append([row.name, row.expected, str(n),
                          f"{sum(r.ok for r in row.runs)}/{n}", again_text,
                          "; ".join(f"\"{e}\"" for e in errors) or "none",
                          str(sum(r.hang for r in row.runs))])
        widths = [max(width(head[i]), *(width(l[i]) for l in lines)) if lines else len(head[i])
                  for i in range(len(head))]
        out = ["| " + " | ".join(pad(h, w) for h, w in zip(head, widths)) + " |",
               "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        for l in lines:
            out.append("| " + " | ".join(pad(c, w) for c, w in zip(l, widths)) + " |")
        notes = []
        for row in self.rows:
            for i, r in enumerate(row.runs):
                if not r.ok or r.hang:
                    notes.append(f"- {row.name} run {i + 1}: {r.note.strip() or 'failed'}")
        return "\n".join(out + ([""] + notes if notes else []))

    def main(self):
        rows = self.all_rows()
        if self.args.only:
            wanted = self.args.only.split(",")
            unknown = [w for w in wanted if w not in dict(rows)]
            if unknown:
                raise SystemExit(f"faults: unknown row {', '.join(unknown)}; rows: "
                                 + " ".join(k for k, _ in rows))
            rows = [(k, f) for k, f in rows if k in wanted]
        self.prepare()
        for key, fn in rows:
            started = time.monotonic()
            self.say(f"faults: {key} ...")
            try:
                row = fn()
            except (OSError, subprocess.SubprocessError, RuntimeError) as e:
                # A fault of this tool or the machine, not of the program.
                row = Row(key, "-")
                run = Run()
                run.note = f"the tool failed: {e}"
                row.runs.append(run)
                self.say(f"faults: {key}: {run.note}")
            self.rows.append(row)
            good = all(r.ok for r in row.runs)
            self.say(f"faults: {key}: {sum(r.ok for r in row.runs)}/{len(row.runs)} as expected "
                     f"({time.monotonic() - started:.0f} s)" + ("" if good else " FAILED"))
        print()
        print(self.table())
        return 0 if all(r.ok for row in self.rows for r in row.runs) else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--only", default="")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    random.seed(seed)
    print(f"faults: random seed {seed}", flush=True)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    tool = Tool(args)
    status = 1
    try:
        status = tool.main()
    except Interrupted as e:
        print(f"faults: interrupted ({e}); cleaning up", file=sys.stderr, flush=True)
        status = 130
        if tool.rows:
            print(tool.table())
    except RuntimeError as e:
        print(f"faults: {e}", file=sys.stderr)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        tool.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())

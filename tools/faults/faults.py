#!/usr/bin/env python3
"""The whole program under faults: runs the demo's program (the headless demo
driver) against the local publisher and injects one fault per run, then
checks the outcome and prints a table. Started by tools/faults/run.sh inside
its own network, PID and mount namespaces; see run.sh for the options.

Every run has a time limit; a run that reaches it (or the driver's own
time-out) is a hang. Each run's driver output goes to LOGS/<row>-<n>.log.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unicodedata

from harness import (PAYLOAD, PIECE, ROOT, TOTAL, UPSTREAM_PORT, Front, Program, Publisher,
                     end_started, fill, identical, mib, on_disk, sleep, verified_bytes,
                     wait_until)

RUN_LIMIT = 120  # seconds for one run of the program
ERROR_LIMIT = 60  # seconds from a fault that must end in an error to the error
# What a restart may fetch beyond the pieces that were not on disk: the
# engine's requests outstanding at the kill.
IN_FLIGHT_BYTES = 4 * PIECE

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


def width(text):
    """Columns `text` takes in a terminal: wide characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def pad(text, columns):
    return text + " " * (columns - width(text))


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
        # A program built with the local profile trusts the build tree's
        # throwaway release key and refuses an unsigned release.
        key = os.path.join(self.build, "release-key", "release.pem")
        if os.path.isfile(key):
            subprocess.run([os.path.join(ROOT, "publisher", "sign-downloader.sh"), "sign-release", key,
                            self.release], check=True, stdout=subprocess.DEVNULL, timeout=60)

    def cleanup(self):
        if self.front is not None:
            self.front.stop()
            self.front = None
        end_started(keep=self.pub.extra)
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

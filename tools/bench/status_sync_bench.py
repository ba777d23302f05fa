#!/usr/bin/env python3
"""What syncing the payload before the status file costs: two engine_fetch
binaries (say, before and after a change) download the same payload from one
engine seeder through opentracker on 127.0.0.1, in alternating runs, each
with a status file as the program's tasks have. Per binary, medians of: the
rate from 5 % to 95 % done, the seconds the release took once the download
was complete, and the seconds the release took when the task is left at
50 % (its status file then lists half the payload).

Usage: tools/bench/status_sync_bench.sh FETCH_A FETCH_B [BUILD_DIR] [SIZE_MiB] [RUNS]
Run it inside "unshare -n" (loopback up) when others use the machine's ports.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
FETCHES = [os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])]
BUILD = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "build")
SIZE_MIB = int(sys.argv[4]) if len(sys.argv) > 4 else 1024
RUNS = int(sys.argv[5]) if len(sys.argv) > 5 else 3
SEED = os.path.join(BUILD, "bin", "reza_seed")

sys.argv = [sys.argv[0], BUILD]  # engine_bench reads its own arguments
import engine_bench as eb  # noqa: E402


def fetch(work, binary, torrent, leave_at=None):
    out_dir = work.path("out")
    shutil.rmtree(out_dir, ignore_errors=True)
    status = work.path("tmp", "payload.qxbt")
    if os.path.exists(status):
        os.remove(status)
    args = [binary, "fetch", torrent, out_dir, "--status", status]
    if leave_at:
        args += ["--leave-at", str(leave_at)]
    out = subprocess.run(args, capture_output=True, text=True, env=work.env).stdout
    words = out.split()
    release = float(words[words.index("release") + 1])
    if not os.path.exists(status):
        raise RuntimeError("no status file: " + out)
    if leave_at:
        return dict(release_half=release)
    eb.check(work, out_dir)
    return dict(rate=float(words[words.index("rate_5_95") + 1]), release=release)


def main():
    work = eb.Work()
    try:
        size = SIZE_MIB * 1048576
        payload = work.path("seed", "payload.bin")
        with open(payload, "wb") as f, open("/dev/urandom", "rb") as r:
            for _ in range(SIZE_MIB):
                f.write(r.read(1048576))
        tport = eb.free_port()
        torrent = work.path("payload.torrent")
        info_hash = subprocess.check_output(
            [FETCHES[1], "make-torrent", payload, f"http://127.0.0.1:{tport}/announce", torrent],
            text=True).strip()
        os.chmod(work.path("tracker"), 0o755)
        with open(work.path("tracker", "whitelist"), "w") as w:
            w.write(info_hash + "\n")
        os.chmod(work.path("tracker", "whitelist"), 0o644)
        work.start(["opentracker", "-i", "127.0.0.1", "-p", str(tport), "-P", str(tport), "-d",
                    work.path("tracker"), "-w", "whitelist", "-u", "nobody"], "tracker.log")
        eb.wait_port(tport)
        time.sleep(0.5)  # the whitelist loads after the port opens
        work.start([SEED, torrent, work.path("seed"), "--seed-mode", "--reannounce", "1"],
                   "seeder.log")
        time.sleep(2)
        results = {b: [] for b in FETCHES}
        for _ in range(RUNS):
            for binary in FETCHES:
                row = fetch(work, binary, torrent)
                row.update(fetch(work, binary, torrent, leave_at=50))
                results[binary].append(row)
        print(f"payload {SIZE_MIB} MiB, {RUNS} run(s) each, alternating, medians")
        for binary, rows in results.items():
            med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
            print(f"{binary}: 5-95% {med['rate']:7.1f} MiB/s  release (complete) "
                  f"{med['release']:6.3f} s  release (at 50 %) {med['release_half']:6.3f} s  "
                  f"runs {[round(r['rate']) for r in rows]}", flush=True)
    finally:
        work.close()


main()

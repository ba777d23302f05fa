#!/usr/bin/env python3
"""The seeder's processor time per GiB it serves to a crowd: one engine
seeder and N engine downloaders that join at once, on loopback.

The seeder (engine_fetch seed) and the downloaders (engine_fetch fetch) speak
the private protocol, with compressed transfer on both sides ("compressed")
or off ("plain"), as the program creates its package tasks. The downloaders
find the seeder and each other through opentracker and swap pieces among
themselves as a real crowd does; every download is compared with the payload
byte for byte.

Columns (medians over the runs): the seeder's processor seconds from the
downloaders' start to the last one's completion, the payload it served in
that time (the blocks asked of it, counted before compression: its own
count, printed when it stops), processor seconds per GiB served, the payload
bytes it put on the wire against what it served, and the wall time of the
whole crowd.

Payloads (one at a time on disk): random (incompressible), text (numbered
lines, which zlib shrinks about fifteen times) and game (half packed assets,
half text tables), as protocol_bench.py makes them.

--seed-set NAME=VALUE passes a session setting to the seeder (for trying a
value, e.g. a cache size); --perf records the seeder with perf during each
compressed run and prints the symbols that took most of its time.

Measured on the shared 2-core machine (loaded by other jobs; one run per
cell unless said), 256 MiB, 8 downloaders, TCP, the seeder's s/GiB served:

  payload  plain  compress2   zlib kept   + cache   libdeflate 6  + cache
                  per block   no cache    4 MiB     no cache      4 MiB
  random   2.5    2.6 (2)     2.8         2.8       2.7           2.8
  text     2.5    44.8 (2)    6.1         5.6       9.3           7.6
  game     2.5    17.8 (2)    13.0        8.6       9.7           6.0

("compress2 per block" is the old deflation, set up afresh for each block;
"zlib kept" keeps one deflater from block to block, as now; the cache shares
deflated blocks between connections, "--seed-set compressed_cache_size=0"
turns it off. libdeflate at level 6 deflates 16 KiB blocks of text to 5.0 %
against zlib's 6.3 %, of the game-like payload to 64.8 % against 66.1 %;
faster on the game-like payload, slower on text: not adopted.)

Usage: tools/bench/seeder_bench.sh [--size MiB] [--downloaders N] [--runs N]
           [--payloads random,text,game] [--transport both|tcp|utp]
           [--setups plain,compressed] [--seed-set NAME=VALUE]... [--perf]
           [--build DIR]
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

# engine_bench reads its own arguments when imported: give it none.
_argv, sys.argv = sys.argv, sys.argv[:1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402
import protocol_bench as pb  # noqa: E402

sys.argv = _argv

PROTOCOL_ID = "sbench@20240618abc"
SETUPS = {
    "plain": ["--protocol-id", PROTOCOL_ID, "--private"],
    "compressed": ["--protocol-id", PROTOCOL_ID, "--private", "--compressed"],
}
MIB = 1048576
GIB = 1024 * MIB


def perf_report(data):
    """The seeder's shares of samples by library, then its busiest symbols."""
    lines = []
    for sort, limit in (("dso", "1"), ("dso,symbol", "1.5")):
        out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "-g",
                              "none", "--sort", sort, "--percent-limit", limit],
                             capture_output=True, text=True).stdout
        lines += [" ".join(l.split()).replace(" - -", "") for l in out.splitlines()
                  if l.strip() and not l.startswith("#")][:12]
    return lines


def one_run(work, torrent, setup, args, n, transport, seed_set, perf):
    seeder = work.start([eb.FETCH, "seed", torrent, work.path("seed"), "--transport", transport]
                        + args + [x for s in seed_set for x in ("--set", s)], "seeder.log")
    recorder = None
    try:
        pb.wait_output(work, "seeder.log", "listening")
        time.sleep(1.5)  # its announce reaches the tracker
        if perf:
            recorder = subprocess.Popen(
                ["perf", "record", "-q", "-F", "499", "-p", str(seeder.pid),
                 "-o", work.path("perf.data")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cpu0 = pb.cpu_seconds(seeder.pid)
        started = time.monotonic()
        fetchers = []
        for i in range(n):
            out_dir = work.path(f"out{i}")
            shutil.rmtree(out_dir, ignore_errors=True)
            fetchers.append((out_dir, subprocess.Popen(
                [eb.FETCH, "fetch", torrent, out_dir, "--transport", transport] + args,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=work.env, text=True)))
        results = [(d, p.communicate()[0], p.returncode) for d, p in fetchers]
        wall = time.monotonic() - started
        cpu = pb.cpu_seconds(seeder.pid) - cpu0
        if recorder is not None:
            recorder.send_signal(2)
            recorder.wait()
    finally:
        work.stop(seeder)
        work.children.remove(seeder)
    log = open(work.path("seeder.log")).read()
    m = re.search(r"cpu [\d.]+ served (\d+) uploaded (\d+)", log)
    if m is None:
        raise RuntimeError("no served bytes from the seeder: " + log)
    for out_dir, out, rc in results:
        if rc != 0 or len(out.split()) < 12:
            raise RuntimeError(f"engine_fetch failed ({setup}): {out}")
        eb.check(work, out_dir)
        shutil.rmtree(out_dir, ignore_errors=True)
    served, wire = int(m.group(1)), int(m.group(2))
    row = dict(cpu=cpu, served=served, wire=wire, wall=wall,
               per_gib=cpu / (served / GIB) if served else float("nan"))
    if recorder is not None:
        row["perf"] = perf_report(work.path("perf.data"))
    return row


def print_row(name, row):
    print(f"{name:12} seeder cpu {row['cpu']:6.2f} s  served {row['served'] / MIB:8.1f} MiB  "
          f"{row['per_gib']:6.2f} s/GiB  wire/served {row['wire'] / max(row['served'], 1):5.3f}  "
          f"crowd wall {row['wall']:6.1f} s", flush=True)


def bench_payload(work, kind, a):
    size = a.size * MIB
    payload = work.path("seed", "payload.bin")
    pb.PAYLOADS[kind](payload, a.size, random.Random(a.seed))
    share = pb.zlib_share(payload, size)
    torrent, tracker = pb.torrent_with_tracker(work, payload)
    print(f"\npayload {kind}, {a.size} MiB (zlib per 16 KiB block leaves {share * 100:.1f} %), "
          f"{a.downloaders} downloaders, {a.runs} run(s), medians; "
          f"load {os.getloadavg()[0]:.2f}", flush=True)
    results = {name: [] for name in a.setups}
    try:
        for _ in range(a.runs):
            for name in a.setups:
                row = one_run(work, torrent, name, SETUPS[name], a.downloaders, a.transport,
                              a.seed_set, a.perf and name == "compressed")
                results[name].append(row)
                if a.each:
                    print_row(f"  {name}", row)
                for line in row.get("perf", []):
                    print("    perf " + line)
    finally:
        work.stop(tracker)
        work.children.remove(tracker)
    for name in a.setups:
        rows = results[name]
        print_row(name, {k: statistics.median(r[k] for r in rows)
                         for k in ("cpu", "served", "wire", "wall", "per_gib")})
    print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=256, help="payload MiB (default 256)")
    parser.add_argument("--downloaders", type=int, default=8, help="crowd size (default 8)")
    parser.add_argument("--runs", type=int, default=3, help="runs per set-up (default 3)")
    parser.add_argument("--build", default="build", help="build directory (default build)")
    parser.add_argument("--transport", default="tcp", choices=["both", "tcp", "utp"],
                        help="default tcp: steadier on loopback than uTP")
    parser.add_argument("--payloads", default="random,text",
                        help="comma-separated: random, text, game")
    parser.add_argument("--setups", default="plain,compressed",
                        help="comma-separated: plain, compressed")
    parser.add_argument("--seed-set", action="append", default=[], metavar="NAME=VALUE",
                        help="a session setting for the seeder")
    parser.add_argument("--seed", type=int, default=1, help="random seed of the payloads")
    parser.add_argument("--perf", action="store_true", help="profile the compressed seeder")
    parser.add_argument("--each", action="store_true", help="also print every run")
    a = parser.parse_args()
    kinds = a.payloads.split(",")
    a.setups = a.setups.split(",")
    if not set(kinds) <= set(pb.PAYLOADS) or not set(a.setups) <= set(SETUPS):
        parser.error("payloads: random, text, game; setups: plain, compressed")
    eb.FETCH = os.path.join(os.path.abspath(a.build), "bin", "engine_fetch")
    if not os.access(eb.FETCH, os.X_OK):
        sys.exit(f"build {eb.FETCH} first (cmake --build {a.build} --target engine_fetch)")
    if a.perf and shutil.which("perf") is None:
        sys.exit("--perf needs perf (Debian: linux-perf)")
    work = eb.Work()
    try:
        os.chmod(work.path("tracker"), 0o755)
        print(f"one seeder, {a.downloaders} downloaders: the engine, transport {a.transport}; "
              f"seeder settings {a.seed_set or 'default'}; {os.cpu_count()} cores", flush=True)
        for kind in kinds:
            bench_payload(work, kind, a)
    finally:
        work.close()


if __name__ == "__main__":
    main()

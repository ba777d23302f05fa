#!/usr/bin/env python3
"""The private protocol with compressed transfer against the standard
protocol: the same download between two engine processes on loopback.

For each payload, one engine seeder (reza_seed) at a time and one engine
downloader (engine_fetch) fetch the payload through opentracker, in
alternating runs of three set-ups: both sides standard, both private, and
both private with compressed transfer (as the program creates its package
tasks). Every download is compared with the payload byte for byte.

Payloads (1 GiB by default, one at a time on disk):
  random  incompressible: every block must go out as it is;
  text    numbered log lines, which zlib shrinks about fifteen times;
  game    a game-like package: assets of 64 KiB to 4 MiB in random order,
          half of the bytes already packed (random: textures, sounds), the
          other half item tables as text rows, so pieces (1 MiB) mix both.

Columns (medians over the runs): the rate from 5 % to 95 % done, wall
seconds of the downloader, its processor seconds and peak memory, the
seeder's processor seconds during the download, the bytes that crossed the
network (below) and their share of the payload, the transport that carried
it, and the throughput (wall) and the bytes against the standard row.

Bytes on the wire: the script runs in a network namespace of its own
(protocol_bench.sh makes one), where loopback is the only interface and the
seeder, the downloader and the tracker the only users. Every packet between
them passes loopback once, so the growth of its receive counter in
/proc/net/dev from the downloader's start to its exit is exactly what the
download put on the wire: payload, peer protocol, TCP/IP (or uTP/UDP)
headers and acknowledgements, and the few announces of that time.

The "zlib" figure next to each payload is what deflating every 16 KiB block
on its own (a sample of blocks) would leave: the best compressed transfer
can do.

With --transport both (the default, as the program runs) the engines settle
on uTP over loopback, whose rate varies more from run to run than TCP's;
--transport tcp gives steadier figures. --each prints every run as well.

Usage: tools/bench/protocol_bench.sh [--size MiB] [--runs N] [--build DIR]
           [--transport both|tcp|utp] [--payloads random,text,game] [--each]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time
import zlib

# engine_bench reads its own arguments when imported: give it none.
_argv, sys.argv = sys.argv, sys.argv[:1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

sys.argv = _argv

PROTOCOL_ID = "pbench@20240618abc"
SETUPS = [
    ("standard", []),
    ("private", ["--protocol-id", PROTOCOL_ID, "--private"]),
    ("private+compressed", ["--protocol-id", PROTOCOL_ID, "--private", "--compressed"]),
]
MIB = 1048576


def write_random(path, size_mib, rng):
    with open(path, "wb") as f:
        for _ in range(size_mib):
            f.write(rng.randbytes(MIB))


def write_text(path, size_mib, rng):
    size = size_mib * MIB
    with open(path, "wb") as f:
        done = line = 0
        while done < size:
            chunk = "".join(f"package line {i} of the demo payload\n"
                            for i in range(line, line + 100000)).encode()
            chunk = chunk[:size - done]
            f.write(chunk)
            done += len(chunk)
            line += 100000


NAMES = ["sword", "shield", "potion", "scroll", "helmet", "boots", "ring", "amulet",
         "arrow", "bow", "staff", "gem", "ore", "herb", "key", "map"]


def table_rows(rng, size):
    out, n, row = [], 0, rng.randrange(1000000)
    while n < size:
        v = rng.getrandbits(32)  # one draw for the row's random fields
        line = (f"{row},item_{NAMES[row % 16]}_{row % 997},{1 + v % 99},"
                f"{(v >> 7) % 5000}.{(v >> 20) % 100:02d},{NAMES[(v >> 27) % 16]},"
                f"{(v >> 9) % 10 == 0}\n")
        out.append(line)
        n += len(line)
        row += 1
    return "".join(out).encode()[:size]


def write_game(path, size_mib, rng):
    size = size_mib * MIB
    with open(path, "wb") as f:
        done = 0
        while done < size:
            n = min(rng.randrange(64 * 1024, 4 * MIB), size - done)
            f.write(rng.randbytes(n) if rng.random() < 0.5 else table_rows(rng, n))
            done += n


PAYLOADS = {"random": write_random, "text": write_text, "game": write_game}


def zlib_share(path, size):
    """Deflated size of every 16th 16 KiB block over their plain size."""
    plain = packed = 0
    with open(path, "rb") as f:
        for offset in range(0, size, 16 * 16384):
            f.seek(offset)
            block = f.read(16384)
            plain += len(block)
            packed += min(len(block), len(zlib.compress(block)))
    return packed / plain


def lo_bytes():
    for line in open("/proc/net/dev"):
        name, _, rest = line.partition(":")
        if name.strip() == "lo":
            return int(rest.split()[0])
    raise RuntimeError("no loopback in /proc/net/dev")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_output(work, log, text, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if text in open(work.path(log)).read():
            return
        time.sleep(0.1)
    raise RuntimeError(f"no '{text}' in {log}: " + open(work.path(log)).read())


def one_run(work, torrent, setup, args, transport, size):
    seeder = work.start([eb.SEED, torrent, work.path("seed"), "--seed-mode", "--reannounce", "1"]
                        + args, "seeder.log")
    try:
        wait_output(work, "seeder.log", "state 6")
        time.sleep(1.5)  # its announce reaches the tracker
        out_dir = work.path("out")
        subprocess.call(["rm", "-rf", out_dir])
        seed_cpu, wire = cpu_seconds(seeder.pid), lo_bytes()
        wall, cpu, peak, out, _, _ = eb.timed(
            work, [eb.FETCH, "fetch", torrent, out_dir, "--transport", transport] + args,
            size=size)
        wire, seed_cpu = lo_bytes() - wire, cpu_seconds(seeder.pid) - seed_cpu
    finally:
        work.stop(seeder)
        work.children.remove(seeder)
    f = out.split()
    if len(f) < 12:
        raise RuntimeError(f"engine_fetch failed ({setup}): " + out)
    eb.check(work, out_dir)
    return dict(rate=float(f[3]), wall=wall, cpu=cpu, rss=peak / 1024, seed_cpu=seed_cpu,
                wire=wire, transport=f[11])


def print_row(name, row, base, size):
    print(f"{name:21} 5-95% {row['rate']:7.1f} MiB/s  wall {row['wall']:6.2f} s  "
          f"cpu down {row['cpu']:6.2f} s  seed {row['seed_cpu']:6.2f} s  "
          f"peak {row['rss']:6.1f} MiB  wire {row['wire'] / MIB:7.1f} MiB "
          f"({row['wire'] / size * 100:5.1f} %)  {row['transport']:4}  "
          f"speed {base['wall'] / row['wall']:.2f}  wire {row['wire'] / base['wire']:.3f}",
          flush=True)


def torrent_with_tracker(work, payload):
    """A torrent of `payload` (in the work directory) and an opentracker on
    loopback that tracks only it; returns the torrent's path and the tracker."""
    port = eb.free_port()
    torrent = work.path("payload.torrent")
    info_hash = subprocess.check_output(
        [eb.FETCH, "make-torrent", payload, f"http://127.0.0.1:{port}/announce", torrent],
        text=True).strip()
    with open(work.path("tracker", "whitelist"), "w") as w:
        w.write(info_hash + "\n")
    os.chmod(work.path("tracker", "whitelist"), 0o644)
    tracker = work.start(["opentracker", "-i", "127.0.0.1", "-p", str(port), "-P", str(port),
                          "-d", work.path("tracker"), "-w", "whitelist", "-u", "nobody"],
                         "tracker.log")
    eb.wait_port(port)
    time.sleep(0.5)  # the whitelist loads after the port opens
    return torrent, tracker


def bench_payload(work, kind, size_mib, runs, transport, seed, each):
    size = size_mib * MIB
    payload = work.path("seed", "payload.bin")
    started = time.monotonic()
    PAYLOADS[kind](payload, size_mib, random.Random(seed))
    share = zlib_share(payload, size)
    torrent, tracker = torrent_with_tracker(work, payload)
    print(f"\npayload {kind}, {size_mib} MiB (made in {time.monotonic() - started:.0f} s; "
          f"zlib per 16 KiB block leaves {share * 100:.1f} %), {runs} run(s), medians; "
          f"load {os.getloadavg()[0]:.2f}", flush=True)
    results = {name: [] for name, _ in SETUPS}
    try:
        for _ in range(runs):
            for name, args in SETUPS:
                results[name].append(one_run(work, torrent, name, args, transport, size))
                if each:
                    print_row(f"  {name}", results[name][-1], results["standard"][-1], size)
    finally:
        work.stop(tracker)
        work.children.remove(tracker)
    base = None
    for name, _ in SETUPS:
        runs_of = results[name]
        row = {k: statistics.median(r[k] for r in runs_of)
               for k in ("rate", "wall", "cpu", "rss", "seed_cpu", "wire")}
        row["transport"] = "/".join(sorted({r["transport"] for r in runs_of}))
        base = base or row
        print_row(name, row, base, size)
    print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=1024, help="payload MiB (default 1024)")
    parser.add_argument("--runs", type=int, default=3, help="runs per set-up (default 3)")
    parser.add_argument("--build", default="build", help="build directory (default build)")
    parser.add_argument("--transport", default="both", choices=["both", "tcp", "utp"])
    parser.add_argument("--payloads", default="random,text,game",
                        help="comma-separated: random, text, game")
    parser.add_argument("--seed", type=int, default=1, help="random seed of the payloads")
    parser.add_argument("--each", action="store_true", help="also print every run")
    a = parser.parse_args()
    kinds = a.payloads.split(",")
    if not set(kinds) <= set(PAYLOADS):
        parser.error("payloads: random, text, game")
    eb.FETCH = os.path.join(os.path.abspath(a.build), "bin", "engine_fetch")
    eb.SEED = os.path.join(os.path.abspath(a.build), "bin", "reza_seed")
    if not os.access(eb.FETCH, os.X_OK) or not os.access(eb.SEED, os.X_OK):
        sys.exit(f"build {eb.FETCH} and {eb.SEED} first (cmake --build {a.build} --target "
                 "engine_fetch reza_seed)")
    if [l.split(":")[0].strip() for l in open("/proc/net/dev").readlines()[2:]] != ["lo"]:
        sys.exit("run through protocol_bench.sh: bytes on the wire need a network namespace "
                 "with loopback alone")
    work = eb.Work()
    try:
        os.chmod(work.path("tracker"), 0o755)
        print(f"seeder and downloader: the engine, transport {a.transport}; "
              f"{os.cpu_count()} cores", flush=True)
        for kind in kinds:
            bench_payload(work, kind, a.size, a.runs, a.transport, a.seed, a.each)
    finally:
        work.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Our engine against other BitTorrent clients, one seeder and one downloader
at a time, each pair in two network namespaces of its own (a veth pair, MTU
1500, no route off the machine) with its own opentracker (whitelist) on the
seeder's side, made and removed for every run. One public torrent of a random
payload (1 MiB pieces).

Per pair and run: wall seconds from the downloader's start to its completion,
its first payload byte, the downloader namespace's UDP receive-buffer drops
(Udp RcvbufErrors of /proc/net/snmp, before and after) against the datagrams
it took in (InDatagrams), and whether the downloaded file is the payload.
A run that is not complete within the bound is "stalled after N s at X bytes".
Runs alternate between the pairs and the variants (builds, setting values).

Usage: tools/bench/interop_bench.sh [--size MiB] [--runs N] [--pairs A,B]
           [--build DIR]... [--seed-set NAME=V[,V...]]... [--fetch-set NAME=V[,V...]]...
           [--bound SECONDS] [--out DIR] [--trace] [--list] [--table ROWS]
Each run's logs and OUT/rows.jsonl (one line a run; --table prints its table
again) stay in OUT (default ./interop-bench).
--build twice (or more) compares builds run by run; a --seed-set or
--fetch-set with several values compares those values the same way (our
engine as the seeder or the downloader); single values apply to every run.
As root (it makes namespaces); the wrapper removes them even after Ctrl-C.
"""
import argparse
import itertools
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interop_clients as clients  # noqa: E402
import interop_netns as netns  # noqa: E402

TRACKER_PORT = 6969
# seeder, its transport, downloader, its transport: "both" is the client's
# own mix; a transport restricts that side (qBittorrent: BTProtocol; ours:
# --transport). Ours keeps its real mix unless a pair restricts it.
PAIRS = {
    "tr-ours": ("transmission", "both", "ours", "both"),
    "tr-ours-utp": ("transmission", "both", "ours", "utp"),
    "tr-ours-tcp": ("transmission", "both", "ours", "tcp"),
    "ours-tr": ("ours", "both", "transmission", "both"),
    "ours-qbt-utp": ("ours", "both", "qbittorrent", "utp"),
    "ours-qbt-tcp": ("ours", "both", "qbittorrent", "tcp"),
    "qbt-ours-utp": ("qbittorrent", "utp", "ours", "both"),
    "qbt-qbt-utp": ("qbittorrent", "utp", "qbittorrent", "utp"),
    "qbt-tr": ("qbittorrent", "both", "transmission", "both"),
    "tr-tr": ("transmission", "both", "transmission", "both"),
    "ours-ours": ("ours", "both", "ours", "both"),
    "ours-ours-utp": ("ours", "utp", "ours", "utp"),
    "ours-ours-tcp": ("ours", "tcp", "ours", "tcp"),
}


class Stop(Exception):
    pass


def on_signal(*_):
    # Once: the cleanup that follows must not be cut short by the next one.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    raise KeyboardInterrupt


class Run:
    """One run's directory: logs and the client configurations."""

    def __init__(self, directory, torrent, size, tmp):
        self.dir, self.torrent, self.size = directory, torrent, size
        os.makedirs(directory)
        for d in ("data", "tmp"):
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"),
                        TMPDIR=os.path.join(tmp, "tmp"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def log(self, role):
        return self.path(role + ".log")


def tracker_get(ns, ip, path):
    def get():
        with urllib.request.urlopen(f"http://{ip}:{TRACKER_PORT}{path}", timeout=2) as r:
            return r.read()
    try:
        return netns.inside(ns, get)
    except OSError:
        return b""


def start_tracker(run, ns, ip, info_hash):
    # opentracker reads its whitelist after its chroot and after dropping to
    # nobody: both world-readable.
    d = run.path("tracker")
    os.makedirs(d)
    os.chmod(d, 0o755)
    os.chmod(run.dir, 0o755)
    with open(os.path.join(d, "whitelist"), "w") as w:
        w.write(info_hash + "\n")
    os.chmod(os.path.join(d, "whitelist"), 0o644)
    p = clients.Process(ns, ["opentracker", "-i", ip, "-p", str(TRACKER_PORT), "-P",
                             str(TRACKER_PORT), "-d", d, "-w", "whitelist", "-u", "nobody"],
                        run.log("tracker"))
    # It accepts before the whitelist is loaded and refuses every hash until
    # then: ready once a probe (port 1, withdrawn at once) is answered.
    q = "/announce?info_hash=" + urllib.parse.quote(bytes.fromhex(info_hash)) + \
        "&peer_id=-PROBE0-000000000000&port=1&uploaded=0&downloaded=0&left=0&numwant=0"
    end = time.monotonic() + 10
    while b"8:complete" not in tracker_get(ns, ip, q + "&compact=1"):
        if time.monotonic() > end:
            raise Stop("tracker not ready")
        time.sleep(0.1)
    tracker_get(ns, ip, q + "&compact=1&event=stopped")
    return p


def tracker_peers(ns, ip, info_hash):
    answer = tracker_get(ns, ip, "/scrape?info_hash=" + urllib.parse.quote(
        bytes.fromhex(info_hash)))
    return sum(int(n) for n in re.findall(rb"(?:8:complete|10:incomplete)i(\d+)e", answer))


def wait_seeder(pair, seeder, info_hash, bound):
    end = time.monotonic() + bound
    while not (seeder.ready() and tracker_peers(pair.seed_ns, pair.seed_ip, info_hash) > 0):
        if seeder.popen.poll() is not None:
            raise Stop("seeder exited: " + seeder.text()[-400:])
        if time.monotonic() > end:
            raise Stop(f"seeder not ready after {bound} s")
        time.sleep(0.1)


def run_once(a, variant, pair_name, number, base):
    seed_kind, seed_t, fetch_kind, fetch_t = PAIRS[pair_name]
    made = {"ours": None, "transmission": clients.Transmission(a.trace),
            "qbittorrent": clients.QBittorrent()}
    seed_client = made[seed_kind] or clients.Ours(variant["fetch"], variant["seed_set"], a.trace)
    fetch_client = made[fetch_kind] or clients.Ours(variant["fetch"], variant["fetch_set"],
                                                    a.trace)
    label = f"{pair_name}{'-' + variant['name'] if variant['name'] else ''}-{number}"
    # qbittorrent-nox refuses a profile path with "=" in it.
    run = Run(os.path.join(a.out, re.sub(r"[^\w.-]", "_", label)), base["torrent"],
              base["size"], os.path.join(base["work"], "run"))
    out_dir = os.path.join(base["work"], "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    load = float(open("/proc/loadavg").read().split()[0])
    pair = netns.Pair(f"{os.environ.get('INTEROP_NS_PREFIX', 'ib%d' % os.getpid())}{number}")
    procs = []
    row = dict(pair=pair_name, variant=variant["name"], load=load, wall=None, first=None, rate=None,
               drops=None, identical=False, carried="-", note="")
    try:
        procs.append(start_tracker(run, pair.seed_ns, pair.seed_ip, base["hash"]))
        seeder = seed_client.seed(run, pair.seed_ns, pair.seed_ip, seed_t, base["seed_dir"])
        procs.append(seeder)
        wait_seeder(pair, seeder, base["hash"], 120)
        before = netns.udp_counters(pair.fetch_ns)
        seeder_before = netns.udp_counters(pair.seed_ns)
        fetcher = fetch_client.fetch(run, pair.fetch_ns, pair.fetch_ip, fetch_t, out_dir)
        procs.append(fetcher)
        have, done_at, at5, at95 = 0, None, None, None
        while True:
            have = fetcher.progress()
            now = time.monotonic()
            if at5 is None and have >= run.size // 20:
                at5 = now
            if at95 is None and have >= run.size * 19 // 20:
                at95 = now
            if fetcher.complete():
                done_at = now
                break
            if now - fetcher.started > a.bound or fetcher.popen.poll() is not None:
                break
            time.sleep(0.05)
        after = netns.udp_counters(pair.fetch_ns)
        seeder_after = netns.udp_counters(pair.seed_ns)
        d = {k: after[k] - before[k] for k in after}
        ds = {k: seeder_after[k] - seeder_before[k] for k in after}
        row["udp"] = d
        row["drops"] = 100.0 * d["RcvbufErrors"] / d["InDatagrams"] if d["InDatagrams"] else 0.0
        row["seeder_drops"] = ds["RcvbufErrors"]
        if done_at is None:
            waited = time.monotonic() - fetcher.started
            why = "exited" if fetcher.popen.poll() is not None else "stalled"
            row["note"] = f"{why} after {waited:.0f} s at {have} bytes"
        else:
            row["wall"] = done_at - fetcher.started
            if at5 is not None and at95 is not None and at95 > at5:
                row["rate"] = run.size * 0.9 / 1048576 / (at95 - at5)
            first = fetcher.first_byte(done_at)
            row["first"] = first - fetcher.started if first else None
        fetcher.stop()
        row["carried"] = fetcher.carried()
        seeder.stop()
        if row["carried"] == "-" and seed_kind == "ours":
            row["carried"] = clients.Ours.seed_carried(seeder)
        if done_at is not None:
            row["identical"] = subprocess.call(
                ["cmp", "-s", os.path.join(base["seed_dir"], "payload.bin"),
                 os.path.join(out_dir, "payload.bin")]) == 0
    except Stop as e:
        row["note"] = str(e)
    except Exception as e:  # noqa: BLE001 - one broken run must not end the others
        traceback.print_exc()
        row["note"] = f"error {e!r}"
    finally:
        for p in reversed(procs):
            p.stop()
        pair.close()
        shutil.rmtree(out_dir, ignore_errors=True)
    return row


def variants(a):
    """Builds times value lists, each with a short name for the table."""
    def expand(items):
        fixed, lists = [], []
        for item in items:
            name, _, values = item.partition("=")
            vals = values.split(",")
            if len(vals) > 1:
                lists.append([f"{name}={v}" for v in vals])
            else:
                fixed.append(item)
        return fixed, lists
    seed_fixed, seed_lists = expand(a.seed_set)
    fetch_fixed, fetch_lists = expand(a.fetch_set)
    builds = a.build or ["build"]
    out = []
    for b, seeds, fetches in itertools.product(
            builds, itertools.product(*seed_lists), itertools.product(*fetch_lists)):
        binary = b if os.path.isfile(b) else os.path.join(b, "bin", "engine_fetch")
        names = ([b] if len(builds) > 1 else []) + [f"seed:{s}" for s in seeds] + \
            [f"fetch:{s}" for s in fetches]
        out.append(dict(name=",".join(names), fetch=os.path.abspath(binary),
                        seed_set=seed_fixed + list(seeds), fetch_set=fetch_fixed + list(fetches),
                        seeds=seeds, fetches=fetches, build=b))
    return out


def matters(variant, first, pair_name):
    """Whether this variant differs from the first one for this pair."""
    seed_kind, _, fetch_kind, _ = PAIRS[pair_name]
    if variant is first:
        return True
    ours = "ours" in (seed_kind, fetch_kind)
    return (ours and variant["build"] != first["build"]) or \
        (seed_kind == "ours" and variant["seeds"] != first["seeds"]) or \
        (fetch_kind == "ours" and variant["fetches"] != first["fetches"])


def fmt_run(r):
    if r["wall"] is None:
        return r["note"].replace(" bytes", " B")
    return f"{r['wall']:.1f}"


def med(values, digits=1):
    values = [v for v in values if v is not None]
    return f"{statistics.median(values):.{digits}f}" if values else "-"


def run_line(row):
    u = row.get("udp", {})
    first = row["first"] and round(row["first"], 2)
    return (f"run {row['run']} {row['pair']} {row['variant'] or '-'}: {fmt_run(row)} s "
            f"first {first} 5-95% {row['rate'] and round(row['rate'], 1)} MiB/s "
            f"carried {row['carried']} drops {row['drops'] and round(row['drops'], 2)} % "
            f"(rcvbuf {u.get('RcvbufErrors')} inerr {u.get('InErrors')} "
            f"in {u.get('InDatagrams')}; seeder rcvbuf {row.get('seeder_drops')}) "
            f"identical {row['identical']} load {row['load']}")


def print_table(rows, size_mib):
    """A Markdown table, one row per pair and variant, in the order run."""
    print(f"\npayload {size_mib} MiB; runs and median: wall seconds from the downloader's "
          "start; MiB/s: payload / median; 5-95 %: median rate between 5 % and 95 % done; "
          "first: median first payload byte; drops: receiver's UDP RcvbufErrors / InDatagrams, "
          "median (range); load: 1-minute load average at the runs' starts\n", flush=True)
    print("| pair | variant | transport | carried | runs (s) | median | MiB/s | 5-95 % MiB/s "
          "| first (s) | drops % | identical | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    keys = list(dict.fromkeys((r["pair"], r["variant"]) for r in rows))
    medians = {}
    for key in keys:
        rs = [r for r in rows if (r["pair"], r["variant"]) == key]
        walls = [r["wall"] for r in rs if r["wall"] is not None]
        medians[key] = statistics.median(walls) if walls else None
        _, seed_t, _, fetch_t = PAIRS[key[0]]
        transport = fetch_t if fetch_t != "both" else seed_t
        drops = [r["drops"] for r in rs if r["drops"] is not None]
        same = sum(r["identical"] for r in rs)
        loads = [r["load"] for r in rs]
        print(f"| {key[0]} | {key[1] or '-'} | {transport} | "
              f"{'/'.join(sorted({r['carried'] for r in rs}))} | "
              f"{' '.join(fmt_run(r) for r in rs)} | {med(walls)} | "
              f"{f'{size_mib / medians[key]:.1f}' if medians[key] else '-'} | "
              f"{med(r['rate'] for r in rs)} | {med((r['first'] for r in rs), 2)} | "
              f"{med(drops, 2)}{f' ({min(drops):.1f}-{max(drops):.1f})' if drops else ''} | "
              f"{'yes' if same == len(rs) else f'no ({same} of {len(rs)})'} | "
              f"{min(loads):.1f}-{max(loads):.1f} |")
    # Two or more variants: each one's median against the first one's.
    for pair in dict.fromkeys(p for p, _ in keys):
        vs = [k for k in keys if k[0] == pair]
        if len(vs) > 1 and medians[vs[0]]:
            ratios = ", ".join(f"{v[1]} {medians[v] / medians[vs[0]]:.2f}" for v in vs[1:]
                               if medians[v])
            print(f"{pair}: median wall against {vs[0][1]}: {ratios}")


def main():
    ap = argparse.ArgumentParser(description="our engine against other BitTorrent clients")
    ap.add_argument("--size", type=int, default=512, help="payload MiB")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pairs", default=",".join(PAIRS))
    ap.add_argument("--build", action="append", default=[],
                    help="build directory (or an engine_fetch); twice to compare")
    ap.add_argument("--seed-set", action="append", default=[], metavar="NAME=V[,V...]")
    ap.add_argument("--fetch-set", action="append", default=[], metavar="NAME=V[,V...]")
    ap.add_argument("--bound", type=float, default=300, help="seconds a download may take")
    ap.add_argument("--out", default="interop-bench", help="each run's logs")
    ap.add_argument("--trace", action="store_true",
                    help="our connection traces and Transmission's debug log in the logs")
    ap.add_argument("--list", action="store_true", help="print the pairs and exit")
    ap.add_argument("--table", metavar="ROWS", help="print the table of a run's rows.jsonl")
    a = ap.parse_args()
    if a.table:
        with open(a.table) as f:
            rows = [json.loads(line) for line in f]
        print_table(rows, rows[0].get("size_mib", a.size) if rows else a.size)
        return 0
    if a.list:
        for name, (s, st, f, ft) in PAIRS.items():
            print(f"{name:15} {s} ({st}) -> {f} ({ft})")
        return 0
    pairs = a.pairs.split(",")
    unknown = [p for p in pairs if p not in PAIRS]
    if unknown:
        sys.exit(f"unknown pair(s) {unknown}; --list shows them")
    vs = variants(a)
    for v in vs:
        if not os.access(v["fetch"], os.X_OK):
            sys.exit(f"no {v['fetch']}: cmake --build {v['build']} --target engine_fetch")
    for tool in ("opentracker", "transmission-cli", "qbittorrent-nox"):
        if not shutil.which(tool):
            sys.exit(f"no {tool}: scripts/setup --tools")
    if os.getuid() != 0:
        sys.exit("run as root: it makes network namespaces")
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(a.out)
    work = tempfile.mkdtemp(prefix="interop-bench-")
    rows = []
    try:
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        payload = os.path.join(seed_dir, "payload.bin")
        with open(payload, "wb") as f, open("/dev/urandom", "rb") as r:
            for _ in range(a.size):
                f.write(r.read(1048576))
        torrent = os.path.join(work, "payload.torrent")
        info_hash = subprocess.check_output(
            [vs[0]["fetch"], "make-torrent", payload,
             f"http://{netns.SUBNET}.1:{TRACKER_PORT}/announce", torrent], text=True).strip()
        os.chmod(work, 0o755)
        base = dict(work=work, torrent=torrent, hash=info_hash, size=a.size * 1048576,
                    seed_dir=seed_dir)
        print(f"payload {a.size} MiB, {a.runs} run(s), pairs {','.join(pairs)}, variants "
              f"{[v['name'] or '-' for v in vs]}; load {open('/proc/loadavg').read().split()[:3]}",
              flush=True)
        number = 0
        for n in range(1, a.runs + 1):
            for pair_name in pairs:
                for v in vs:
                    if not matters(v, vs[0], pair_name):
                        continue
                    number += 1
                    row = run_once(a, v, pair_name, number, base)
                    row["run"], row["size_mib"] = n, a.size
                    rows.append(row)
                    print(run_line(row), flush=True)
                    with open(os.path.join(a.out, "rows.jsonl"), "a") as f:
                        f.write(json.dumps(row) + "\n")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if rows:
        print_table(rows, a.size)
    print(f"load {open('/proc/loadavg').read().split()[:3]}; logs in {a.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

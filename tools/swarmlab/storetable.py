"""What the statistics reports say about each player of a lab run, one
computer per machine identifier ("uid"): from the publisher's dashboard
store (reza_stats ingests the endpoint's log, nginx's stat.log), and, as a
check on it, from the log read directly."""
import os
import re
import sqlite3
import subprocess
import urllib.parse

KINDS = {"p2p": "p2pdownloadbytes", "web": "p2spdownloadbytes", "utp": "utpdownloadbytes"}
WINDOW_START = "7"


def reports(stat_log):
    """The reports in the order the publisher got them, as dicts."""
    found = []
    with open(stat_log, errors="replace") as f:
        for line in f:
            m = re.search(r"GET /stat\?(\S+)", line)
            if m:
                found.append(dict(urllib.parse.parse_qsl(m.group(1))))
    return found


def from_store(bin_dir, stat_log, db, page):
    """Ingests `stat_log` into a fresh store `db`, renders its page and
    returns (the summary's "name value" lines as a dict, uid -> {"first",
    "last": versions; "updates", "runs"; "complete": a run completed; "p2p",
    "web", "utp", "received": sums over its stored runs})."""
    tool = os.path.join(bin_dir, "reza_stats")
    if os.path.exists(db):
        os.remove(db)
    subprocess.run([tool, "ingest", db, stat_log], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "page", db, page], check=True)
    out = subprocess.run([tool, "summary", db], check=True, capture_output=True, text=True).stdout
    summary = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    players = {}
    with sqlite3.connect(db) as c:
        for uid, first, last, runs, updates in c.execute(
                "SELECT uid, first_version, version, runs, updates FROM players"):
            players[uid] = {"first": first, "last": last, "runs": runs, "updates": updates}
        for uid, complete, p2p, web, utp in c.execute(
                "SELECT uid, max(completions), sum(p2p), sum(p2sp), sum(utp) FROM runs "
                "GROUP BY uid"):
            players.setdefault(uid, {}).update(complete=complete > 0, p2p=p2p, web=web, utp=utp,
                                               received=p2p + web + utp)
    return summary, players


def player_totals(stat_log):
    """The log read directly, a program's counters starting again with each
    process (each opens with its window's start report, result 7): uid ->
    {"p2p", "web", "utp", "received": sums over its processes of the last
    counters each reported, "complete": a report said 100 %}."""
    totals = {}
    current = {}  # uid -> the counters of its process now reporting
    for q in reports(stat_log):
        uid = q.get("uid", "")
        t = totals.setdefault(uid, {"p2p": 0, "web": 0, "utp": 0, "complete": False,
                                    "reports": 0})
        t["reports"] += 1
        if q.get("result") == WINDOW_START:
            for kind in KINDS:
                t[kind] += current.get(uid, {}).get(kind, 0)
            current[uid] = {}
        run = current.setdefault(uid, {})
        for kind, field in KINDS.items():
            run[kind] = max(run.get(kind, 0), int(q.get(field, 0) or 0))
        if q.get("progress") == "100":
            t["complete"] = True
    for uid, run in current.items():
        for kind in KINDS:
            totals[uid][kind] += run.get(kind, 0)
    for t in totals.values():
        t["received"] = t["p2p"] + t["web"] + t["utp"]
    return totals

"""What the statistics store says about each player of a lab run: the
publisher's /stat requests (nginx's stat.log), one computer per machine
identifier ("uid"). A program's counters start again with each process (a
restart, a self-update stage), and each process opens with its window's
start report (result 7): a player's bytes are the sum over its processes of
the last counters each reported."""
import re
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


def player_totals(stat_log):
    """uid -> {"p2p", "web", "utp", "received": bytes over all its processes,
    "complete": whether a report said 100 %, "reports": how many}."""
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

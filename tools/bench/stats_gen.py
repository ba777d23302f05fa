#!/usr/bin/env python3
"""Writes N synthetic statistics-endpoint log lines (nginx's combined format,
as the publish script's /stat location logs them) to stdout: a release day of
players, each run going start, download start, task created, then complete
and installer (most), an error or an unfinished exit; a few failed update
checks, self-updates to the newer version, duplicates and hostile lines.

  stats_gen.py LINES [SEED]
"""
import random
import sys
import time

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
PACKAGE = 3_900_000_000


def log_time(t):
    g = time.gmtime(t)
    return "%02d/%s/%04d:%02d:%02d:%02d +0000" % (g.tm_mday, MONTHS[g.tm_mon - 1], g.tm_year,
                                                  g.tm_hour, g.tm_min, g.tm_sec)


def main():
    lines = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    day = 1797552000  # a release day, 00:00 UTC
    out = sys.stdout
    written = 0
    player = 0
    buf = []
    while written < lines:
        player += 1
        uid = "%032X" % rng.getrandbits(128)
        ip = "10.%d.%d.%d" % (rng.randrange(256), rng.randrange(256), rng.randrange(1, 255))
        version = "1.0.0.34803" if rng.random() < 0.8 else "1.0.0.34700"
        t = day + int(rng.random() ** 2 * 86400)
        speed = int(rng.lognormvariate(15.5, 1.0))  # bytes/s, median about 5 MB/s
        seconds = max(1, PACKAGE // max(speed, 1))
        peer = rng.random()
        utp = rng.random() * 0.3
        path = rng.choice(["Game\\data1.bin", "Game\\data 2.bin", "Game\\caf\xe9.bin", "Game\\a&b.bin"])
        events = [(7, 0, 0, 0)]
        if version == "1.0.0.34700" and rng.random() < 0.7:
            # The self-update: the old program starts, the new one starts again.
            events = [(7, 0, 0, 0), ("agent", 0, 0, 0), (7, 5, 0, 0)]
        if rng.random() < 0.03:
            events.append((6, 1, 0, 0))
        else:
            events += [(8, 10, 0, 0), (3, 12, 0, 0)]
            r = rng.random()
            if r < 0.85:
                events += [(0, 12 + seconds, PACKAGE, seconds), (9, 20 + seconds, PACKAGE, seconds),
                           (4, 30 + seconds, PACKAGE, seconds)]
            elif r < 0.93:
                events += [(1, 12 + seconds // 3, PACKAGE // 3, seconds // 3),
                           (2, 15 + seconds // 3, PACKAGE // 3, seconds // 3)]
            else:
                events += [(2, 12 + seconds // 2, PACKAGE // 2, seconds // 2)]
        agent_version = version
        for code, offset, done, dtime in events:
            if code == "agent":
                agent_version = "1.0.0.34803"
                continue
            p2p = int(done * peer * (1 - utp))
            u = int(done * peer * utp)
            p2sp = done - p2p - u
            q = ("userip=%s&uid=%s&url=%s&caller=REZA_3.6.1&type=5&result=%d&totaldownloadbytes=%d"
                 "&totaluploadbytes=%d&progress=%d&downloadbytes=%d&uploadbytes=%d&downloadspeed=%d"
                 "&uploadspeed=%d&downloadtime=%d&p2pdownloadbytes=%d&p2spdownloadbytes=%d"
                 "&utpdownloadbytes=%d&processName=ReVudovizazo") % (
                    ip, uid, path.replace("\\", "%5C").replace(" ", "%20").replace("&", "%26")
                    .replace("\xe9", "%E9") if code in (0, 1, 2, 3, 4, 9) else "",
                    code, done, done // 10, 100 * done // PACKAGE, done, done // 10,
                    speed if done else 0, 0, dtime, p2p, p2sp, u)
            buf.append('%s - - [%s] "GET /stat?%s HTTP/1.1" 200 0 "-" "Browser1.0 ReVudovizazo/%s"\n'
                       % (ip, log_time(t + offset), q, agent_version))
            written += 1
            if rng.random() < 0.002:
                buf.append(buf[-1])  # a retried request logged twice
                written += 1
        if rng.random() < 0.001:
            buf.append('%s - - [%s] "GET /stat?userip=<script>&uid=x HTTP/1.1" 400 0 "-" "-"\n'
                       % (ip, log_time(t)))
            written += 1
        if len(buf) > 10000:
            out.write("".join(buf))
            buf.clear()
    out.write("".join(buf))


if __name__ == "__main__":
    main()

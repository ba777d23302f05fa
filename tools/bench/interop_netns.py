"""Two network namespaces joined by a veth pair, for one seeder and one
downloader that only see each other: MTU 1500, one /24 of a private range, no
route off the machine, IPv6 off (no link-local noise). Also runs a function
inside a namespace (this thread only) and reads a namespace's UDP counters.
Devices and addresses live inside the namespaces, so others on the machine
may use the same; the names carry the bench's PID.
"""
import ctypes
import os
import signal
import subprocess
import time

CLONE_NEWNET = 0x40000000
SUBNET = "10.201.0"
_libc = ctypes.CDLL(None, use_errno=True)


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL)


class Pair:
    """Namespaces NAME-s (address .1) and NAME-d (address .2)."""

    def __init__(self, name):
        self.seed_ns, self.fetch_ns = name + "-s", name + "-d"
        self.seed_ip, self.fetch_ip = SUBNET + ".1", SUBNET + ".2"
        self.made = []
        try:
            for ns in (self.seed_ns, self.fetch_ns):
                ip("netns", "add", ns)
                self.made.append(ns)
            ip("-n", self.seed_ns, "link", "add", "v0", "mtu", "1500", "type", "veth", "peer",
               "name", "v1", "mtu", "1500", "netns", self.fetch_ns)
            for ns, dev, addr in ((self.seed_ns, "v0", self.seed_ip),
                                  (self.fetch_ns, "v1", self.fetch_ip)):
                subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-qw",
                                "net.ipv6.conf.all.disable_ipv6=1"], check=True)
                ip("-n", ns, "addr", "add", addr + "/24", "dev", dev)
                ip("-n", ns, "link", "set", "lo", "up")
                ip("-n", ns, "link", "set", dev, "up")
        except BaseException:
            self.close()
            raise

    def close(self):
        """Ends what still runs inside (by PID), then removes the namespaces."""
        for ns in self.made:
            end_pids(ns)
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.made = []


def pids(ns):
    out = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def end_pids(ns):
    for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 2.0)):
        left = pids(ns)
        for p in left:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + wait
        while left and time.monotonic() < end:
            time.sleep(0.1)
            left = pids(ns)
        if not left:
            return


def inside(ns, fn):
    """fn() with this thread in namespace ns (its sockets stay there)."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + ns, os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + ns)
        return fn()
    finally:
        _libc.setns(own, CLONE_NEWNET)
        os.close(own)
        os.close(target)


def udp_counters(ns):
    """The namespace's Udp line of /proc/net/snmp as a dict."""
    def read():
        with open("/proc/thread-self/net/snmp") as f:
            rows = [line.split() for line in f if line.startswith("Udp:")]
        return dict(zip(rows[0][1:], map(int, rows[1][1:])))
    return inside(ns, read)

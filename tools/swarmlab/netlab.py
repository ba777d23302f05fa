"""Network namespaces and virtual links for labs of real processes on one
machine. Each namespace is held by a process of its own (`sleep` in a fresh
network namespace, killed when this process dies), so everything made here
(links, addresses, routes, translation and filter rules, which all live in
those namespaces) goes away with its holders: on close(), on Ctrl-C, and even
when this process is killed. Nothing is named outside them; only private
address ranges are used, and nothing routes to the outside world."""
import itertools
import os
import signal
import subprocess
import time

_serial = itertools.count()


class Lab:
    def __init__(self):
        self.holders = {}  # name -> Popen
        self.inodes = {}  # name -> the namespace's identity ("net:[N]")
        self.procs = []  # processes started inside namespaces
        self.tag = f"{os.getpid() % 10000}"

    # --- namespaces ------------------------------------------------------

    def namespace(self, name):
        holder = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "unshare", "-n", "--", "sleep", "infinity"],
            start_new_session=True, stdin=subprocess.DEVNULL)
        self.holders[name] = holder
        own = os.readlink("/proc/self/ns/net")
        for _ in range(200):
            try:
                if os.readlink(f"/proc/{holder.pid}/ns/net") != own and \
                        open(f"/proc/{holder.pid}/comm").read().strip() == "sleep":
                    break
            except OSError:
                pass
            time.sleep(0.01)
        else:
            raise RuntimeError(f"namespace {name} did not start")
        self.inodes[name] = os.readlink(f"/proc/{holder.pid}/ns/net")
        self.sh(name, "ip link set lo up")
        return name

    def pid(self, name):
        return self.holders[name].pid

    def enter(self, name):
        return ["nsenter", "-t", str(self.pid(name)), "-n", "--"]

    def sh(self, name, command, check=True):
        """Runs a shell command inside namespace `name`; returns its output."""
        r = subprocess.run(self.enter(name) + ["sh", "-c", command], capture_output=True,
                           text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"[{name}] {command}: {r.stderr.strip()}")
        return r.stdout

    def spawn(self, name, args, **kw):
        """A process inside namespace `name`, ended by close()."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(self.enter(name) + list(args), start_new_session=True, **kw)
        self.procs.append(p)
        return p

    # --- links -------------------------------------------------------------

    def link(self, a, a_if, a_addr, b, b_if, b_addr, segments=False):
        """A veth pair between namespaces a and b, with addresses (CIDR) or
        none (None). `segments`: both ends send packets of one segment each
        (no segmentation offload), as a relay that drops single packets needs."""
        n = next(_serial)
        ta, tb = f"sl{self.tag}a{n}", f"sl{self.tag}b{n}"
        subprocess.run(["ip", "link", "add", "name", ta, "type", "veth", "peer", "name", tb],
                       check=True)
        subprocess.run(["ip", "link", "set", ta, "netns", str(self.pid(a))], check=True)
        subprocess.run(["ip", "link", "set", tb, "netns", str(self.pid(b))], check=True)
        for ns, tmp, ifname, addr in ((a, ta, a_if, a_addr), (b, tb, b_if, b_addr)):
            commands = [f"ip link set {tmp} name {ifname}"]
            if segments:
                commands.append(f"ip link set dev {ifname} gso_max_segs 1")
            if addr:
                commands.append(f"ip addr add {addr} dev {ifname}")
            commands.append(f"ip link set dev {ifname} up")
            self.sh(ns, " && ".join(commands))

    def delay_line(self, name, a_if, b_if, delay_ms, loss_percent, seed, program):
        """Namespace `name` relays frames between its ports a_if and b_if
        (links made with segments=True) with a one-way delay and random loss
        each way: netem's job, for kernels built without it."""
        return self.spawn(name, [program, a_if, b_if, f"{delay_ms:g}", f"{loss_percent:g}",
                                 str(seed)], stderr=subprocess.DEVNULL)

    def bridge(self, name, ifname, addr):
        """A switch inside namespace `name` with an address of its own;
        links join it with attach()."""
        self.sh(name, f"ip link add name {ifname} type bridge && ip addr add {addr} dev {ifname} "
                      f"&& ip link set {ifname} up")

    def attach(self, name, ifname, bridge):
        self.sh(name, f"ip addr flush dev {ifname} && ip link set {ifname} master {bridge}")

    def forwarding(self, name):
        self.sh(name, "echo 1 > /proc/sys/net/ipv4/ip_forward")

    def translating_router(self, name, wan, lan):
        """Address translation as a home router does it: the LAN's traffic
        leaves with the WAN address (ports kept where free); nothing from the
        WAN side gets in unless it answers what went out."""
        self.forwarding(name)
        self.sh(name, " && ".join([
            f"iptables -t nat -A POSTROUTING -o {wan} -j MASQUERADE",
            f"iptables -A INPUT -i {wan} -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT",
            f"iptables -A INPUT -i {wan} -j DROP",
            f"iptables -A FORWARD -i {wan} -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT",
            f"iptables -A FORWARD -i {wan} -j DROP",
        ]))

    def shape(self, name, ifname, rate_kbit):
        """Caps what leaves `ifname` at `rate_kbit` (a token bucket with a
        queue of about 100 ms at that rate)."""
        burst = max(rate_kbit * 1000 // 8 // 250, 16 * 1024)  # bytes, ~4 ms or 16 KiB
        limit = max(rate_kbit * 1000 // 8 // 10, 64 * 1024)  # bytes, ~100 ms
        self.sh(name, f"tc qdisc replace dev {ifname} root tbf rate {rate_kbit}kbit "
                      f"burst {burst} limit {limit}")

    # --- the end -------------------------------------------------------------

    def stop(self, p, grace=5.0):
        if p.poll() is None:
            try:
                p.send_signal(signal.SIGTERM)
                p.wait(grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            except ProcessLookupError:
                pass

    def inside(self):
        """PIDs of every process in one of the lab's namespaces but the
        holders: also those started by the lab's processes (a daemon that
        changed its user loses its parent-death signal)."""
        inodes = set(self.inodes.values())
        holders = {p.pid for p in self.holders.values()}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in holders:
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/net") in inodes:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                try:
                    p.kill()
                except ProcessLookupError:
                    pass
                p.wait()
        for pid in self.inside():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in self.holders.values():
            if p.poll() is None:
                p.kill()
            p.wait()
        self.procs.clear()
        self.holders.clear()
        self.inodes.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

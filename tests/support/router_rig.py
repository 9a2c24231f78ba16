"""A simulated internet with home routers, made of network namespaces, for
tests of what happens between players in different homes.

    with RouterRig() as rig:
        server = rig.spawn("lobby", [QUORVIL_SERVER, ...])
        rig.routers["upnp"].start_service()
        ...

The "internet" is a bridge on 203.0.113.0/24 (the bridge itself holds
203.0.113.1, where a STUN responder runs). On it:
- host "lobby" 203.0.113.10 and host "remote" 203.0.113.20 (a player at home
  without a router);
- router "upnp" (internet address 203.0.113.101): NAT, and miniupnpd serving
  its home network 192.168.77.0/24 with UPnP IGD, NAT-PMP and PCP (each can
  be turned off); hosts "home" 192.168.77.2 and "neighbour" 192.168.77.3
  behind it;
- router "plain" (203.0.113.102): NAT and no mapping service; host "lan"
  192.168.78.2 behind it;
- router "cgn" behind a provider's carrier-grade NAT ("carrier",
  203.0.113.103 on the internet, 100.64.0.1 towards the router): its own
  internet address is 100.64.0.2, and its miniupnpd maps on that address;
  host "shared" 192.168.79.2 behind it.

Nothing is routed out of the machine: the namespaces are linked only to each
other. Every namespace name carries this process's id, so that rigs of tests
that run at the same time do not meet. Everything the rig started is stopped
by process id when it is left, and the namespaces are deleted, also when the
test failed. Needs root, iproute2, nftables and miniupnpd; `missing()` says
what is not there (tests then skip)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77
MINIUPNPD = "/usr/sbin/miniupnpd"
STUN_PORT = 3478
INTERNET = "203.0.113"
STUN_ADDRESS = INTERNET + ".1"

# host: (address, the router it sits behind or None for the internet itself)
HOSTS = {
    "lobby": (INTERNET + ".10", None),
    "remote": (INTERNET + ".20", None),
    "home": ("192.168.77.2", "upnp"),
    "neighbour": ("192.168.77.3", "upnp"),
    "lan": ("192.168.78.2", "plain"),
    "shared": ("192.168.79.2", "cgn"),
}


# Run on a host behind the router: asks each protocol turned on until it is answered.
READINESS = """
import socket, time
search = (b"M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\nMAN: \\"ssdp:discover\\"\\r\\nMX: 1\\r\\n"
          b"ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\\r\\n\\r\\n")
asks = []
if {upnp}: asks.append((search, ("239.255.255.250", 1900)))
if {natpmp}: asks.append((b"\\0\\0", ("{gateway}", 5351)))
if {pcp}: asks.append((bytes([2, 0]) + bytes(22), ("{gateway}", 5351)))
deadline = time.monotonic() + {timeout}
for request, where in asks:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.1)
        while True:
            if time.monotonic() > deadline:
                print("no answer to", request[:12]); raise SystemExit(1)
            try:
                s.sendto(request, where)
                s.recv(2000)
                break
            except OSError:
                pass
print("ready")
"""


def missing():
    """What the rig needs and does not find here; [] when it can run."""
    needs = []
    if os.getuid() != 0:
        needs.append("root")
    for program in ("ip", "nft", MINIUPNPD):
        if not shutil.which(program):
            needs.append(program)
    return needs


def skip_unless_possible():
    needs = missing()
    if needs:
        print("skipped: the router rig needs " + ", ".join(needs))
        sys.exit(SKIPPED)


def _exit_on_signal(number, _frame):
    raise SystemExit(128 + number)


class Router:
    """One home router: NAT from its home network ("lan", a bridge) to its
    internet side ("wan"), and optionally miniupnpd."""

    def __init__(self, rig, name, wan_address, lan_prefix, stun_address, gateway):
        self.rig = rig
        self.name = name
        self.namespace = rig.namespace(name)
        self.wan_address = wan_address  # the router's own address on its internet side
        self.lan_address = lan_prefix + ".1"
        self.lan_prefix = lan_prefix
        self.stun_address = stun_address
        self.gateway = gateway
        self.service = None
        self.log = os.path.join(rig.folder, f"miniupnpd-{name}.log")
        self.flags = {}

    def _nft(self, script):
        self.rig.run(self.name, ["nft", "-f", "-"], input=script)

    def set_up_nat(self):
        # miniupnpd's own chains (named in its configuration) hang off ours.
        self._nft(f"""
table inet rig_filter {{
  chain forward {{
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan" oifname "wan" accept
    jump miniupnpd
  }}
  chain miniupnpd {{ }}
}}
table inet rig_nat {{
  chain prerouting {{
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }}
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan" masquerade
  }}
  chain prerouting_miniupnpd {{ }}
  chain postrouting_miniupnpd {{ }}
}}
""")

    def _configuration(self, upnp, natpmp, pcp):
        # miniupnpd answers NAT-PMP and PCP on one port under one switch;
        # the one turned off is dropped by version byte (0 NAT-PMP, 2 PCP).
        lines = [
            "ext_ifname=wan",
            "listening_ip=lan",
            "http_port=5000",  # fixed, as on a real router: kept across its restart
            f"enable_upnp={'yes' if upnp else 'no'}",
            f"enable_natpmp={'yes' if natpmp or pcp else 'no'}",
            "ext_perform_stun=yes",
            f"ext_stun_host={self.stun_address}",
            f"ext_stun_port={STUN_PORT}",
            "secure_mode=yes",
            "system_uptime=no",
            "notify_interval=60",
            "clean_ruleset_interval=600",
            "min_lifetime=1",
            "max_lifetime=86400",
            "uuid=3a6f1e2c-0d4b-4c8e-9a55-" + "%012x" % (hash(self.name) & 0xFFFFFFFFFFFF),
            "upnp_table_name=rig_filter",
            "upnp_nat_table_name=rig_nat",
            "upnp_forward_chain=miniupnpd",
            "upnp_nat_chain=prerouting_miniupnpd",
            "upnp_nat_postrouting_chain=postrouting_miniupnpd",
            f"allow 1024-65535 {self.lan_prefix}.0/24 1024-65535",
            "deny 0-65535 0.0.0.0/0 0-65535",
        ]
        return "\n".join(lines) + "\n"

    def _drop_versions(self, natpmp, pcp):
        self.rig.run(self.name, ["nft", "delete", "table", "inet", "rig_versions"], check=False)
        versions = [v for v, on in ((0, natpmp), (2, pcp)) if not on]
        if versions and (natpmp or pcp):
            rules = "\n".join(f'    iifname "lan" udp dport 5351 @th,64,8 {v} drop' for v in versions)
            self._nft(f"table inet rig_versions {{\n  chain input {{\n    type filter hook input priority -5;\n{rules}\n  }}\n}}\n")

    def start_service(self, upnp=True, natpmp=True, pcp=True):
        """Starts miniupnpd with the protocols asked for; returns once it
        answers (its log says it listens)."""
        self.stop_service()
        self.flags = dict(upnp=upnp, natpmp=natpmp, pcp=pcp)
        configuration = os.path.join(self.rig.folder, f"miniupnpd-{self.name}.conf")
        with open(configuration, "w") as out:
            out.write(self._configuration(upnp, natpmp, pcp))
        self._drop_versions(natpmp, pcp)
        log = open(self.log, "a")
        pid_file = os.path.join(self.rig.folder, f"miniupnpd-{self.name}.pid")
        self.service = self.rig.spawn(self.name, [MINIUPNPD, "-d", "-f", configuration, "-P", pid_file],
                                      stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wanted = ["HTTP listening on port"] if upnp else []
        if natpmp or pcp:
            wanted.append("Listening for NAT-PMP")
        self._wait_for_log(wanted)
        # Its log says it listens a moment before searches are answered.
        self._wait_until_answering(upnp, natpmp, pcp)

    def _wait_for_log(self, texts, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.log, errors="replace") as log:
                text = log.read()
            if all(t in text for t in texts):
                return
            if self.service.poll() is not None:
                raise RuntimeError(f"miniupnpd on {self.name} ended:\n{text[-3000:]}")
            time.sleep(0.05)
        raise RuntimeError(f"miniupnpd on {self.name} did not start in {timeout} s:\n{text[-3000:]}")

    def _wait_until_answering(self, upnp, natpmp, pcp, timeout=10):
        host = next(name for name, (_, router) in HOSTS.items() if router == self.name)
        script = READINESS.format(gateway=self.lan_address, upnp=upnp, natpmp=natpmp, pcp=pcp, timeout=timeout)
        answer = self.rig.run(host, [sys.executable, "-c", script], check=False)
        if "ready" not in answer:
            raise RuntimeError(f"miniupnpd on {self.name} does not answer: {answer}\n{self.service_log()[-3000:]}")

    def stop_service(self):
        if self.service:
            self.rig.stop(self.service)
            self.service = None

    def restart_service(self):
        """A restart of the router: the service ends, its mappings are lost,
        and it starts again with the same protocols."""
        flags = self.flags
        self.stop_service()
        self.forget_mappings()
        self.start_service(**flags)

    def forget_mappings(self):
        for table, chain in (("rig_filter", "miniupnpd"), ("rig_nat", "prerouting_miniupnpd"),
                             ("rig_nat", "postrouting_miniupnpd")):
            self.rig.run(self.name, ["nft", "flush", "chain", "inet", table, chain])

    def silence(self, silent=True):
        """A router that drops every packet from its home network to itself
        (mapping requests unanswered), or answers again."""
        self.rig.run(self.name, ["nft", "delete", "table", "inet", "rig_silent"], check=False)
        if silent:
            self._nft('table inet rig_silent {\n  chain input {\n    type filter hook input priority -10;\n'
                      '    iifname "lan" drop\n  }\n}\n')

    def mappings(self):
        """The port forwards the router holds now: a list of
        (protocol, external port, internal address, internal port)."""
        text = self.rig.run(self.name, ["nft", "list", "chain", "inet", "rig_nat", "prerouting_miniupnpd"])
        found = []
        # miniupnpd writes its rules with raw matches: "@nh,72,8 0x6 th dport 40000 dnat ip to a:p"
        protocols = {"0x6": "tcp", "0x11": "udp", "tcp": "tcp", "udp": "udp"}
        for line in text.splitlines():
            protocol = re.search(r"@nh,72,8 (0x[0-9a-f]+)|\b(tcp|udp) dport", line)
            port = re.search(r"dport (\d+)", line)
            target = re.search(r"dnat (?:ip )?to ([\d.]+):(\d+)", line)
            if protocol and port and target:
                found.append((protocols.get(protocol.group(1) or protocol.group(2), "?"), int(port.group(1)),
                              target.group(1), int(target.group(2))))
        return found

    def service_log(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()
        except OSError:
            return ""


class RouterRig:
    def __init__(self, folder=None):
        self.tag = f"qv{os.getpid()}{os.urandom(2).hex()}"
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="quorvil-rig-")
        self.namespaces = []
        self.processes = []
        self.routers = {}
        self.addresses = {name: address for name, (address, _) in HOSTS.items()}

    # --- running things in the namespaces ---

    def namespace(self, name):
        return f"{self.tag}-{name}"

    def command(self, name, argv):
        return ["ip", "netns", "exec", self.namespace(name)] + list(argv)

    def run(self, name, argv, input=None, check=True):
        """Runs a command in a namespace to its end; returns its output."""
        result = subprocess.run(self.command(name, argv), input=input, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"in {name}: {' '.join(argv)}: {result.stderr.strip()}")
        return result.stdout

    def spawn(self, name, argv, **popen):
        """Starts a command in a namespace in the background; the Popen's pid
        is the command's own (ip netns exec execs it). Stopped at the end."""
        process = subprocess.Popen(self.command(name, argv), **popen)
        self.processes.append(process)
        return process

    def stop(self, process, timeout=5):
        """Stops a process the rig started, by its pid: SIGTERM, then SIGKILL."""
        if process.poll() is None:
            try:
                os.kill(process.pid, signal.SIGTERM)
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
            except ProcessLookupError:
                pass
        if process in self.processes:
            self.processes.remove(process)

    # --- building the network ---

    def _add_namespace(self, name):
        subprocess.run(["ip", "netns", "add", self.namespace(name)], check=True)
        self.namespaces.append(name)
        self.run(name, ["ip", "link", "set", "lo", "up"])
        # Bridged packets must not pass the routers' forward chains.
        for table in ("iptables", "ip6tables", "arptables"):
            self.run(name, ["sysctl", "-q", "-w", f"net.bridge.bridge-nf-call-{table}=0"], check=False)

    def _link(self, name, device, peer, peer_device, address=None, peer_address=None, bridge=None):
        """A veth pair: device in name, peer_device in peer (enslaved to the
        peer's bridge when given)."""
        self.run(name, ["ip", "link", "add", device, "type", "veth", "peer", "name", peer_device,
                        "netns", self.namespace(peer)])
        if address:
            self.run(name, ["ip", "addr", "add", address, "dev", device])
        self.run(name, ["ip", "link", "set", device, "up"])
        if bridge:
            self.run(peer, ["ip", "link", "set", peer_device, "master", bridge])
        if peer_address:
            self.run(peer, ["ip", "addr", "add", peer_address, "dev", peer_device])
        self.run(peer, ["ip", "link", "set", peer_device, "up"])

    def _bridge(self, name, device, address):
        # Without snooping: a miniupnpd started again joins the SSDP group
        # while its predecessor's leave may still be pending, and the bridge
        # would keep searches from it for a while.
        self.run(name, ["ip", "link", "add", device, "type", "bridge", "mcast_snooping", "0"])
        self.run(name, ["ip", "addr", "add", address, "dev", device])
        self.run(name, ["ip", "link", "set", device, "up"])

    def _forwarding(self, name):
        self.run(name, ["sysctl", "-q", "-w", "net.ipv4.ip_forward=1"])

    def _default_route(self, name, gateway):
        self.run(name, ["ip", "route", "add", "default", "via", gateway])

    def build(self):
        self._add_namespace("internet")
        self._bridge("internet", "net", STUN_ADDRESS + "/24")

        def add_router(name, wan_address, lan_prefix, stun, gateway, upstream):
            self._add_namespace(name)
            router = Router(self, name, wan_address.split("/")[0], lan_prefix, stun, gateway)
            self._link(name, "wan", upstream[0], "p-" + name, address=wan_address, bridge=upstream[1])
            self._bridge(name, "lan", lan_prefix + ".1/24")
            self._forwarding(name)
            self._default_route(name, gateway)
            router.set_up_nat()
            self.routers[name] = router
            return router

        add_router("upnp", INTERNET + ".101/24", "192.168.77", STUN_ADDRESS, STUN_ADDRESS, ("internet", "net"))
        add_router("plain", INTERNET + ".102/24", "192.168.78", STUN_ADDRESS, STUN_ADDRESS, ("internet", "net"))

        # The provider's carrier-grade NAT in front of the router "cgn".
        self._add_namespace("carrier")
        self._link("carrier", "wan", "internet", "p-carrier", address=INTERNET + ".103/24", bridge="net")
        self._bridge("carrier", "inside", "100.64.0.1/10")
        self._forwarding("carrier")
        self._default_route("carrier", STUN_ADDRESS)
        self.run("carrier", ["nft", "-f", "-"], input="""
table inet rig_cgnat {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "inside" oifname "wan" accept
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan" masquerade
  }
}
""")
        add_router("cgn", "100.64.0.2/10", "192.168.79", "100.64.0.1", "100.64.0.1", ("carrier", "inside"))

        for host, (address, router) in HOSTS.items():
            self._add_namespace(host)
            if router:
                self._link(host, "eth0", router, "h-" + host[:10], address=address + "/24", bridge="lan")
                self._default_route(host, self.routers[router].lan_address)
            else:
                self._link(host, "eth0", "internet", "p-" + host[:10], address=address + "/24", bridge="net")
                self._default_route(host, STUN_ADDRESS)

        # STUN answers on the internet and inside the provider's network.
        stun = os.path.join(HERE, "stun_responder.py")
        for name, address in (("internet", STUN_ADDRESS), ("carrier", "100.64.0.1")):
            log = open(os.path.join(self.folder, f"stun-{name}.log"), "w")
            self.spawn(name, [sys.executable, stun, address, str(STUN_PORT)], stdout=log, stderr=subprocess.STDOUT)
            log.close()
        return self

    # --- the end ---

    def close(self):
        for process in list(reversed(self.processes)):
            self.stop(process)
        for name in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", self.namespace(name)], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.namespaces = []
        if self.own_folder and not os.environ.get("QUORVIL_RIG_KEEP"):
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        # A test stopped by SIGTERM (ctest's time-out, a timeout command)
        # still leaves through close().
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _exit_on_signal)
        try:
            return self.build()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exception):
        self.close()
        return False

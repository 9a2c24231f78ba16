#!/usr/bin/python3
"""The port mapper against a real router: miniupnpd on the router rig's
"upnp" router, with the mapper in QuorvilPortMapperProbe on a host behind it.

    portmap_rig_test.py QUORVIL_PORT_MAPPER_PROBE

Each protocol alone maps the listener's port, a host on the internet side
connects through the mapping, and at the end the mapping is gone from the
router. The end stays within its bound while discovering, mapped, renewing
and with the router silent. A short lease is renewed; a restarted router
(its mappings lost) gets the mapping again, on the same external port; a
router without a mapping service, or one that drops every request, is
"no router". Needs root, nftables and miniupnpd (skipped, 77, without).
Prints "N passed, N failed" and exits 0 only when every case passed."""

import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import router_rig  # noqa: E402

router_rig.skip_unless_possible()

PROBE = os.path.abspath(sys.argv[1])
END_LIMIT_MS = 2000  # the client's whole end; the mapper's share is far less
WAIT = 20  # seconds for anything that should come within a few
PROBES = []  # started by the current case


class Probe:
    """One QuorvilPortMapperProbe on a rig host, its lines read as they come."""

    def __init__(self, rig, host, *arguments):
        self.rig = rig
        self.process = rig.spawn(host, [PROBE] + list(arguments), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        PROBES.append(self)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.wait_for(r"^listening (\d+)").group(1))

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, pattern, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no line like {pattern!r} in {timeout} s; seen: {self.seen}")
            if line is None:
                raise AssertionError(f"the probe ended before a line like {pattern!r}; seen: {self.seen}")
            self.seen.append(line)
            match = re.search(pattern, line)
            if match:
                return match

    def changes(self):
        """The mapping's changes seen so far, without their times."""
        return [line.split(" ", 1)[1] for line in self.seen if re.match(r"^\d+ ", line)]

    def mapped(self, timeout=WAIT):
        """(protocol, address, port) of the next Mapped line."""
        match = self.wait_for(r"^\d+ Mapped (\S+) ([\d.]+):(\d+)", timeout)
        return match.group(1), match.group(2), int(match.group(3))

    def stop(self):
        """Ends the probe as the client's end would; how long the mapper's Stop took, in ms."""
        self.process.stdin.close()
        took = int(self.wait_for(r"^stopped in (\d+) ms").group(1))
        self.rig.stop(self.process)
        return took


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def connects(rig, host, address, port):
    script = ("import socket,sys\n"
              "try:\n"
              f"  socket.create_connection(('{address}', {port}), timeout=3).close()\n"
              "except OSError as e:\n"
              "  print(e); sys.exit(1)\n")
    return subprocess.run(rig.command(host, [sys.executable, "-c", script]), capture_output=True).returncode == 0


def wait_until(condition, timeout=WAIT, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


# --- the cases; each gets the rig with the "upnp" router's service stopped ---

ROWS = [
    # (name, miniupnpd's protocols, the protocol that maps)
    ("UPnP alone", dict(upnp=True, natpmp=False, pcp=False), "UPnP"),
    ("NAT-PMP alone", dict(upnp=False, natpmp=True, pcp=False), "NAT-PMP"),
    ("PCP alone", dict(upnp=False, natpmp=False, pcp=True), "PCP"),
    ("all three", dict(upnp=True, natpmp=True, pcp=True), None),
]


def each_protocol_maps_and_the_end_removes_it(rig):
    router = rig.routers["upnp"]
    for name, flags, protocol in ROWS:
        router.start_service(**flags)
        probe = Probe(rig, "home", "--port", "40000")
        got, address, port = probe.mapped()
        check(protocol is None or got == protocol, f"{name}: mapped by {got}")
        check((address, port) == (router.wan_address, 40000), f"{name}: mapped at {address}:{port}")
        check(("tcp", 40000, rig.addresses["home"], 40000) in router.mappings(), f"{name}: {router.mappings()}")
        check(connects(rig, "remote", address, port), f"{name}: the internet side cannot connect through it")
        took = probe.stop()
        check(took < END_LIMIT_MS, f"{name}: the end took {took} ms")
        check(router.mappings() == [], f"{name}: left on the router: {router.mappings()}")
        check(probe.changes()[0] == "Discovering - - -", f"{name}: {probe.changes()}")
        check(len(probe.changes()) == 2, f"{name}: announced more than once: {probe.changes()}")


def the_same_external_port_is_asked_again(rig):
    router = rig.routers["upnp"]
    for name, flags, protocol in ROWS[:3]:
        router.start_service(**flags)
        probe = Probe(rig, "home", "--port", "40001", "--external", "45123")
        got = probe.mapped()
        check(got == (protocol, router.wan_address, 45123), f"{name}: {got}")
        check(("tcp", 45123, rig.addresses["home"], 40001) in router.mappings(), f"{name}: {router.mappings()}")
        probe.stop()


def a_short_lease_is_renewed(rig):
    router = rig.routers["upnp"]
    for name, flags, protocol in ROWS[:3]:
        router.start_service(**flags)
        probe = Probe(rig, "home", "--port", "40002", "--lease", "3", "--check", "60")
        probe.mapped()
        # Three leases later the router still holds it: renewed, not expired.
        time.sleep(9)
        check(("tcp", 40002, rig.addresses["home"], 40002) in router.mappings(),
              f"{name}: lease not renewed: {router.mappings()}")
        requests = router.service_log().count("40002")
        check(requests >= 4, f"{name}: {requests} requests in the router's log")
        check(connects(rig, "remote", router.wan_address, 40002), f"{name}: not reachable after renewals")
        # Stopped while it renews every second or two.
        took = probe.stop()
        check(took < END_LIMIT_MS, f"{name}: the end took {took} ms")
        check(router.mappings() == [], f"{name}: left on the router: {router.mappings()}")
        check(len(probe.changes()) == 2, f"{name}: renewals announced: {probe.changes()}")


def a_restarted_router_is_mapped_again(rig):
    router = rig.routers["upnp"]
    for name, flags, protocol in ROWS[:3]:
        router.start_service(**flags)
        probe = Probe(rig, "home", "--port", "40003", "--check", "1")
        probe.mapped()
        # A router that has been up a while: NAT-PMP and PCP see its restart
        # in its epoch (seconds since it started), which then goes back.
        time.sleep(6)
        router.restart_service()  # flushes the router's forwards: only a new request makes one
        check(wait_until(lambda: ("tcp", 40003, rig.addresses["home"], 40003) in router.mappings()),
              f"{name}: not mapped again after the restart: {router.mappings()}")
        check(connects(rig, "remote", router.wan_address, 40003), f"{name}: not reachable after the restart")
        probe.stop()
        # The same address and port: nothing new to announce.
        check(len(probe.changes()) == 2, f"{name}: {probe.changes()}")


def a_router_without_mapping_service(rig):
    probe = Probe(rig, "lan", "--port", "40004")
    probe.wait_for(r"^\d+ NoRouter - - no router answered")
    took = probe.stop()
    check(took < END_LIMIT_MS, f"the end took {took} ms")
    check(probe.changes() == ["Discovering - - -", "NoRouter - - no router answered"], f"{probe.changes()}")


def the_end_while_discovering_and_with_the_router_silent(rig):
    router = rig.routers["upnp"]
    router.start_service()
    router.silence()
    try:
        # Stopped at once, while every protocol still waits for its answer.
        probe = Probe(rig, "home", "--port", "40005")
        probe.wait_for(r"^\d+ Discovering")
        took = probe.stop()
        check(took < END_LIMIT_MS, f"discovering: the end took {took} ms")
        # A router that drops every request is no router, within the bounds.
        probe = Probe(rig, "home", "--port", "40005")
        probe.wait_for(r"^\d+ NoRouter")
        took = probe.stop()
        check(took < END_LIMIT_MS, f"silent: the end took {took} ms")
    finally:
        router.silence(False)
    # Mapped, then the router falls silent: the end does not wait for it.
    for name, flags, protocol in ROWS[:3]:
        router.start_service(**flags)
        probe = Probe(rig, "home", "--port", "40006", "--check", "1")
        probe.mapped()
        router.silence()
        time.sleep(1.5)  # a check under way, or about to be
        took = probe.stop()
        router.silence(False)
        check(took < END_LIMIT_MS, f"{name}, router silent: the end took {took} ms")


def a_failed_renewal_discovers_again(rig):
    router = rig.routers["upnp"]
    router.start_service(upnp=False, natpmp=True, pcp=False)
    probe = Probe(rig, "home", "--port", "40007", "--lease", "4", "--retry", "1")
    probe.mapped()
    router.silence()
    probe.wait_for(r"^\d+ Discovering", timeout=10)
    probe.wait_for(r"^\d+ NoRouter", timeout=10)
    router.silence(False)
    got = probe.mapped()
    check(got == ("NAT-PMP", router.wan_address, 40007), f"not mapped again: {got}")
    probe.stop()


def a_shared_address_is_reported_as_it_is(rig):
    router = rig.routers["cgn"]
    router.start_service()
    probe = Probe(rig, "shared", "--port", "40008")
    _, address, _ = probe.mapped()
    check(address == "100.64.0.2", f"mapped at {address}")
    probe.stop()
    router.stop_service()


CASES = [
    each_protocol_maps_and_the_end_removes_it,
    the_same_external_port_is_asked_again,
    a_short_lease_is_renewed,
    a_restarted_router_is_mapped_again,
    a_router_without_mapping_service,
    the_end_while_discovering_and_with_the_router_silent,
    a_failed_renewal_discovers_again,
    a_shared_address_is_reported_as_it_is,
]


def main():
    only = os.environ.get("QUORVIL_RIG_CASES", "")
    passed = failed = 0
    with router_rig.RouterRig() as rig:
        for case in CASES:
            if only and case.__name__ not in only.split(","):
                continue
            started = time.monotonic()
            try:
                case(rig)
                passed += 1
                print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception as error:  # noqa: BLE001 - every failure is reported, then the next case runs
                failed += 1
                print(f"FAIL {case.__name__}: {error}", flush=True)
                print(rig.routers["upnp"].service_log()[-3000:])
            finally:
                for probe in PROBES:
                    rig.stop(probe.process)
                PROBES.clear()
                for router in rig.routers.values():
                    router.silence(False)
                    router.stop_service()
                    router.forget_mappings()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

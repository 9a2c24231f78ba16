#!/usr/bin/python3
"""How long a player behind a home router waits until players anywhere can
reach them: the time from QuorvilClient's start to the lobby's check saying
"reachable" for the router's address, with miniupnpd on the router rig
answering UPnP alone, NAT-PMP alone and PCP alone.

    reach_bench.py QUORVIL_SERVER QUORVIL_CLIENT [RUNS]

A real QuorvilServer (/DEBUG, whose log says every check's result) on the
rig's "lobby" host; RUNS (5 by default) clients, one after the other, on
"home" behind the router, each in a folder of its own (so no remembered
port) and ended as the user ends it. Prints the median, min and max in ms
per protocol, and exits 1 when a run never became reachable. Needs root,
nftables and miniupnpd (as the rig's tests)."""

import os
import re
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "client"))
import router_rig  # noqa: E402

router_rig.skip_unless_possible()
import reach_rig_test as reach  # noqa: E402  (reads the server and the client from argv)

ROWS = [
    ("UPnP", dict(upnp=True, natpmp=False, pcp=False)),
    ("NAT-PMP", dict(upnp=False, natpmp=True, pcp=False)),
    ("PCP", dict(upnp=False, natpmp=False, pcp=True)),
]
EXTERNAL = reach.ROUTER_EXTERNAL["upnp"]


def time_to_checked(rig, lobby, name):
    """Milliseconds from the client's start to the lobby's "reachable" for
    the router's address."""
    pattern = re.compile(r"  - Direct address of %s \[%s:\d+\] checked: reachable" %
                         (re.escape(name), re.escape(EXTERNAL)))
    player = reach.Player(rig, "home", name)
    try:
        # Finely, so that the poll adds little to the figure.
        if not reach.wait_until(lambda: any(map(pattern.search, list(lobby.lines))), step=0.005):
            raise AssertionError("%s: not reachable within %.0f s; the lobby's checks: %s" %
                                 (name, reach.DEADLINE, lobby.checks(name)))
        took = (time.monotonic() - player.started) * 1000
        player.end()
        return took
    finally:
        rig.stop(player.process)
        player.reader.join(5)
        shutil.rmtree(player.folder, ignore_errors=True)


def main():
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    failed = False
    with router_rig.RouterRig() as rig:
        lobby = reach.Lobby(rig)
        router = rig.routers["upnp"]
        print(f"{'protocol':<10} {'median':>8} {'min':>8} {'max':>8}  "
              f"(ms from the client's start to a checked reachable address, {runs} runs)")
        for name, flags in ROWS:
            router.start_service(**flags)
            times = []
            for run in range(runs):
                try:
                    times.append(time_to_checked(rig, lobby, "%s%d" % (name.replace("-", ""), run)))
                except AssertionError as error:
                    print(f"{name}: {error}")
                    failed = True
                router.forget_mappings()
            if times:
                print(f"{name:<10} {statistics.median(times):>8.0f} {min(times):>8.0f} {max(times):>8.0f}")
            router.stop_service()
        lobby.process.stdin.write("quit\n")
        lobby.process.stdin.flush()
        lobby.process.wait(reach.DEADLINE)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""How long a player behind a home router waits for a mapped address: the
time from the port mapper's start to its first "Mapped", for each protocol
alone and for all three at once, against miniupnpd on the router rig.

    portmap_bench.py QUORVIL_PORT_MAPPER_PROBE [RUNS]

Needs root, nftables and miniupnpd (as the rig's tests). RUNS (5 by default)
starts of the probe per row; prints the median, min and max in ms, and exits
1 when a row never mapped. What a player waits for in all, from the real
client's start to the lobby's check of the address, is reach_bench.py's."""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "portmap"))
import router_rig  # noqa: E402

router_rig.skip_unless_possible()
from portmap_rig_test import PROBES, Probe  # noqa: E402  (reads the probe from argv[1])

ROWS = [
    ("UPnP", dict(upnp=True, natpmp=False, pcp=False)),
    ("NAT-PMP", dict(upnp=False, natpmp=True, pcp=False)),
    ("PCP", dict(upnp=False, natpmp=False, pcp=True)),
    ("all three", dict(upnp=True, natpmp=True, pcp=True)),
]


def time_to_mapped(rig):
    probe = Probe(rig, "home", "--port", "40000")
    took = int(probe.wait_for(r"^(\d+) Mapped")[1])
    probe.stop()
    return took


def main():
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    failed = False
    with router_rig.RouterRig() as rig:
        router = rig.routers["upnp"]
        print(f"{'protocol':<10} {'median':>8} {'min':>8} {'max':>8}  (ms from start to a mapped address, {runs} runs)")
        for name, flags in ROWS:
            router.start_service(**flags)
            times = []
            for _ in range(runs):
                try:
                    times.append(time_to_mapped(rig))
                except AssertionError as error:
                    print(f"{name}: {error}")
                    failed = True
                finally:
                    for probe in PROBES:
                        rig.stop(probe.process)
                    PROBES.clear()
                router.forget_mappings()
                time.sleep(0.2)
            if times:
                print(f"{name:<10} {statistics.median(times):>8.0f} {min(times):>8} {max(times):>8}")
            router.stop_service()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

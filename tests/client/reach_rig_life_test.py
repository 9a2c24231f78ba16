#!/usr/bin/python3
"""The port mapping's life with the real QuorvilClient behind the router rig's
"upnp" router (tests/support/router_rig.py): the client's end within 2
seconds while it discovers, holds the mapping, renews it, and with the
router silent, the mapping gone from the router afterwards; a short lease
renewed without a word to the lobby; a restarted router (its mappings lost)
mapped again, so that the address the lobby holds reaches the client again.

    reach_rig_life_test.py QUORVIL_SERVER QUORVIL_CLIENT

One lobby server serves every row; each row starts one client of its own
(QUORVIL_MAPPING_LEASE_S shortens the lease it asks for), does what the row
says once the lobby has heard the router's address, and ends the client as
the user's end does. The rows share one shape: the router's protocols,
whether it is silent from the start, the lease, what happens while mapped,
and when the router must have let go of the mapping.

Needs root, iproute2, nftables and miniupnpd; skipped (77) without them.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import router_rig  # noqa: E402
import reach_rig_test as reach  # noqa: E402  the lobby, the players and the peer of the rig's other test

check, wait_until = reach.check, reach.wait_until
ROUTER = "upnp"
EXTERNAL = reach.ROUTER_EXTERNAL[ROUTER]
ALL = dict(upnp=True, natpmp=True, pcp=True)
UPNP = dict(upnp=True, natpmp=False, pcp=False)
NATPMP = dict(upnp=False, natpmp=True, pcp=False)
PCP = dict(upnp=False, natpmp=False, pcp=True)
SHORT_LEASE = 2  # seconds: a renewal every second
RESTART_LEASE = 4


def forward_of(router, player):
    """The router's forward to the player's listener, or None."""
    return next((f for f in router.mappings() if f[2] == player.address and f[3] == player.own_port), None)


def greeted_at_the_lobbys_address(rig, lobby, player):
    announced = lobby.addresses(player.name)[-1]
    line = reach.first_line_from(rig, "internet", announced)
    check(line == reach.GREETING, "%s: a peer on the internet at %s:%d read %r" %
          (player.name, announced[0], announced[1], line))


# What happens while the client holds the mapping; each returns when the
# client is where the row ends it.

def renewed(rig, lobby, player):
    """Three renewals granted, so the mapping outlived its lease, and the
    lobby told nothing new."""
    router = rig.routers[ROUTER]
    heard = lobby.addresses(player.name)
    # miniupnpd notes the end of every lease it grants, whichever protocol asked.
    granted = "timestamp entry added (%d," % player.announced[1]
    check(wait_until(lambda: router.service_log().count(granted) >= 4),
          "%s: %d leases granted" % (player.name, router.service_log().count(granted)))
    check(forward_of(router, player), "%s: lease not renewed: %s" % (player.name, router.mappings()))
    greeted_at_the_lobbys_address(rig, lobby, player)
    check(lobby.addresses(player.name) == heard, "%s: renewals announced: %s" %
          (player.name, lobby.addresses(player.name)))


def silenced(rig, lobby, player):
    """The router drops every request; a renewal is under way."""
    rig.routers[ROUTER].silence()
    time.sleep(SHORT_LEASE / 2 + 0.5)


def restarted(rig, lobby, player):
    """The router restarts and forgets its mappings: the client maps the
    same port again, and the lobby's address reaches it again."""
    router = rig.routers[ROUTER]
    router.restart_service()
    check(wait_until(lambda: forward_of(router, player)),
          "%s: not mapped again after the restart: %s" % (player.name, router.mappings()))
    check(wait_until(lambda: lobby.addresses(player.name)[-1] == player.announced),
          "%s: the lobby's address after the restart: %s" % (player.name, lobby.addresses(player.name)))
    greeted_at_the_lobbys_address(rig, lobby, player)


# Each row: the router's protocols, whether it is silent from the client's
# start (which then ends while it discovers), the lease the client asks for
# (None: its own hour), what happens while mapped, and whether the mapping
# must be gone at once after the end (else once its lease has run out: the
# router did not hear the removal).
ROWS = [
    ("ended while discovering, the router silent", ALL, True, None, None, True),
    ("ended mapped by UPnP", UPNP, False, None, None, True),
    ("ended mapped by NAT-PMP", NATPMP, False, None, None, True),
    ("ended mapped by PCP", PCP, False, None, None, True),
    ("a short lease renewed by UPnP, ended renewing", UPNP, False, SHORT_LEASE, renewed, True),
    ("a short lease renewed by NAT-PMP, ended renewing", NATPMP, False, SHORT_LEASE, renewed, True),
    ("a short lease renewed by PCP, ended renewing", PCP, False, SHORT_LEASE, renewed, True),
    ("ended mapped with the router silent", ALL, False, SHORT_LEASE, silenced, False),
    ("a restarted router mapped again by UPnP", UPNP, False, RESTART_LEASE, restarted, True),
    ("a restarted router mapped again by NAT-PMP", NATPMP, False, RESTART_LEASE, restarted, True),
    ("a restarted router mapped again by PCP", PCP, False, RESTART_LEASE, restarted, True),
]


def start_player(rig, name, lease):
    key = "QUORVIL_MAPPING_LEASE_S"
    saved = os.environ.pop(key, None)
    try:
        if lease:
            os.environ[key] = str(lease)
        return reach.Player(rig, "home", name)
    finally:
        os.environ.pop(key, None)
        if saved is not None:
            os.environ[key] = saved


def run_row(rig, lobby, number, row):
    name, protocols, silent, lease, meanwhile, gone_at_once = row
    router = rig.routers[ROUTER]
    router.start_service(**protocols)
    router.silence(silent)
    player = start_player(rig, "Life%d" % number, lease)
    try:
        if silent:
            # Its own address at once, while every protocol still waits.
            own = wait_until(lambda: [a for a in lobby.addresses(player.name) if a[0] == player.address])
            check(own, "%s: the lobby never heard its own address: %s" % (player.name, lobby.addresses(player.name)))
            player.own_port = own[0][1]
        else:
            mapped = wait_until(lambda: [a for a in lobby.addresses(player.name) if a[0] == EXTERNAL],
                                timeout=reach.ANNOUNCE_LIMIT * 2)
            check(mapped, "%s: no address of the router: %s" % (player.name, lobby.addresses(player.name)))
            player.announced = mapped[0]
            inside = [f for f in router.mappings() if f[:3] == ("tcp", mapped[0][1], player.address)]
            check(inside, "%s: the router forwards %s" % (player.name, router.mappings()))
            player.own_port = inside[0][3]
            if meanwhile:
                meanwhile(rig, lobby, player)
        took = player.end()
        check(took <= reach.END_LIMIT, "%s took %.2f s to end" % (player.name, took))
        router.silence(False)
        if gone_at_once:
            check(not forward_of(router, player), "%s: the router still forwards %s" % (player.name, router.mappings()))
        else:
            check(wait_until(lambda: not forward_of(router, player), timeout=lease + reach.DEADLINE),
                  "%s: the router still forwards %s after the lease" % (player.name, router.mappings()))
    except Exception:
        print("\n".join("  %s: %s" % (player.name, line) for line in player.lines[-15:]))
        raise
    finally:
        rig.stop(player.process)
        player.reader.join(5)
        reach.shutil.rmtree(player.folder, ignore_errors=True)
    return "ok"


def main():
    router_rig.skip_unless_possible()
    failed = 0
    with router_rig.RouterRig() as rig:
        lobby = reach.Lobby(rig)
        for number, row in enumerate(ROWS, 1):
            start = time.monotonic()
            try:
                outcome = run_row(rig, lobby, number, row)
            except Exception as error:  # one row's failure hides no other
                failed += 1
                outcome = "FAILED: %s" % error
                log = rig.routers[ROUTER].service_log()
                print("  miniupnpd:\n    %s" % "\n    ".join(log.splitlines()[-8:]))
            finally:
                router = rig.routers[ROUTER]
                router.silence(False)
                router.stop_service()
                router.forget_mappings()
            print("%s (%.1f s): %s" % (outcome, time.monotonic() - start, row[0]), flush=True)
        lobby.process.stdin.write("quit\n")
        lobby.process.stdin.flush()
        try:
            lobby.process.wait(reach.DEADLINE)
        except reach.subprocess.TimeoutExpired:
            failed += 1
            print("FAILED: the lobby did not quit")
    print("%d rows, %d failed" % (len(ROWS), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

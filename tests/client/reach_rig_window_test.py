#!/usr/bin/python3
"""Players in the simulated internet of home routers
(tests/support/router_rig.py) as they meet it in their windows: the line
that says how others reach them, and an invitation across the routers that
starts Four in a Row on both sides.

    reach_rig_window_test.py QUORVIL_SERVER QUORVIL_CLIENT FOUR_IN_A_ROW_MODULE

One rig and one lobby server (as in reach_rig_test.py) serve every row, and
one Xvfb screen shows every client. Each client runs in the network
namespace of its host and reaches the screen and the accessibility bus
through their sockets in the filesystem. The rows share one shape: a router
set-up, the players with where they sit and what their reachability line
must say, who invites whom (both boards must show and take a move each),
and what else happens meanwhile. The line is read through the accessibility
bus, and where it names an address, the other players' lists show the
player at that address.

Needs root, iproute2, nftables, miniupnpd, Xvfb and xdotool; skipped (77)
without the rig's needs. QUORVIL_WINDOW_CASES runs only the rows whose titles
hold that text; with QUORVIL_SCREENSHOT_DIR set, each row saves its first
player's main window there before the invitation, as rig-NAME.png.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import router_rig  # noqa: E402

router_rig.skip_unless_possible()

# The players here sit in the rig's namespaces, not in the loopback-only
# one the invitation test makes for itself.
os.environ["QUORVIL_INVITE_TEST_NAMESPACE"] = "rig"

import re  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

import invite_window_test as invite  # noqa: E402  (puts the process into a session bus of its own)
import reach_rig_test as rig_table  # noqa: E402
import window_support  # noqa: E402
from window_support import check, wait_until  # noqa: E402

import pyatspi  # noqa: E402

CLIENT = os.path.abspath(sys.argv[2])
MODULE = os.path.abspath(sys.argv[3])
ROUTER = re.escape(router_rig.INTERNET + ".101")
REMOTE = re.escape(router_rig.HOSTS["remote"][0])


class Player(invite.Player):
    """One user's client on a host of the rig, with Four in a Row, at the rig's lobby."""

    def __init__(self, display, rig, host, name):
        # The invitation test's own start writes a lobby on 127.0.0.1.
        folder = tempfile.mkdtemp(prefix="quorvil-rig-window-%s-" % name.lower())
        with open(os.path.join(folder, "Settings.cli"), "wb") as settings:
            settings.write(b"%s\r\n%s:%d\r\n" % (name.encode(), router_rig.HOSTS["lobby"][0].encode(),
                                                 rig_table.LOBBY_PORT))
        window_support.Client.__init__(self, CLIENT, display, rig_table.LOBBY_PORT, user=name,
                                       modules=[(MODULE, "FourInARow.so")], folder=folder, write_settings=False,
                                       launcher=rig.command(host, []))


def reached_at(line):
    """The address a reachability line names, or None."""
    found = re.search(r" reach you at ([\d.]+:\d+)", line)
    return found.group(1) if found else None


def game_starts(inviter, invited):
    """The inviter selects the other player and the game and presses Invite!;
    the other says Yes; both boards show, and each player moves once."""
    inviter.select_player(invited.name)
    game = wait_until(lambda: inviter.list_item("Available games", lambda text: text == invite.GAME))
    check(game, "%s: no %s in the games list" % (inviter.name, invite.GAME))
    inviter.select(game)
    button = inviter.main_control("Invite!", pyatspi.ROLE_PUSH_BUTTON)
    check(button is not None, "%s has no Invite! button" % inviter.name)
    inviter.click(button, invite.MAIN_WINDOW)
    check(wait_until(lambda: invited.showing(invite.QUESTION_BOX)),
          "%s is not asked; %s's status: %r" % (invited.name, inviter.name, inviter.status_field()))
    invited.press("Yes", invite.QUESTION_BOX)
    check(wait_until(lambda: inviter.board_labels(invited.name) and invited.board_labels(inviter.name)),
          "the boards of %s and %s: %s, %s; %s's status: %r" %
          (inviter.name, invited.name, list(inviter.windows().keys()), list(invited.windows().keys()),
           inviter.name, inviter.status_field()))
    # A move each way: the connection carries the game, not only its start.
    inviter.play(invited.name, 4)
    invited.play(inviter.name, 3)
    check(wait_until(lambda: inviter.board_status(invited.name) == invite.YOUR_TURN),
          "%s's board after %s's move: %r" % (inviter.name, invited.name, inviter.board_status(invited.name)))


def flood_from_the_lobby_host(rig, invited):
    """20 connections from one internet address (the lobby's host) held at
    the invited player's announced address; returns what checks them once
    the game has started: 4 greeted, 16 refused."""
    address = reached_at(invited.reachability()).split(":")
    flood = rig.spawn("lobby", [sys.executable, "-c", rig_table.FLOOD, address[0], address[1]],
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check(flood.stdout.readline().strip() == "held", "the flood did not get its first lines")

    def afterwards():
        try:
            flood.stdin.close()
            counts = flood.stdout.readline().split()
            check(counts == ["4", "16"], "of the flood's 20 connections to %s, greeted and refused: %s" %
                  (invited.name, counts))
        finally:
            rig.stop(flood)
    return afterwards


def no_way_round_from(host):
    """The router does not loop a connection from its home network to its own
    external address back inside: from the host there, the invited player's
    announced address refuses, and a game can only go through its LAN
    address."""
    def meanwhile(rig, invited):
        address = reached_at(invited.reachability()).split(":")
        tried = subprocess.run(rig.command(host, [sys.executable, "-c", rig_table.GREET] + address),
                               capture_output=True, text=True, timeout=rig_table.DEADLINE)
        check(tried.returncode != 0 and "ConnectionRefusedError" in tried.stderr,
              "from %s, %s's announced address answers: %r %r" %
              (host, invited.name, tried.stdout, tried.stderr[-200:]))
    return meanwhile


def service(router, **flags):
    return lambda rig: rig.routers[router].start_service(**flags)


def reachable_through(address, how):
    return r"Players anywhere reach you at %s:\d+ \(%s\)" % (address, how)


# With every service on, the router answers the client's three requests, and
# the first answer wins.
MAPPED = {protocol: reachable_through(ROUTER, "router: %s; checked by the lobby" % protocol)
          for protocol in ("UPnP", "NAT-PMP", "PCP", "(UPnP|NAT-PMP|PCP)")}
ON_THE_INTERNET = reachable_through(REMOTE, "checked by the lobby")
OWN_NETWORK_ONLY = re.escape("Only players on your own network can reach you: no router answered")
SHARED = re.escape("Your provider shares your internet address: players elsewhere cannot reach you, "
                   "but you can invite them")
ANY = MAPPED["(UPnP|NAT-PMP|PCP)"]

# Each row: its title, the router's set-up (a function of the rig, or None),
# the players as (host, name, what their line must say: a regular
# expression), the one behind the router first, the inviter's and the
# invited player's names, and what happens meanwhile (a function of the rig
# and the invited player, started before the invitation, returning the check
# after the game started, if any).
ROWS = [
    ("behind the router with UPnP alone: a player on the internet invites", service("upnp", natpmp=False, pcp=False),
     [("home", "Hana", MAPPED["UPnP"]), ("remote", "Remy", ON_THE_INTERNET)], "Remy", "Hana", None),
    ("behind the router with UPnP off, NAT-PMP answering: a player on the internet invites",
     service("upnp", upnp=False, pcp=False),
     [("home", "Nate", MAPPED["NAT-PMP"]), ("remote", "Remy", ON_THE_INTERNET)], "Remy", "Nate", None),
    ("behind the router with PCP alone: a player on the internet invites", service("upnp", upnp=False, natpmp=False),
     [("home", "Pia", MAPPED["PCP"]), ("remote", "Remy", ON_THE_INTERNET)], "Remy", "Pia", None),
    ("behind a router without a mapping service: the player invites one on the internet", None,
     [("lan", "Lars", OWN_NETWORK_ONLY), ("remote", "Remy", ON_THE_INTERNET)], "Lars", "Remy", None),
    ("two players behind one router, every service on: one invites the other", service("upnp"),
     [("home", "Hugo", ANY), ("neighbour", "Nina", ANY)], "Hugo", "Nina", no_way_round_from("home")),
    ("behind a router whose internet address is in 100.64.0.0/10: the player invites one on the internet",
     service("cgn"), [("shared", "Cleo", SHARED), ("remote", "Remy", ON_THE_INTERNET)], "Cleo", "Remy", None),
    ("a flood from one internet address while another invites, behind the router with every service on",
     service("upnp"), [("home", "Fred", ANY), ("remote", "Remy", ON_THE_INTERNET)], "Remy", "Fred",
     flood_from_the_lobby_host),
]


def run_row(display, rig, lobby, row):
    title, set_up, seats, inviter_name, invited_name, meanwhile = row
    for router in rig.routers.values():
        router.stop_service()
        router.silence(False)
    if set_up:
        set_up(rig)
    players = {}
    try:
        for host, name, _ in seats:
            players[name] = Player(display, rig, host, name)
        for _, name, line in seats:
            player = players[name]
            check(wait_until(lambda: re.fullmatch(line, player.reachability() or "")),
                  "%s's line: %r" % (name, player.reachability()))
            if player.reachability().endswith("checked by the lobby)"):
                check(lobby.checks(name)[-1:] == ["reachable"], "%s: the lobby's checks say %s" %
                      (name, lobby.checks(name)))
        # Where the line names an address, the others find the player there.
        for _, name, _ in seats:
            address = reached_at(players[name].reachability())
            for other in players.values():
                if address and other.name != name:
                    entry = wait_until(lambda: other.player_entry(name))
                    check(entry and invite.direct_address(entry[1].split(" \u2014 ")[0]) == address,
                          "%s's line says %s, %s's list %s" % (name, address, other.name, entry and entry[1]))
        inviter, invited = players[inviter_name], players[invited_name]
        players[seats[0][1]].screenshot(invite.MAIN_WINDOW, "rig-" + seats[0][1].lower())
        afterwards = meanwhile(rig, invited) if meanwhile else None
        game_starts(inviter, invited)
        if afterwards:
            afterwards()
        # A signal ends a client with its board open, and never asks.
        for player in players.values():
            player.process.send_signal(signal.SIGTERM)
        for player in players.values():
            player.ended_cleanly(invite.END_LIMIT)
    except Exception:
        for player in players.values():
            player.stop()
            print("\n".join("  %s: %s" % (player.name, line) for line in player.output[-20:]))
        for router in rig.routers.values():
            log = router.service_log()
            if log:
                print("  miniupnpd on %s:\n    %s" % (router.name, "\n    ".join(log.splitlines()[-8:])))
            router.forget_mappings()  # those of the clients killed here, which a lease would keep
        raise
    finally:
        for player in players.values():
            player.stop()
            player.remove_folder()


def main():
    with router_rig.RouterRig() as rig:
        lobby = rig_table.Lobby(rig)
        code = window_support.run_cases(ROWS, lambda display, row: run_row(display, rig, lobby, row), timed=True)
        lobby.process.stdin.write("quit\n")
        lobby.process.stdin.flush()
        try:
            lobby.process.wait(rig_table.DEADLINE)
        except subprocess.TimeoutExpired:
            print("FAILED: the lobby did not quit")
            code = 1
    return code


if __name__ == "__main__":
    sys.exit(main())

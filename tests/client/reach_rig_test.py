#!/usr/bin/python3
"""Real QuorvilServer and QuorvilClient programs in a simulated internet of
home routers (tests/support/router_rig.py): what the lobby hears of each
client's direct address, whether its check reaches the client, the router's
mappings, and the client's end within 2 seconds.

    reach_rig_test.py QUORVIL_SERVER QUORVIL_CLIENT

One lobby server (with /DEBUG, so its log says every address it is told and
every check's result) serves every row; each row starts clients of its own,
in folders of their own, without a display, and stops them as the user's
end does (SIGTERM). The rows share one shape: a router set-up, the players
and where they sit, the address the lobby must hear (the router's or the
player's own), and whether the lobby's check must reach it.

Needs root, iproute2, nftables and miniupnpd; skipped (77) without them.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import router_rig  # noqa: E402

SERVER = os.path.abspath(sys.argv[1])
CLIENT = os.path.abspath(sys.argv[2])
LOBBY_PORT = 16630
# The sanitizer builds run several times slower.
SLOWER = float(os.environ.get("QUORVIL_RIG_SLOWER", "1"))
ANNOUNCE_LIMIT = 3.0 * SLOWER   # from the start to the router's address at the lobby
END_LIMIT = 2.0 * SLOWER        # the client's end, the mapping removed
DEADLINE = 20.0 * SLOWER        # anything else
ROUTER_EXTERNAL = {"upnp": router_rig.INTERNET + ".101"}


def collect(process, lines):
    def read():
        for line in iter(process.stdout.readline, ""):
            lines.append(line.rstrip("\n"))
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


def wait_until(condition, timeout=DEADLINE, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


class Lobby:
    def __init__(self, rig):
        self.rig = rig
        self.lines = []
        self.process = rig.spawn("lobby", [SERVER, "/DEBUG", "/P%d" % LOBBY_PORT], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = collect(self.process, self.lines)
        if not wait_until(lambda: any("Console>" in line or "Service is running." in line for line in self.lines)):
            raise AssertionError("the lobby does not start: %s" % self.lines[-10:])

    def addresses(self, name):
        """Every direct address the lobby was told for the player, in order."""
        pattern = re.compile(r"  - Setting direct address of %s to \[([\d.]+):(\d+)\]" % re.escape(name))
        return [(m.group(1), int(m.group(2))) for m in map(pattern.search, list(self.lines)) if m]

    def lan_addresses(self, name):
        pattern = re.compile(r"  - Setting LAN address of %s to \[([\d.]+):(\d+)\]" % re.escape(name))
        return [(m.group(1), int(m.group(2))) for m in map(pattern.search, list(self.lines)) if m]

    def checks(self, name):
        pattern = re.compile(r"  - Direct address of %s \[[\d.:]+\] checked: (.*)" % re.escape(name))
        return [m.group(1) for m in map(pattern.search, list(self.lines)) if m]


class Player:
    def __init__(self, rig, host, name):
        self.rig, self.host, self.name = rig, host, name
        self.address = rig.addresses[host]
        self.folder = tempfile.mkdtemp(prefix="quorvil-rig-%s-" % name)
        with open(os.path.join(self.folder, "Settings.cli"), "wb") as settings:
            settings.write(b"%s\r\n%s:%d\r\n" % (name.encode(), router_rig.HOSTS["lobby"][0].encode(), LOBBY_PORT))
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.folder,
                           XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                           XDG_RUNTIME_DIR=self.folder)
        self.lines = []
        self.started = time.monotonic()
        self.process = rig.spawn(host, [CLIENT], cwd=self.folder, env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = collect(self.process, self.lines)

    def end(self):
        """Ends the client as the user's end does; the seconds it took."""
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s has not ended within %.0f s" % (self.name, DEADLINE))
        took = time.monotonic() - start
        check(code == 0, "%s ended with %s: %s" % (self.name, code, self.lines[-10:]))
        return took


# A peer on the internet: connects to the address, reads the first line,
# says DISCONNECT and closes; prints the line.
GREET = """
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
line = s.makefile("rb").readline().decode(errors="replace").strip()
s.sendall(b"DISCONNECT\\r\\n")
print(line)
"""

# A flood from one address: 20 connections held at once; prints "held" once
# each has its first line, then how many were greeted and how many refused,
# and ends when its standard input does.
FLOOD = """
import socket, sys
peers = [socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10) for _ in range(20)]
lines = [p.makefile("rb").readline().decode(errors="replace").strip() for p in peers]
print("held", flush=True)
sys.stdin.read()
print(sum(l.startswith("DIRECT-CLIENT") for l in lines), sum(l.startswith("ERROR 001") for l in lines), flush=True)
"""
GREETING = "DIRECT-CLIENT CONNECTION READY."


def first_line_from(rig, host, address):
    return rig.run(host, [sys.executable, "-c", GREET, address[0], str(address[1])]).strip()


def flood_while_another_connects(rig, player):
    """A flood from the lobby's host holds the client's places for one
    address; a peer elsewhere on the internet is still greeted."""
    flood = rig.spawn("lobby", [sys.executable, "-c", FLOOD, player.announced[0], str(player.announced[1])],
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(flood.stdout.readline().strip() == "held", "the flood did not get its first lines")
        line = first_line_from(rig, "internet", player.announced)
        check(line == GREETING, "%s during the flood: %r" % (player.name, line))
        flood.stdin.close()
        counts = flood.stdout.readline().split()
        check(counts == ["4", "16"], "%s: of the flood's 20 connections, greeted and refused: %s" %
              (player.name, counts))
    finally:
        rig.stop(flood)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# Each row: the router's set-up (a function of the rig), the players as
# (host, name), whether the lobby must hear the router's address (else the
# player's own), whether its check must say reachable (and a peer on the
# internet is greeted there), and what else happens while the players are
# there.
def service(router, **flags):
    return lambda rig: rig.routers[router].start_service(**flags)


def silent_router(rig):
    rig.routers["upnp"].start_service()
    rig.routers["upnp"].silence()


ROWS = [
    ("behind the UPnP router", service("upnp"), [("home", "Hana")], "upnp", True, None),
    ("behind the router with UPnP off: NAT-PMP answers", service("upnp", upnp=False),
     [("home", "Nate")], "upnp", True, None),
    ("behind the router with PCP alone", service("upnp", upnp=False, natpmp=False),
     [("home", "Pia")], "upnp", True, None),
    ("two players behind one router", service("upnp"), [("home", "Hugo"), ("neighbour", "Nina")], "upnp", True,
     None),
    ("a flood from one internet address while another connects, behind the UPnP router", service("upnp"),
     [("home", "Fred")], "upnp", True, flood_while_another_connects),
    ("behind a router without a mapping service", None, [("lan", "Lars")], None, False, None),
    ("behind a router whose internet address is in 100.64.0.0/10", service("cgn"),
     [("shared", "Cleo")], None, False, None),
    ("behind a router that is silent", silent_router, [("home", "Sven")], None, False, None),
    ("on the internet without a router", None, [("remote", "Remy")], None, True, None),
    ("a flood from one internet address while another connects, on the internet", None,
     [("remote", "Flo")], None, True, flood_while_another_connects),
]


def run_row(rig, lobby, row):
    name, set_up, players, router, reachable, meanwhile = row
    for each in rig.routers.values():
        each.stop_service()
        each.silence(False)
    if set_up:
        set_up(rig)
    started = [Player(rig, host, player) for host, player in players]
    try:
        for player in started:
            if router:
                # The router's address within the limit (the registration
                # carries it when the mapping came first), forwarded to the
                # player's own listener.
                external = ROUTER_EXTERNAL[router]
                mapped = wait_until(lambda: [a for a in lobby.addresses(player.name) if a[0] == external],
                                    timeout=ANNOUNCE_LIMIT * 2)
                check(mapped, "%s: no address of the router within %.0f s: %s" %
                      (player.name, ANNOUNCE_LIMIT * 2, lobby.addresses(player.name)))
                took = time.monotonic() - player.started
                check(took <= ANNOUNCE_LIMIT + 1, "%s: the router's address after %.1f s" % (player.name, took))
                player.announced = mapped[0]
                forwards = rig.routers[router].mappings()
                inside = [f for f in forwards if f[:3] == ("tcp", mapped[0][1], player.address)]
                check(inside, "%s: the router forwards %s" % (player.name, forwards))
                player.own_port = inside[0][3]
            else:
                # Its own address at once, and nothing else.
                own = wait_until(lambda: [a for a in lobby.addresses(player.name) if a[0] == player.address])
                check(own, "%s: the lobby never heard its own address; it heard %s" %
                      (player.name, lobby.addresses(player.name)))
                player.own_port = own[0][1]
                player.announced = (player.address, player.own_port)
            if reachable:
                verdicts = wait_until(lambda: lobby.checks(player.name))
                check(verdicts and verdicts[-1] == "reachable", "%s: the lobby's check: %s" % (player.name, verdicts))
                # What a player waits for: from the start to a checked address.
                print("  %s: start to a checked reachable address: %.2f s" %
                      (player.name, time.monotonic() - player.started), flush=True)
                line = first_line_from(rig, "internet", player.announced)
                check(line == GREETING, "%s: a peer on the internet at %s:%d read %r" %
                      (player.name, player.announced[0], player.announced[1], line))
            if meanwhile:
                meanwhile(rig, player)
            # Never an address of anyone else (-1 -1 reads as 255.255.255.255).
            heard = [a[0] for a in lobby.addresses(player.name)]
            check(set(heard) <= {player.address, ROUTER_EXTERNAL.get(router), "255.255.255.255"},
                  "%s: the lobby heard %s" % (player.name, lobby.addresses(player.name)))
        if len(started) > 1:
            for player in started:
                lan = wait_until(lambda: lobby.lan_addresses(player.name))
                check(lan and lan[-1] == (player.address, player.own_port),
                      "%s: its LAN address at the lobby: %s" % (player.name, lan))
        for player in started:
            took = player.end()
            check(took <= END_LIMIT, "%s took %.2f s to end" % (player.name, took))
            if router:
                forwards = rig.routers[router].mappings()
                check(not [f for f in forwards if f[2] == player.address and f[3] == player.own_port],
                      "%s: the router still forwards %s" % (player.name, forwards))
    except Exception:
        for player in started:
            print("\n".join("  %s: %s" % (player.name, line) for line in player.lines[-15:]))
        raise
    finally:
        for player in started:
            rig.stop(player.process)
            player.reader.join(5)
            shutil.rmtree(player.folder, ignore_errors=True)
    return "ok"


def main():
    router_rig.skip_unless_possible()
    failed = 0
    with router_rig.RouterRig() as rig:
        lobby = Lobby(rig)
        for row in ROWS:
            start = time.monotonic()
            try:
                outcome = run_row(rig, lobby, row)
            except Exception as error:  # one row's failure hides no other
                failed += 1
                outcome = "FAILED: %s" % error
                for each in rig.routers.values():
                    log = each.service_log()
                    if log:
                        print("  miniupnpd on %s:\n    %s" % (each.name, "\n    ".join(log.splitlines()[-8:])))
            print("%s (%.1f s): %s" % (outcome, time.monotonic() - start, row[0]), flush=True)
        lobby.process.stdin.write("quit\n")
        lobby.process.stdin.flush()
        try:
            lobby.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            failed += 1
            print("FAILED: the lobby did not quit")
    print("%d rows, %d failed" % (len(ROWS), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The threads of real clients while their games run: Fay plays Four in a
Row with Dan and with Eve at once and pings Zed, whose client never answers.
Meanwhile each client runs its window thread (the process's first), its
network loop, one thread for each of its games and Qt's own threads, and
nothing else; once the boards are closed, the game threads are gone.

    threads_window_test.py QUORVIL_SERVER QUORVIL_CLIENT FOUR_IN_A_ROW_MODULE

Dan, Eve and Fay are real clients through a real lobby server, in real X
windows, driven as their users would, in the setting of
invite_window_test.py. Zed is the test's own: a lobby connection that
registers as a desktop client does and announces a direct address where a
listener takes connections and never says a word, so that Fay's ping waits
for a greeting until its time is up. The threads are read from /proc by
their names.
"""

import select
import socket
import struct
import sys
import threading

import invite_window_test as invite  # noqa: E402  (isolates the network, then the bus)
from invite_window_test import MAIN_WINDOW, PING_BUTTON  # noqa: E402
from two_games_window_test import dan_wins, eve_resigns, game_started  # noqa: E402
from window_support import DEADLINE, check, wait_until  # noqa: E402


class SilentPlayer:
    """A player in the lobby whose direct address takes connections and answers nothing."""

    def __init__(self, server_port, name):
        self.name = name
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.accepted = []
        self.lobby = socket.create_connection(("127.0.0.1", server_port), timeout=DEADLINE)
        ip = struct.unpack("<i", socket.inet_aton("127.0.0.1"))[0]
        port = struct.unpack("<H", struct.pack(">H", self.listener.getsockname()[1]))[0]
        for line in ('SET NAME "%s"' % name, "SET TYPE 1", "SET DIRECTADDR %d %d" % (ip, port)):
            self.send(line)
        # The lobby's keep-alive asks after 20 s of silence, which a slow build reaches.
        threading.Thread(target=self._answer_pings, daemon=True).start()
        threading.Thread(target=self._take_connections, daemon=True).start()

    def send(self, line):
        self.lobby.sendall(line.encode("latin-1") + b"\r\n")

    def _answer_pings(self):
        pending = b""
        try:
            while block := self.lobby.recv(4096):
                pending += block
                *lines, pending = pending.split(b"\r\n")
                if b"PING" in lines:
                    self.send("PONG")
        except OSError:  # closed by close()
            pass

    def _take_connections(self):
        try:
            while True:
                self.accepted.append(self.listener.accept()[0])
        except OSError:  # closed by close()
            pass

    def pinged(self):
        """Whether a ping waits on a connection taken last: its side has sent nothing nor closed it."""
        if not self.accepted:
            return False
        connection = self.accepted[-1]
        return not select.select([connection], [], [], 0)[0]

    def close(self):
        try:
            self.send("DISCONNECT")
        except OSError:
            pass
        for connection in [self.lobby, self.listener] + self.accepted:
            connection.close()


def threads_while_pinging(fay, zed, players_and_games, tries=3):
    """Fay presses "Ping player" with Zed selected; while the ping waits for
    his greeting, each player's threads are as its games want. Pressed again
    where a ping's time ran out before the threads held still."""
    faults = {}

    def as_wanted():
        if not zed.pinged():
            return "over"
        faults.clear()
        for player, games in players_and_games:
            fault = player.threads_unlike(games)
            if fault:
                faults[player.name] = fault
        # The ping still waits once all were read: they were read during it.
        return "over" if not zed.pinged() else not faults

    for _ in range(tries):
        taken = len(zed.accepted)
        fay.press(PING_BUTTON, MAIN_WINDOW)
        check(wait_until(lambda: (fay.information() or "").endswith("\nPinging Zed...")),
              "Fay's box after she pressed Ping: %r" % fay.information())
        check(wait_until(lambda: len(zed.accepted) > taken and zed.pinged()), "Fay's ping does not reach Zed's address")
        if wait_until(as_wanted) is True:
            return
    raise AssertionError("while the games ran and Fay's ping waited: %s" %
                         "; ".join("%s's client %s" % item for item in faults.items()))


def case_two_games_and_a_ping(dan, eve, fay):
    game_started(dan, fay)
    game_started(eve, fay, playing=True)  # Fay plays with Dan
    dan.play("Fay", 1)
    fay.play("Dan", 2)
    eve.play("Fay", 4)
    zed = SilentPlayer(fay.server_port, "Zed")
    try:
        fay.select_player("Zed")
        threads_while_pinging(fay, zed, ((fay, 2), (dan, 1), (eve, 1)))
        # Its time runs out: no greeting, so no answer.
        check(wait_until(lambda: "\nLast ping: not reachable: no answer within 5 seconds" in (fay.information() or "")),
              "Fay's box after the ping's time: %r" % fay.information())
    finally:
        zed.close()

    # Eve resigns, and Fay closes her board with Eve; Dan wins the other game.
    eve_resigns(eve, fay)
    check(wait_until(lambda: eve.threads_unlike(0) is None and fay.threads_unlike(1) is None),
          "after Eve's game: Eve's client %s; Fay's client %s" % (eve.threads_unlike(0), fay.threads_unlike(1)))
    dan_wins(dan, fay)
    for player in (dan, eve, fay):
        check(wait_until(lambda: player.threads_unlike(0) is None),
              "%s's client after the games: %s" % (player.name, player.threads_unlike(0)))
    invite.quit_all(dan, eve, fay)


CASES = [
    ("Fay plays with Dan and Eve and pings a silent Zed: each client runs its window thread, its network loop, "
     "a thread for each game and Qt's own; the game threads go with the boards", case_two_games_and_a_ping),
]


def main():
    def run(display, entry):
        title, case = entry
        invite.run_case(display, case, (("Dan", ()), ("Eve", ()), ("Fay", ())))

    return invite.window_support.run_cases(CASES, run, timed=True)


if __name__ == "__main__":
    sys.exit(main())

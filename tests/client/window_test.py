#!/usr/bin/python3
"""The real QuorvilClient in a real X window, driven as a user would.

Xvfb gives the window a screen, xdotool moves the pointer, clicks and types,
and the accessibility bus (at-spi, as a screen reader uses it) finds the
controls and reads their texts. A scripted lobby server on 127.0.0.1 takes
the client's lines.

    window_test.py QUORVIL_CLIENT [FIXTURE_MODULES]

FIXTURE_MODULES is the folder of the test game modules; the games cases
copy some of them into the client's folder.

It runs itself inside a session bus of its own (dbus-run-session, through
window_support), starts Xvfb on a free display, and stops everything it
started by process id.
Prints "N passed, N failed" and exits 0 only when every case passed.
"""

import os
import signal
import socket
import sys
import threading
import time

import window_support  # puts the process into a session bus of its own
from window_support import DEADLINE, check, is_enabled, stays, text_of, wait_until

import pyatspi  # after window_support: the bus exists now

CLIENT = os.path.abspath(sys.argv[1])
FIXTURES = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None


class LobbyServer:
    """Accepts the client's connections and keeps every line it sends."""

    def __init__(self, receive_buffer=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(DEADLINE)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.lines = []
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()

    def accept(self):
        self.connection, _ = self.listener.accept()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            self.reading.wait()
            try:
                data = self.connection.recv(4096)
            except OSError:
                return
            if not data:
                return
            buffer += data
            *done, buffer = buffer.replace(b"\r", b"\n").split(b"\n")
            with self.lock:
                self.lines += [line.decode("latin-1") for line in done if line]

    def sent(self):
        with self.lock:
            return list(self.lines)

    def send(self, text):
        self.connection.sendall(text.encode("latin-1") + b"\r\n")

    def stop_reading_and_fill(self):
        """Stops reading and pings until the client can send its answers no more."""
        self.reading.clear()
        time.sleep(0.2)  # the reader has left its last receive
        self.connection.setblocking(False)
        pings = b"PING\r\n" * 256
        last_sent = time.monotonic()
        end = last_sent + DEADLINE
        while time.monotonic() - last_sent < 0.5 and time.monotonic() < end:
            try:
                self.connection.send(pings)
                last_sent = time.monotonic()
            except BlockingIOError:
                time.sleep(0.01)
        return time.monotonic() - last_sent >= 0.5

    def close(self):
        for sock in (self.connection, self.listener):
            if sock:
                sock.close()


def name_changes(server):
    return [line for line in server.sent() if line.startswith("SET NAME")]


def run_client(display, server, case, modules=()):
    client = window_support.Client(CLIENT, display, server.port,
                                   modules=[(os.path.join(FIXTURES, fixture + ".so"), name) for fixture, name in modules])
    try:
        server.accept()
        case(client)
    except Exception:
        client.stop()
        print("\n".join("  client: " + line for line in client.output[-40:]))
        raise
    finally:
        client.stop()
        server.close()
        client.remove_folder()


def registered(server):
    return wait_until(lambda: "GET CLIENTINFO ALL" in server.sent())


def confirm_name(server, name):
    server.send("YOURID 5")
    server.send('CLIENTINFO 5 1 "%s" -1 -1' % name)


def quit_and_check(client, server):
    client.click(client.control("Quit", pyatspi.ROLE_PUSH_BUTTON))
    client.ended_cleanly(DEADLINE)


def registered_as_bob(client):
    """Waits for the registration, confirms the name, and gives the name field showing it."""
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    confirm_name(server, "Bob")
    field = wait_until(lambda: client.control("Username", pyatspi.ROLE_TEXT))
    check(field is not None, "no Username field on the accessibility bus")
    check(wait_until(lambda: text_of(field) == "Bob"), "the field shows %r" % text_of(field))
    return field


def case_name_sent_once_when_changed(client):
    server = client.server
    field = registered_as_bob(client)
    before = len(name_changes(server))

    # In and out without a change: nothing is sent.
    client.click(field)
    client.xdotool("key", "Tab")
    check(stays(lambda: len(name_changes(server)) == before, 0.5), "an unchanged name went out: %s" % server.sent())

    # A new name, then leaving the field: exactly one SET NAME.
    client.click(field)
    client.xdotool("key", "ctrl+a", "type", "--delay", "20", "Carol")
    check(wait_until(lambda: text_of(field) == "Carol"), "typed text not shown: %r" % text_of(field))
    client.xdotool("key", "Tab")
    check(wait_until(lambda: len(name_changes(server)) > before), "no SET NAME after leaving the field")
    check(stays(lambda: name_changes(server)[before:] == ['SET NAME "Carol"'], 0.5), "sent: %s" % server.sent())
    confirm_name(server, "Carol")
    check(wait_until(lambda: text_of(field) == "Carol"), "the confirmed name is not shown")

    quit_and_check(client, server)
    tail = server.sent()[-1:] if wait_until(lambda: server.sent()[-1:] == ["DISCONNECT"], 5) else server.sent()
    check(tail == ["DISCONNECT"], "the end sent: %s" % server.sent())
    check(name_changes(server)[before:] == ['SET NAME "Carol"'], "the close sent a name: %s" % server.sent())


def case_window_stays_responsive_when_the_server_stops_reading(client):
    server = client.server
    field = registered_as_bob(client)
    check(server.stop_reading_and_fill(), "the client never stopped taking pings")

    client.click(field)
    client.xdotool("key", "ctrl+a", "type", "--delay", "20", "Dave")
    client.xdotool("key", "Tab")  # the new name cannot go out now
    client.click(field)
    client.xdotool("key", "End", "type", "--delay", "20", "x")
    check(wait_until(lambda: text_of(field) == "Davex", 10), "the window stopped answering: %r" % text_of(field))
    client.xdotool("key", "ctrl+a", "type", "Dave")  # as it was when the focus came: nothing more to send
    quit_and_check(client, server)


def case_games_list_selection(client):
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    games = wait_until(lambda: client.control("Available games", pyatspi.ROLE_LIST))
    check(games is not None, "no games list on the accessibility bus")
    check(wait_until(lambda: games.childCount == 2), "the games list holds %d items" % games.childCount)
    names = [games.getChildAtIndex(i).name for i in range(games.childCount)]
    check(sorted(names) == ["Alpha", "Beta"], "listed: %s" % names)
    description = client.control("Description", pyatspi.ROLE_TEXT)
    setup = client.control("Setup game", pyatspi.ROLE_PUSH_BUTTON)
    check(description is not None and setup is not None, "no description field or set-up button")
    # The top one is selected at the start; then the user picks each in turn.
    check(wait_until(lambda: text_of(description).startswith("Name: " + names[0])), text_of(description))
    for index in (1, 0):
        client.click(games.getChildAtIndex(index))
        check(wait_until(lambda: text_of(description).startswith("Name: " + names[index])),
              "after a click on %s: %r" % (names[index], text_of(description)))
        check(wait_until(lambda: is_enabled(setup) == (names[index] == "Alpha")),
              "Setup game enabled: %s with %s selected" % (is_enabled(setup), names[index]))
    check(wait_until(lambda: client.output.count(" GameListItemSelected") >= 3), "selection lines: %s" % client.output)
    quit_and_check(client, server)


def case_a_setup_that_never_returns_does_not_hold_the_end(client):
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    setup = wait_until(lambda: client.control("Setup game", pyatspi.ROLE_PUSH_BUTTON))
    check(setup is not None and wait_until(lambda: is_enabled(setup)), "no enabled Setup game button")
    client.click(setup)
    started = os.path.join(client.folder, "FixtureAlpha.setups")
    check(wait_until(lambda: os.path.exists(started)), "the set-up never started")
    check(wait_until(lambda: not is_enabled(setup)), "Setup game stays enabled while its set-up runs")
    # The module's set-up waits for a release that never comes while the client ends.
    client.process.send_signal(signal.SIGTERM)
    client.process.wait(DEADLINE)
    check(client.process.returncode == 0, "exit code %s" % client.process.returncode)
    check(wait_until(lambda: client.output[-1:] == ["Shutting down PMThread..."], 5),
          "shutdown lines: %s" % client.output)


CASES = [
    ("a changed name is sent once, an unchanged one never, the close sends none", case_name_sent_once_when_changed,
     0, ()),
    ("the window answers while the server reads nothing", case_window_stays_responsive_when_the_server_stops_reading,
     4096, ()),
    ("the games list: the descriptions and the set-up button follow the user's choice", case_games_list_selection,
     0, (("FixtureAlpha", "alpha.so"), ("FixtureBeta", "beta.so"))),
    ("a game's set-up that never returns does not hold the end", case_a_setup_that_never_returns_does_not_hold_the_end,
     0, (("FixtureAlpha", "alpha.so"),)),
]


def main():
    def run(display, entry):
        title, case, receive_buffer, modules = entry
        if modules and not FIXTURES:
            return False  # skipped: no fixture modules given
        server = LobbyServer(receive_buffer)

        def with_server(client):
            client.server = server
            case(client)

        run_client(display, server, with_server, modules)
        return True

    return window_support.run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main())

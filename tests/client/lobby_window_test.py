#!/usr/bin/python3
"""Real QuorvilClient programs in real X windows at a real QuorvilServer on
127.0.0.1: what the user is told about the name and the server, what the
window's title says, and what the client keeps for the next start.

    lobby_window_test.py QUORVIL_SERVER QUORVIL_CLIENT

Every case starts a server and its clients of its own, in folders of their
own, and stops them by process id. Prints "N passed, N failed" and exits 0
only when every case passed.
"""

import os
import signal
import socket
import sys

import window_support  # puts the process into a session bus of its own
from window_support import DEADLINE, MAIN_WINDOW, check, main_window_title, stays, text_of, wait_until

import pyatspi  # after window_support: the bus exists now

SERVER = os.path.abspath(sys.argv[1])
CLIENT = os.path.abspath(sys.argv[2])

CONNECTED = "Connected to server."
CONNECTING = "Connecting to server..."
AUTO_REJECT = "Auto reject invitations"
ROUTER_FORWARD = "Let the router forward invitations"


class Player(window_support.Client):
    def __init__(self, display, port, name, **options):
        super().__init__(CLIENT, display, port, user=name, **options)

    def status(self):
        """The status line as a screen reader reads it."""
        return self.main_label("Status")

    def name_field(self):
        field = wait_until(lambda: self.main_control("Username", pyatspi.ROLE_TEXT))
        check(field is not None, "%s: no Username field" % self.name)
        return field

    def shows_name(self, name):
        """The field and the title both show the name the client goes by."""
        field = self.main_control("Username", pyatspi.ROLE_TEXT)
        return field is not None and text_of(field) == name and self.title() == main_window_title(name)

    def listed(self, name):
        box = self.main_control("Available players", pyatspi.ROLE_LIST)
        try:
            return box is not None and any(item is not None and item.name.startswith(name + " <") for item in box)
        except Exception:
            return False

    def type_into(self, field_name, text):
        """Replaces the field's text as a user does, and leaves the field with Tab."""
        field = wait_until(lambda: self.main_control(field_name, pyatspi.ROLE_TEXT))
        check(field is not None, "%s: no %s field" % (self.name, field_name))
        self.click(field, MAIN_WINDOW)
        self.xdotool("key", "ctrl+a", "type", "--delay", "20", text)
        check(wait_until(lambda: text_of(field) == text), "%s: typed %r, shows %r" % (self.name, text, text_of(field)))
        self.xdotool("key", "Tab")

    def shows_checked(self, box, wanted):
        """Waits until the check box reads back as wanted; false once the
        client has ended, whose controls read back as no answer at all."""
        answer = lambda: window_support.has_state(box, pyatspi.STATE_CHECKED)  # noqa: E731
        wait_until(lambda: answer() == wanted or self.process.poll() is not None)
        check(self.process.poll() is None, "%s's client ended with exit code %s" % (self.name, self.process.returncode))
        return answer() == wanted

    def quit(self):
        button = wait_until(lambda: self.main_control("Quit", pyatspi.ROLE_PUSH_BUTTON))
        check(button is not None, "%s: no Quit button" % self.name)
        self.click(button, MAIN_WINDOW)
        self.ended_cleanly(DEADLINE)

    def settings(self):
        with open(os.path.join(self.folder, "Settings.cli"), "rb") as settings:
            return settings.read()


def taken(name, kept):
    return "%s is taken; you are %s." % (name, kept)


def case_a_taken_name_is_told_kept_and_taken_back(display, server, start):
    anna = start("Cleo")
    check(wait_until(lambda: anna.status() == CONNECTED and anna.shows_name("Cleo")),
          "Anna: %r, %r" % (anna.status(), anna.title()))
    bob = start("Cleo")
    check(wait_until(lambda: (bob.status() or "").startswith("Cleo is taken")), "Bob: %r" % bob.status())
    kept = text_of(bob.name_field())
    check(kept.startswith("Unnamed") and bob.status() == taken("Cleo", kept) and bob.shows_name(kept),
          "Bob: %r, field %r, title %r" % (bob.status(), kept, bob.title()))
    carl = start("Cleo")
    check(wait_until(lambda: (carl.status() or "").startswith("Cleo is taken")), "Carl: %r" % carl.status())
    # Quitting while refused: the name the user chose is what stays.
    carl.quit()
    check(carl.settings() == b"Cleo\r\n127.0.0.1:%d\r\n" % server.port, "Carl's settings: %r" % carl.settings())
    # The holder leaves: Bob asks again and has the name.
    anna.quit()
    check(wait_until(lambda: bob.shows_name("Cleo") and bob.status() == CONNECTED),
          "Bob after Anna left: %r, %r" % (bob.status(), bob.title()))
    bob.quit()
    check(bob.settings() == b"Cleo\r\n127.0.0.1:%d\r\n" % server.port, "Bob's settings: %r" % bob.settings())


def closed_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def case_a_first_runs_name_survives_the_server_address_corrected(display, server, start):
    dora = start("Unnamed", port=closed_port())
    check(wait_until(lambda: dora.status() == "Could not connect to server!"), "Dora: %r" % dora.status())
    check(dora.title() == main_window_title("Unnamed"), "Dora's title: %r" % dora.title())
    dora.type_into("Username", "Dora")
    dora.type_into("Server", "127.0.0.1:%d" % server.port)
    check(wait_until(lambda: dora.status() == CONNECTED and dora.shows_name("Dora")),
          "Dora: %r, %r" % (dora.status(), dora.title()))
    eve = start("Eve")
    check(wait_until(lambda: eve.listed("Dora")), "Eve does not see Dora")
    dora.quit()
    check(dora.settings() == b"Dora\r\n127.0.0.1:%d\r\n" % server.port, "Dora's settings: %r" % dora.settings())
    eve.quit()


def case_auto_reject_is_remembered(display, server, start):
    fay = start("Fay")
    box = wait_until(lambda: fay.main_control(AUTO_REJECT, pyatspi.ROLE_CHECK_BOX))
    check(box is not None, "no %r check box" % AUTO_REJECT)
    check(fay.shows_checked(box, False), "checked at the first start")
    fay.click(box, MAIN_WINDOW)
    check(fay.shows_checked(box, True), "not checked after a click")
    fay.quit()
    again = start("Fay", folder=fay.folder, write_settings=False)
    box = wait_until(lambda: again.main_control(AUTO_REJECT, pyatspi.ROLE_CHECK_BOX))
    check(box is not None, "no %r check box at the restart" % AUTO_REJECT)
    profile = os.path.join(fay.folder, "config", "QuorvilClient.conf")
    check(again.shows_checked(box, True), "forgotten at the restart; the profile holds %r" %
          (open(profile).read() if os.path.exists(profile) else None))
    again.quit()


def case_the_reachability_line_tells_what_the_lobby_found_and_forwarding_is_remembered(display, server, start):
    # On 127.0.0.1 the listener's own address is the one the lobby sees the
    # client come from, so the lobby checks it, and finds the listener.
    hal = start("Hal")
    checked = lambda: (hal.reachability() or "").endswith("(checked by the lobby)")  # noqa: E731
    check(wait_until(checked), "Hal's line: %r" % hal.reachability())
    check((hal.reachability() or "").startswith("Players anywhere reach you at 127.0.0.1:"),
          "Hal's line: %r" % hal.reachability())
    hal.screenshot(MAIN_WINDOW, "reachability-line")
    box = wait_until(lambda: hal.main_control(ROUTER_FORWARD, pyatspi.ROLE_CHECK_BOX))
    check(box is not None, "no %r check box" % ROUTER_FORWARD)
    check(hal.shows_checked(box, True), "not checked at the first start")
    hal.click(box, MAIN_WINDOW)
    check(hal.shows_checked(box, False), "still checked after a click")
    hal.quit()
    again = start("Hal", folder=hal.folder, write_settings=False)
    box = wait_until(lambda: again.main_control(ROUTER_FORWARD, pyatspi.ROLE_CHECK_BOX))
    check(box is not None, "no %r check box at the restart" % ROUTER_FORWARD)
    check(again.shows_checked(box, False), "turned on again at the restart")
    again.quit()


def connected_to(port):
    """Whether a connection to the port is established, as the listening
    socket's backlog takes it also while its server stands still."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "01" and int(fields[2].split(":")[1], 16) == port:
                return True
    return False


def case_a_name_typed_while_the_registration_is_unanswered_is_told_as_answered(display, server, start):
    server.process.send_signal(signal.SIGSTOP)  # takes the connection, answers nothing yet
    try:
        ann = start("Ann")
        check(wait_until(lambda: connected_to(server.port)), "Ann's client has not connected")
        field = ann.name_field()
        ann.type_into("Username", "Dora")
        # Left: the request for Dora has gone out behind the registration's Ann.
        check(wait_until(lambda: not window_support.has_state(field, pyatspi.STATE_FOCUSED)), "the field keeps the focus")
    finally:
        server.process.send_signal(signal.SIGCONT)
    # Ann is granted first, then Dora: neither answer tells of a taken name.
    check(wait_until(lambda: ann.shows_name("Dora") and ann.status() == CONNECTED),
          "after both answers: %r, %r" % (ann.status(), ann.title()))
    ann.screenshot(MAIN_WINDOW, "renamed-while-registering")
    ann.quit()
    check(ann.settings() == b"Dora\r\n127.0.0.1:%d\r\n" % server.port, "the settings: %r" % ann.settings())


def case_connected_only_once_the_server_answers_and_its_shutdown_is_told(display, server, start):
    server.process.send_signal(signal.SIGSTOP)  # takes connections, answers nothing
    try:
        gus = start("Gus")
        check(wait_until(lambda: gus.status() == CONNECTING), "Gus: %r" % gus.status())
        check(stays(lambda: gus.status() == CONNECTING, 1.5), "Gus while the server stands still: %r" % gus.status())
    finally:
        server.process.send_signal(signal.SIGCONT)
    check(wait_until(lambda: gus.status() == CONNECTED), "Gus once the server answers: %r" % gus.status())
    check(server.stop() == 0, "the server's exit: %s" % server.output[-5:])
    told = ("The server has shut down.", "Server shut down; trying again...")
    check(wait_until(lambda: gus.status() in told), "Gus after the shutdown: %r" % gus.status())
    check(wait_until(lambda: gus.status() == told[1]), "Gus trying again: %r" % gus.status())
    gus.quit()


CASES = [
    ("a taken name is told, kept in the settings, and taken back once its holder leaves",
     case_a_taken_name_is_told_kept_and_taken_back),
    ("a first run's typed name survives the server address corrected",
     case_a_first_runs_name_survives_the_server_address_corrected),
    ("a name typed while the registration is unanswered is told as the server answers it",
     case_a_name_typed_while_the_registration_is_unanswered_is_told_as_answered),
    ("auto reject is remembered at the restart", case_auto_reject_is_remembered),
    ("the reachability line tells what the lobby found, and the router setting is remembered",
     case_the_reachability_line_tells_what_the_lobby_found_and_forwarding_is_remembered),
    ("connected only once the server answers, and its shutdown is told",
     case_connected_only_once_the_server_answers_and_its_shutdown_is_told),
]


def main():
    def run(display, entry):
        title, case = entry
        server = window_support.ServerProgram(SERVER)
        players = []

        def start(name, port=None, **options):
            player = Player(display, port or server.port, name, **options)
            players.append(player)
            return player
        try:
            case(display, server, start)
        except Exception:
            for player in players:
                player.stop()
                print("\n".join("  %s: %s" % (player.name, line) for line in player.output[-20:]))
            raise
        finally:
            for player in players:
                player.stop()
            for folder in {player.folder for player in players}:
                window_support.shutil.rmtree(folder, ignore_errors=True)
            server.stop()
        return True

    return window_support.run_cases(CASES, run, timed=True)


if __name__ == "__main__":
    sys.exit(main())

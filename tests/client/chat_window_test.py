#!/usr/bin/python3
"""The lobby chat and presence in real windows: Anna's and Bob's clients
through a real QuorvilServer, driven as their users would, with a line
client of the test's own beside them that says what no keyboard types.

    chat_window_test.py QUORVIL_SERVER QUORVIL_CLIENT FOUR_IN_A_ROW_MODULE

The setting (network namespace of loopback alone, the accessibility bus,
the players and their steps) is that of invite_window_test.py. With
QUORVIL_SCREENSHOT_DIR set, the presence case saves Anna's main window with
the conversation and Bob in a game as chat-and-presence.png.
"""

import os
import socket
import sys
import threading

import invite_window_test as invite  # noqa: E402  (isolates the network, then the bus)
from window_support import DEADLINE, MAIN_WINDOW, check, stays, text_of, wait_until  # noqa: E402

import pyatspi  # noqa: E402

CONVERSATION = "Chat conversation"
INPUT = "Chat input"
IN_A_GAME_BOX = invite.IN_A_GAME_BOX
NOT_AVAILABLE = "Chat is not available on this server."


def conversation(player):
    """The chat pane's text, or "" while it cannot be read."""
    pane = player.main_control(CONVERSATION, pyatspi.ROLE_TEXT)
    try:
        return text_of(pane) if pane is not None else ""
    except Exception:  # the window changed while it was read
        return ""


def shows_line(player, ending):
    """A line of the conversation ends with the text (the time stands before it)."""
    return any(line.endswith(ending) for line in conversation(player).split("\n"))


def say(player, text):
    """Types the text into the chat input and presses Enter."""
    field = wait_until(lambda: (f := player.main_control(INPUT, pyatspi.ROLE_TEXT)) and
                       f.getState().contains(pyatspi.STATE_ENABLED) and f)
    check(field, "%s: no chat input that takes text" % player.name)
    player.click(field, MAIN_WINDOW)
    player.xdotool("type", "--delay", "15", text)
    check(wait_until(lambda: text_of(field) == text), "%s typed %r, the input shows %r" % (player.name, text, text_of(field)))
    player.xdotool("key", "Return")
    check(wait_until(lambda: text_of(field) == ""), "%s's input keeps %r after Enter" % (player.name, text_of(field)))


def entry_text(player, name):
    found = player.player_entry(name)
    return found[1] if found else None


class LineSpeaker:
    """A lobby client of the test's own that asked for features: its lines go
    out as given, bytes and all. Its type is not the desktop client's, so no
    players list shows it."""

    def __init__(self, port, name):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.send('SET NAME "%s"' % name)
        self.send("SET TYPE 0")
        self.send("GET FEATURES")
        self.buffer = b""
        check(self.read_until(b"FEATURES CHAT PRESENCE"), "the server does not answer GET FEATURES")

    def send(self, line):
        self.socket.sendall(line.encode("latin-1") + b"\r\n")

    def read_until(self, wanted):
        while True:
            lines = self.buffer.split(b"\r\n")
            if any(line.startswith(wanted) for line in lines[:-1]):
                return True
            try:
                block = self.socket.recv(4096)
            except socket.timeout:
                return False
            if not block:
                return False
            self.buffer += block

    def close(self):
        self.send("DISCONNECT")
        self.socket.close()


def case_two_clients_chat(anna, bob):
    """A line to all, a private line, a line naming Bob, and a text of HTML and control characters."""
    invite.in_lobby(anna, "Bob")
    invite.in_lobby(bob, "Anna")
    say(anna, "anyone for a game?")
    for player in (anna, bob):
        check(wait_until(lambda: shows_line(player, "  Anna: anyone for a game?")),
              "%s's conversation: %r" % (player.name, conversation(player)))
    say(bob, "@Anna only you")
    check(wait_until(lambda: shows_line(anna, "  Bob (private): only you")), "Anna's: %r" % conversation(anna))
    check(wait_until(lambda: shows_line(bob, "  To Anna (private): only you")), "Bob's: %r" % conversation(bob))
    # A line naming Bob asks for his attention and is marked in his pane, not in Anna's
    # (a private line to her is marked in hers).
    say(anna, "bob, four in a row?")
    check(wait_until(lambda: any(line.startswith("\u00bb ") and line.endswith("  Anna: bob, four in a row?")
                                 for line in conversation(bob).split("\n"))), "Bob's: %r" % conversation(bob))
    check(wait_until(lambda: shows_line(anna, "  Anna: bob, four in a row?")) and
          not any(line.startswith("\u00bb ") and line.endswith("four in a row?") for line in conversation(anna).split("\n")),
          "Anna's: %r" % conversation(anna))
    speaker = LineSpeaker(anna.server_port, "Zed")
    try:
        speaker.send('SAY "<b>bold</b> <a href=x>link</a> &amp; *md*\x01\x1b[31m\x7f"')
        shown = "  Zed: <b>bold</b> <a href=x>link</a> &amp; *md*\u2401\u241b[31m\u2421"
        for player in (anna, bob):
            check(wait_until(lambda: shows_line(player, shown)), "%s's: %r" % (player.name, conversation(player)))
    finally:
        speaker.close()
    invite.quit_all(anna, bob)


def case_presence_while_a_game_runs(anna, bob):
    """Bob is "in a game" for Anna while their game runs; inviting him asks
    first; available again after the game."""
    invite.in_lobby(anna, "Bob")
    check(stays(lambda: (entry_text(anna, "Bob") or "").endswith(">"), 0.5), "Bob before: %r" % entry_text(anna, "Bob"))
    say(anna, "anyone for a game?")
    say(bob, "@Anna me! Four in a Row?")
    check(wait_until(lambda: shows_line(anna, "  Bob (private): me! Four in a Row?")), "Anna's: %r" % conversation(anna))
    invite.invite(anna, bob)
    invite.start_game(anna, bob)
    check(wait_until(lambda: (entry_text(anna, "Bob") or "").endswith("> \u2014 in a game")),
          "Bob while the game runs: %r" % entry_text(anna, "Bob"))
    say(anna, "good luck, Bob")
    check(wait_until(lambda: shows_line(anna, "  Anna: good luck, Bob")), "Anna's: %r" % conversation(anna))
    anna.screenshot(MAIN_WINDOW, "chat-and-presence")
    # Anna invites Bob once more: she is asked first, and No sends nothing.
    anna.select_player("Bob")
    game = wait_until(lambda: anna.list_item("Available games", lambda text: text == invite.GAME))
    anna.select(game)
    anna.click(anna.main_control("Invite!", pyatspi.ROLE_PUSH_BUTTON), MAIN_WINDOW)
    check(wait_until(lambda: anna.showing(IN_A_GAME_BOX)), "Anna is not asked: %s" % list(anna.windows().keys()))
    box = anna.window(IN_A_GAME_BOX)
    question = [child.name for child in box if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
    check("Bob is playing. Invite anyway?" in question, "the question says %r" % question)
    anna.press("No", IN_A_GAME_BOX)
    check(wait_until(lambda: anna.gone(IN_A_GAME_BOX)), "the question stays after No")
    check(stays(lambda: not bob.showing(invite.QUESTION_BOX), 1.0), "Bob was invited after No")
    invite.four_in_column_one(anna, bob)
    for player, peer in ((anna, "Bob"), (bob, "Anna")):
        player.close_window(invite.board_title(player.name, peer))
        check(wait_until(lambda: player.gone(invite.board_title(player.name, peer))), "%s's board stays" % player.name)
    check(wait_until(lambda: (entry_text(anna, "Bob") or "").endswith(">")),
          "Bob after the game: %r" % entry_text(anna, "Bob"))
    invite.quit_all(anna, bob)


def case_away_after_silence_back_on_input(anna, bob):
    """Bob's client, told to count 1.5 s as long, says he is away once he
    has not touched its windows, and available again once he does."""
    invite.in_lobby(anna, "Bob")
    check(wait_until(lambda: (entry_text(anna, "Bob") or "").endswith("> \u2014 away")),
          "Bob after his silence: %r" % entry_text(anna, "Bob"))
    # Bob moves the mouse over his window.
    ids = bob.x_windows(MAIN_WINDOW)
    bob.xdotool("windowraise", str(ids[0]), "mousemove", "--window", str(ids[0]), "60", "60",
                "mousemove", "--window", str(ids[0]), "80", "90")
    check(wait_until(lambda: (entry_text(anna, "Bob") or "").endswith(">")),
          "Bob after his input: %r" % entry_text(anna, "Bob"))
    invite.quit_all(anna, bob)


class OriginalServer:
    """A lobby server of the original conversation alone, on 127.0.0.1: it
    registers one client and answers every other line as an unknown command."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(DEADLINE)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(DEADLINE)
            send = lambda line: connection.sendall(line.encode("latin-1") + b"\r\n")  # noqa: E731
            send("QuorvilServer v1.0")
            send("YOURID 1")
            send('CLIENTINFO 1 0 "Unnamed1" -1 -1')
            send("READY")
            buffer = b""
            while True:
                try:
                    block = connection.recv(4096)
                except OSError:
                    return
                if not block:
                    return
                buffer += block
                *lines, buffer = buffer.replace(b"\r", b"").split(b"\n")
                for line in (line.decode("latin-1") for line in lines if line):
                    if line.startswith("SET NAME "):
                        send('CLIENTINFO 1 1 %s -1 -1' % line[9:])
                    elif line == "PING":
                        send("PONG")
                    elif line == "DISCONNECT":
                        return
                    elif not line.startswith(("SET TYPE ", "SET DIRECTADDR ", "GET CLIENTINFO ", "PONG")):
                        send("ERROR 002 Unknown command! : " + line)

    def stop(self):
        self.listener.close()
        self.thread.join(DEADLINE)


def case_a_server_without_features(display):
    server = OriginalServer()
    player = invite.window_support.Client(invite.CLIENT, display, server.port, user="Cleo")
    try:
        check(wait_until(lambda: NOT_AVAILABLE in conversation(player)),
              "Cleo's conversation: %r" % conversation(player))
        field = player.main_control(INPUT, pyatspi.ROLE_TEXT)
        check(field is not None and not field.getState().contains(pyatspi.STATE_ENABLED), "Cleo's chat input takes text")
        quit_button = wait_until(lambda: player.control("Quit", pyatspi.ROLE_PUSH_BUTTON, player.window(MAIN_WINDOW)))
        player.click(quit_button, MAIN_WINDOW)
        player.ended_cleanly(DEADLINE)
    finally:
        player.stop()
        player.remove_folder()
        server.stop()


CASES = [
    ("Anna and Bob chat: to all, privately, naming Bob, and HTML with control characters shown as typed",
     case_two_clients_chat),
    ("Bob is in a game while it runs; inviting him asks first; available after", case_presence_while_a_game_runs),
    ("Bob is away after his silence and back on his input", case_away_after_silence_back_on_input,
     (("Anna", ()), ("Bob", (), {"QUORVIL_AWAY_AFTER_MS": "1500"}))),
    ("a server without features: chat is not available there", None),
]


def main():
    def run(display, entry):
        title, case, *players = entry
        if case is None:
            case_a_server_without_features(display)
        else:
            invite.run_case(display, case, *players)

    return invite.window_support.run_cases(CASES, run, timed=True)


if __name__ == "__main__":
    sys.exit(main())

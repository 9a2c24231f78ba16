#!/usr/bin/python3
"""Two real QuorvilClient programs invite each other through a real
QuorvilServer, in real X windows, driven as their two users would.

    invite_window_test.py QUORVIL_SERVER QUORVIL_CLIENT FOUR_IN_A_ROW_MODULE

Anna and Bob each run a client in a folder of their own, with Four in a Row
beside it and settings of their own. Anna invites Bob; Bob's question box,
Anna's "Client-to-Client connection" dialog and both boards are found and
read through the accessibility bus, and answered with xdotool's clicks:
games played to the end and again on the same connection, another game
refused, and the question that closing a board mid-game asks.

The clients connect to each other at the address they announce, the host's
first network address. So that this is 127.0.0.1, the test runs itself in a
network namespace of its own that holds only loopback, unless it is in one
already; where no namespace can be made it is skipped (exit code 77).

Beside the invitation, the players list's neighbours: the information box
that follows the selected player, and "Ping player", which tries the
player's direct address without its user seeing anything.

Every case starts a lobby server and two (or three) clients of its own and
stops them by process id. Prints "N passed, N failed" and exits 0 only when
every case passed.

With QUORVIL_SCREENSHOT_DIR set, the ping case also saves Anna's main window
after the ping as ping-information.png there, and the game case Anna's board
after her win, with "Play again", as board-play-again.png (docs/screenshots
holds the ones the README shows), with QuorvilGrabScreen from the client's
build (or QUORVIL_GRAB_SCREEN). QUORVIL_WINDOW_CASES runs only the cases
whose titles hold that text.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_namespace import isolate_network  # noqa: E402

isolate_network("QUORVIL_INVITE_TEST_NAMESPACE")

import re  # noqa: E402
import signal  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

import window_support  # noqa: E402  (puts the process into a session bus of its own)
from window_support import DEADLINE, check, collect_output, is_showing, stays, text_of, wait_until  # noqa: E402

import pyatspi  # noqa: E402

SERVER = os.path.abspath(sys.argv[1])
CLIENT = os.path.abspath(sys.argv[2])
MODULE = os.path.abspath(sys.argv[3])

GAME = "Four in a Row"
MAIN_WINDOW = window_support.MAIN_WINDOW
QUESTION_BOX = "Invitation arrived"
WITHDRAWN_BOX = "Invitation withdrawn"
QUIT_BOX = "Quit Quorvil Client"
STATUS_DIALOG = "Client-to-Client connection"
YOUR_TURN = "Your turn: click a column or press 1 to 7."
PLAY_AGAIN = "Play again"
RESIGN_QUESTION = "Resign the game"
CLOSE = " Close the window to leave."
INFORMATION_BOX = "Information about the player"
PING_BUTTON = "Ping player"
# "reachable: connected in 0.1 ms, greeted after 0.3 ms (at 18:04:05)"
REACHABLE = re.compile(r"reachable: connected in (\d+\.\d) ms, greeted after (\d+\.\d) ms \(at \d\d:\d\d:\d\d\)")
# How long a client may take to end: a couple of seconds in the normal
# build, longer where the sanitizers slow everything down.
END_LIMIT = 2.0 * DEADLINE / 20


def board_title(own, peer):
    return "Four in a Row: %s vs %s" % (own, peer)


class LobbyServer(window_support.ServerProgram):
    """A real QuorvilServer on a free port of 127.0.0.1."""

    def __init__(self):
        super().__init__(SERVER)


class Player(window_support.Client):
    """One user's client: Four in a Row in its folder, the lobby's address in its settings."""

    def __init__(self, display, server, name, arguments=(), environment=None):
        super().__init__(CLIENT, display, server.port, user=name, modules=[(MODULE, "FourInARow.so")],
                         folder=tempfile.mkdtemp(prefix="quorvil-invite-%s-" % name.lower()), arguments=arguments,
                         environment=environment)

    def list_item(self, list_name, wanted):
        """The item of the list whose text the predicate accepts."""
        box = self.main_control(list_name, pyatspi.ROLE_LIST)
        if box is None:
            return None
        try:
            return next((item for item in box if item is not None and wanted(item.name)), None)
        except Exception:  # the list changed while it was read
            return None

    def lobby_view(self):
        """What the players list holds, or why there is none, for a failure's message."""
        if self.application() is None:
            return "the client (pid %d) is not on the accessibility bus" % self.process.pid
        box = self.main_control("Available players", pyatspi.ROLE_LIST)
        if box is None:
            return "no players list; the windows: %s" % list(self.windows().keys())
        return "the players list holds %s" % [item.name for item in box if item is not None]

    def player_entry(self, name):
        """The other player's entry once it has a direct address, and its text
        "Name <a.b.c.d:port>" as read when it was found. The lobby may send a
        player's line again (another client's request for the whole list
        answered after the player's own announcement), and the client then
        renews the entry: the item found before reads back empty from then on."""
        box = self.main_control("Available players", pyatspi.ROLE_LIST)
        if box is None:
            return None
        try:
            for item in box:
                text = item.name if item is not None else ""
                address = text.split(" \u2014 ")[0]  # what the player is doing may follow it
                if text.startswith(name + " <") and not address.endswith("<255.255.255.255:65535>"):
                    return item, text
        except Exception:  # the list changed while it was read
            return None
        return None

    def select_player(self, name):
        """Selects the other player's entry with a click, as found anew while
        the lobby renews it; the entry's text."""
        for _ in range(5):  # each renewal is one more line from the lobby
            found = wait_until(lambda: self.player_entry(name))
            check(found, "%s does not see %s in the lobby: %s" % (self.name, name, self.lobby_view()))
            item, text = found
            extents = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if renewed(item):  # the extents may be the gone item's
                continue
            x, y, width, height = extents
            self.click_at(x + width // 2, y + height // 2, MAIN_WINDOW)
            check(wait_until(lambda: is_selected(item) or renewed(item)),
                  "%s: %r is not selected after a click" % (self.name, text))
            if is_selected(item):
                return text
        raise AssertionError("%s: %s's entry renewed at every click: %s" % (self.name, name, self.lobby_view()))

    def listed(self, name):
        """Whether the players list holds the player, with an address or not yet."""
        return self.list_item("Available players", lambda text: text.startswith(name + " <")) is not None

    def information(self):
        """What the information box says, or None while it cannot be read."""
        box = self.main_control(INFORMATION_BOX, pyatspi.ROLE_TEXT)
        try:
            return text_of(box) if box is not None else None
        except Exception:  # the window changed while it was read
            return None

    def select(self, item):
        self.click(item, MAIN_WINDOW)
        check(wait_until(lambda: is_selected(item)), "%s: %r is not selected after a click" % (self.name, item.name))

    def press(self, button, window_title):
        control = wait_until(lambda: (window := self.window(window_title)) and
                             self.control(button, pyatspi.ROLE_PUSH_BUTTON, window))
        check(control, "%s: no button %r in %r" % (self.name, button, window_title))
        self.click(control, window_title)

    def showing(self, title):
        window = self.window(title)
        return window is not None and is_showing(window)

    def gone(self, title):
        return not self.showing(title)

    def board(self, peer):
        return self.window(board_title(self.name, peer))

    def board_labels(self, peer):
        """The board's two lines, as a screen reader reads them: the players, and the status."""
        board = self.board(peer)
        if board is None:
            return None
        try:
            labels = [child.name for child in board if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
        except Exception:
            return None
        if len(labels) != 2:
            return None
        # The coloured disc ahead of a line ("\u25cf ") says whose colour it is; the words are what counts.
        return [" ".join(label.replace("\u25cf", " ").split()) for label in labels]

    def board_status(self, peer):
        labels = self.board_labels(peer)
        return labels[1] if labels else None

    def play(self, peer, column):
        """Clicks the board's column (1 to 7), once it is this player's turn."""
        check(wait_until(lambda: self.board_status(peer) == YOUR_TURN),
              "%s: not this player's turn: %r" % (self.name, self.board_status(peer)))
        board = self.board(peer)
        canvas = next((child for child in board if child is not None and child.getRole() == pyatspi.ROLE_FILLER), None)
        check(canvas is not None, "%s: no board to click on" % self.name)
        x, y, width, height = canvas.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # The board's own geometry: seven columns of square cells, centred, under one row of room.
        cell = min(width / 7.4, height / 7.5)
        left = x + (width - 7 * cell) / 2
        self.click_at(int(left + (column - 0.5) * cell), y + height // 2, board_title(self.name, peer))
        # The move is made once the turn has passed (or the game is over).
        check(wait_until(lambda: self.board_status(peer) != YOUR_TURN),
              "%s: the click on column %d made no move" % (self.name, column))

    def status_field(self, name="Status"):
        """What a field of the status dialog says (its description, as a screen reader gets it)."""
        window = self.window(STATUS_DIALOG)
        field = self.control(name, pyatspi.ROLE_LABEL, window) if window else None
        return field.description if field else None

    def quit(self):
        """Presses Quit in the main window, as a user ends the client."""
        self.press("Quit", MAIN_WINDOW)


def is_selected(item):
    try:
        return item.getState().contains(pyatspi.STATE_SELECTED)
    except Exception:  # gone from the bus while it was asked
        return False


def renewed(item):
    """Whether the players list entry has been replaced since it was found."""
    try:
        return item.name == ""
    except Exception:
        return True


def direct_address(entry):
    """The address in a players list entry's text, "Name <a.b.c.d:port>"."""
    return entry[entry.rindex("<") + 1:-1]


def information(name, address, last_ping="none yet"):
    return "Name: %s\nDirect address: %s\nLast ping: %s" % (name, address, last_ping)


def open_connections_at(port):
    """The states of the TCP connections at this local port that its side has
    not closed yet (established, half open, or closed by the other side
    alone), from the namespace's own table; its listening socket aside."""
    states = []
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] in ("01", "03", "08"):
                states.append(fields[3])
    return states


def quit_all(*players):
    """Each presses Quit, and each client ends cleanly."""
    for player in players:
        player.quit()
    for player in players:
        player.ended_cleanly(2.5 * END_LIMIT)


def in_lobby(player, peer):
    """Both see each other with an address, the way to an invitation."""
    found = wait_until(lambda: player.player_entry(peer))
    check(found, "%s does not see %s in the lobby: %s" % (player.name, peer, player.lobby_view()))
    check("<127." in found[1], "%s's direct address is not on loopback: %r" % (peer, found[1]))


IN_A_GAME_BOX = "Player in a game"


def invite(anna, bob, playing=False):
    """Anna selects Bob and the game and presses Invite!; Bob's box asks.
    playing: Bob is in a game already, and Anna is asked first and invites him anyway."""
    in_lobby(anna, bob.name)
    in_lobby(bob, anna.name)
    bob_entry = anna.select_player(bob.name)
    game = wait_until(lambda: anna.list_item("Available games", lambda text: text == GAME))
    check(game, "%s: no %s in the games list" % (anna.name, GAME))
    anna.select(game)
    invite_button = anna.main_control("Invite!", pyatspi.ROLE_PUSH_BUTTON)
    check(invite_button is not None, "no Invite! button")
    anna.click(invite_button, MAIN_WINDOW)
    if playing:
        anna.press("Yes", IN_A_GAME_BOX)
    check(wait_until(lambda: anna.showing(STATUS_DIALOG)), "Anna has no %r dialog" % STATUS_DIALOG)
    check(wait_until(lambda: bob.showing(QUESTION_BOX)), "Bob has no %r box" % QUESTION_BOX)
    check(wait_until(lambda: anna.status_field() == "Sending invitation..."),
          "Anna's status while Bob is asked: %r" % anna.status_field())
    # The status dialog names the player as the list does, without what he is doing.
    check(anna.status_field("Inviting") == bob_entry.split(" \u2014 ")[0],
          "Anna is inviting %r" % anna.status_field("Inviting"))
    check(anna.status_field("Game").startswith(GAME + " v"), "Anna's game: %r" % anna.status_field("Game"))
    box = bob.window(QUESTION_BOX)
    question = [child.name for child in box if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
    wanted = "%s is inviting you for %s!\nDo you accept it?" % (anna.name, GAME)
    check(question == [wanted], "Bob's box says %r" % question)


def start_game(anna, bob):
    """Bob accepts; both boards open, each telling its player's colour, and Anna moves first."""
    bob.press("Yes", QUESTION_BOX)
    check(wait_until(lambda: bob.gone(QUESTION_BOX)), "Bob's box stays after Yes")
    check(wait_until(lambda: anna.board_labels("Bob") and bob.board_labels("Anna")),
          "the boards: Anna %s, Bob %s" % (anna.windows().keys(), bob.windows().keys()))
    check(wait_until(lambda: anna.gone(STATUS_DIALOG)), "Anna's status dialog stays while the game runs")
    # The inviter's discs are red on both boards.
    check(wait_until(lambda: anna.board_labels("Bob")[0] == "Anna (you, red) vs Bob (yellow)"),
          "Anna's board: %r" % anna.board_labels("Bob"))
    check(wait_until(lambda: bob.board_labels("Anna")[0] == "Bob (you, yellow) vs Anna (red)"),
          "Bob's board: %r" % bob.board_labels("Anna"))
    check(wait_until(lambda: anna.board_status("Bob") == YOUR_TURN), "Anna's status: %r" % anna.board_status("Bob"))
    check(wait_until(lambda: bob.board_status("Anna") == "Anna's turn: waiting for the move..."),
          "Bob's status: %r" % bob.board_status("Anna"))


def four_in_column_one(winner, loser):
    """The winner drops four discs into column 1, the loser three into column 2, the winner first."""
    for _ in range(3):
        winner.play(loser.name, 1)
        loser.play(winner.name, 2)
    winner.play(loser.name, 1)


def play_again_button(player, peer):
    board = player.board(peer)
    return player.control(PLAY_AGAIN, pyatspi.ROLE_PUSH_BUTTON, board) if board else None


def case_accepted_game_played_to_a_win(anna, bob):
    invite(anna, bob)
    start_game(anna, bob)
    four_in_column_one(anna, bob)
    check(wait_until(lambda: anna.board_status("Bob") == "Four in a row: you won! Play again, or close the window to leave."),
          "Anna's result: %r" % anna.board_status("Bob"))
    check(wait_until(lambda: bob.board_status("Anna") ==
                     "Anna has four in a row: you lost. Play again, or close the window to leave."),
          "Bob's result: %r" % bob.board_status("Anna"))
    anna.screenshot(board_title("Anna", "Bob"), "board-play-again")

    # Both press "Play again": a second game on the same connection, Bob's move first.
    anna.press(PLAY_AGAIN, board_title("Anna", "Bob"))
    check(wait_until(lambda: bob.board_status("Anna") == "Anna has four in a row: you lost. Anna wants to play again."),
          "Bob's board after Anna asked: %r" % bob.board_status("Anna"))
    check(anna.board_status("Bob") == "Four in a row: you won! Waiting for Bob to play again...",
          "Anna's board after she asked: %r" % anna.board_status("Bob"))
    bob.press(PLAY_AGAIN, board_title("Bob", "Anna"))
    check(wait_until(lambda: bob.board_status("Anna") == YOUR_TURN), "Bob's second game: %r" % bob.board_status("Anna"))
    check(wait_until(lambda: anna.board_status("Bob") == "Bob's turn: waiting for the move..."),
          "Anna's second game: %r" % anna.board_status("Bob"))
    check(wait_until(lambda: anna.board_labels("Bob")[0] == "Game 2: Anna (you, red) vs Bob (yellow)"),
          "Anna's second board: %r" % anna.board_labels("Bob"))
    for player, peer in ((anna, "Bob"), (bob, "Anna")):
        check(play_again_button(player, peer) is None or not is_showing(play_again_button(player, peer)),
              "%s's board offers another game during one" % player.name)
    four_in_column_one(bob, anna)
    check(wait_until(lambda: bob.board_status("Anna") == "Four in a row: you won! Play again, or close the window to leave."),
          "Bob's second result: %r" % bob.board_status("Anna"))

    # Anna asks again; Bob closes instead, and Anna is told.
    anna.press(PLAY_AGAIN, board_title("Anna", "Bob"))
    bob.close_window(board_title("Bob", "Anna"))
    check(wait_until(lambda: bob.gone(board_title("Bob", "Anna"))), "Bob's board stays")
    check(wait_until(lambda: anna.board_status("Bob") == "Bob has four in a row: you lost. Bob left: no other game." + CLOSE),
          "Anna's board after Bob left: %r" % anna.board_status("Bob"))
    anna.close_window(board_title("Anna", "Bob"))
    check(wait_until(lambda: anna.gone(board_title("Anna", "Bob"))), "Anna's board stays")
    # Back in the lobby: the main windows are there, and each sees the other again.
    for player, peer in ((anna, "Bob"), (bob, "Anna")):
        check(player.showing(MAIN_WINDOW), "%s's main window is gone" % player.name)
        in_lobby(player, peer)
        check(player.process.poll() is None, "%s's client has ended" % player.name)
    quit_all(anna, bob)


def case_resign_question(anna, bob):
    invite(anna, bob)
    start_game(anna, bob)
    anna.play("Bob", 4)
    # Closing the board mid-game asks first; No keeps the game.
    anna.close_window(board_title("Anna", "Bob"))
    check(wait_until(lambda: anna.showing(RESIGN_QUESTION)), "no question: %s" % list(anna.windows().keys()))
    question = [child.name for child in anna.window(RESIGN_QUESTION)
                if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
    check("Resign the game against Bob?" in question, "the question says %r" % question)
    anna.press("No", RESIGN_QUESTION)
    check(wait_until(lambda: anna.gone(RESIGN_QUESTION)), "the question stays after No")
    check(anna.showing(board_title("Anna", "Bob")), "Anna's board closed after No")
    bob.play("Anna", 4)
    check(wait_until(lambda: anna.board_status("Bob") == YOUR_TURN), "Anna's game after No: %r" % anna.board_status("Bob"))
    # Yes resigns, and the board closes at once.
    anna.close_window(board_title("Anna", "Bob"))
    check(wait_until(lambda: anna.showing(RESIGN_QUESTION)), "no question the second time")
    anna.press("Yes", RESIGN_QUESTION)
    check(wait_until(lambda: anna.gone(board_title("Anna", "Bob"))), "Anna's board stays after Yes")
    check(wait_until(lambda: bob.board_status("Anna") == "Anna resigned: you won." + CLOSE),
          "Bob's board: %r" % bob.board_status("Anna"))
    check(play_again_button(bob, "Anna") is None or not is_showing(play_again_button(bob, "Anna")),
          "Bob is offered another game against a player who resigned")
    bob.close_window(board_title("Bob", "Anna"))
    check(wait_until(lambda: bob.gone(board_title("Bob", "Anna"))), "Bob's board stays")
    quit_all(anna, bob)


def case_declined(anna, bob):
    invite(anna, bob)
    bob.press("No", QUESTION_BOX)
    check(wait_until(lambda: bob.gone(QUESTION_BOX)), "Bob's box stays after No")
    wanted = "Bob did not accept your invitation!\nClient disconnected."
    check(wait_until(lambda: anna.status_field() == wanted), "Anna's status: %r" % anna.status_field())
    dialog = anna.window(STATUS_DIALOG)
    check(anna.control("Close", pyatspi.ROLE_PUSH_BUTTON, dialog) is not None, "the status dialog has no Close button")
    check(anna.control("Cancel", pyatspi.ROLE_PUSH_BUTTON, dialog) is None, "the status dialog still offers Cancel")
    anna.press("Close", STATUS_DIALOG)
    check(wait_until(lambda: anna.gone(STATUS_DIALOG)), "the status dialog stays after Close")
    for player in (anna, bob):
        check(player.showing(MAIN_WINDOW) and player.process.poll() is None, "%s's client is gone" % player.name)
    quit_all(anna, bob)


def withdrawal_told(bob, inviter):
    """Bob's question has gone, and a box of its own says why."""
    check(wait_until(lambda: bob.gone(QUESTION_BOX)), "Bob's question stays after %s withdrew" % inviter)
    check(wait_until(lambda: bob.showing(WITHDRAWN_BOX)), "Bob is not told: %s" % list(bob.windows().keys()))
    notice = [child.name for child in bob.window(WITHDRAWN_BOX)
              if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
    check(notice == ["%s withdrew the invitation." % inviter], "Bob's notice says %r" % notice)


def case_cancelled_while_asked(anna, bob):
    invite(anna, bob)
    anna.press("Cancel", STATUS_DIALOG)
    check(wait_until(lambda: anna.gone(STATUS_DIALOG)), "the status dialog stays after Cancel")
    withdrawal_told(bob, "Anna")
    bob.press("OK", WITHDRAWN_BOX)
    check(wait_until(lambda: bob.gone(WITHDRAWN_BOX)), "Bob's notice stays after OK")
    # Nothing else shows up on either side (no error box, no board).
    for player in (anna, bob):
        check(list(player.windows().keys()) == [player.main_window()], "%s's windows: %s" % (player.name, player.windows().keys()))
    quit_all(anna, bob)


def case_inviter_ends_while_asked(anna, bob):
    invite(anna, bob)
    # Anna closes her main window while her dialog and Bob's question wait.
    anna.close_window(MAIN_WINDOW)
    anna.ended_cleanly(END_LIMIT)
    withdrawal_told(bob, "Anna")
    # The notice open does not hold Bob's end either.
    bob.process.send_signal(signal.SIGTERM)
    bob.ended_cleanly(END_LIMIT)


def case_invited_ends_while_asked(anna, bob):
    invite(anna, bob)
    # Bob's client ends (SIGTERM, as a logout does) with the question open.
    bob.process.send_signal(signal.SIGTERM)
    bob.ended_cleanly(END_LIMIT)
    check(wait_until(lambda: anna.status_field() and anna.status_field().endswith("\nClient disconnected.")),
          "Anna's status: %r" % anna.status_field())
    check(wait_until(lambda: anna.control("Close", pyatspi.ROLE_PUSH_BUTTON, anna.window(STATUS_DIALOG))),
          "the status dialog's button does not read Close")
    anna.process.send_signal(signal.SIGTERM)
    anna.ended_cleanly(END_LIMIT)


def case_information_follows_selection(anna, bob, carl):
    for player, peers in ((anna, ("Bob", "Carl")), (bob, ("Anna", "Carl")), (carl, ("Anna", "Bob"))):
        for peer in peers:
            in_lobby(player, peer)
    check(anna.information() == "Information about the selected player...",
          "Anna's box before a selection: %r" % anna.information())
    shown = {}
    for name in ("Bob", "Carl", "Bob"):
        shown[name] = information(name, direct_address(anna.select_player(name)))
        check(wait_until(lambda: anna.information() == shown[name]),
              "Anna's box with %s selected: %r" % (name, anna.information()))
    # Another player leaving changes nothing in it.
    carl.process.send_signal(signal.SIGTERM)
    carl.ended_cleanly(END_LIMIT)
    check(wait_until(lambda: not anna.listed("Carl")), "Carl stays in Anna's list: %s" % anna.lobby_view())
    check(anna.information() == shown["Bob"], "Anna's box after Carl left: %r" % anna.information())
    # The selected one leaving empties it.
    bob.close_window(MAIN_WINDOW)
    bob.ended_cleanly(END_LIMIT)
    check(wait_until(lambda: not anna.listed("Bob")), "Bob stays in Anna's list: %s" % anna.lobby_view())
    check(wait_until(lambda: anna.information() == ""), "Anna's box after Bob left: %r" % anna.information())
    quit_all(anna)


def case_ping_player(anna, bob):
    in_lobby(anna, "Bob")
    in_lobby(bob, "Anna")
    anna.press(PING_BUTTON, MAIN_WINDOW)
    check(wait_until(lambda: anna.information() == "Please select a player to ping!"),
          "Anna's box after a ping of nobody: %r" % anna.information())
    address = direct_address(anna.select_player("Bob"))
    port = int(address.rsplit(":", 1)[1])
    check(wait_until(lambda: anna.information() == information("Bob", address)),
          "Anna's box with Bob selected: %r" % anna.information())
    anna.press(PING_BUTTON, MAIN_WINDOW)
    prefix = information("Bob", address, "")
    check(wait_until(lambda: (anna.information() or "").startswith(prefix) and
                     REACHABLE.fullmatch(anna.information()[len(prefix):])),
          "Anna's box after the ping: %r" % anna.information())
    # Bob's client has closed the ping's connection, and nothing showed there:
    # only its main window, as on Anna's side.
    check(wait_until(lambda: not open_connections_at(port)),
          "Bob's client keeps the ping's connection: %s" % open_connections_at(port))
    check(stays(lambda: list(bob.windows().keys()) == [bob.main_window()], 0.3), "Bob's windows: %s" % bob.windows().keys())
    check(list(anna.windows().keys()) == [anna.main_window()], "Anna's windows: %s" % anna.windows().keys())
    check(bob.information() == "Information about the selected player...", "Bob's box: %r" % bob.information())
    anna.screenshot(MAIN_WINDOW, "ping-information")

    # A client that does not answer: Bob's, stopped. The system takes the
    # connection on his behalf; the greeting waits until he goes on. Meanwhile
    # the box keeps the last result and says that it pings. Nothing here asks
    # Bob's client anything while it stands still.
    first = anna.information()
    bob.process.send_signal(signal.SIGSTOP)
    try:
        anna.press(PING_BUTTON, MAIN_WINDOW)
        check(wait_until(lambda: anna.information() == first + "\nPinging Bob..."),
              "Anna's box while Bob does not answer: %r" % anna.information())
        seen = time.monotonic()
        check(open_connections_at(port) == ["01"], "the ping's connection to Bob: %s" % open_connections_at(port))
        check(stays(lambda: anna.information() == first + "\nPinging Bob...", 0.3),
              "Anna's box while Bob still does not answer: %r" % anna.information())
        waited_ms = int((time.monotonic() - seen) * 1000)
    finally:
        bob.process.send_signal(signal.SIGCONT)
    check(wait_until(lambda: (anna.information() or "").startswith(prefix) and anna.information() != first and
                     REACHABLE.fullmatch(anna.information()[len(prefix):])),
          "Anna's box after Bob went on: %r" % anna.information())
    greeted_ms = float(REACHABLE.fullmatch(anna.information()[len(prefix):]).group(2))
    check(greeted_ms >= waited_ms, "the greeting came after %d ms, while Bob stood still for %d ms" %
          (greeted_ms, waited_ms))
    check(wait_until(lambda: not open_connections_at(port)),
          "Bob's client keeps the second ping's connection: %s" % open_connections_at(port))
    check(stays(lambda: list(bob.windows().keys()) == [bob.main_window()], 0.3), "Bob's windows: %s" % bob.windows().keys())
    anna.quit()
    bob.close_window(MAIN_WINDOW)
    for player in (anna, bob):
        player.ended_cleanly(2.5 * END_LIMIT)


def quit_question(player):
    """The question the player's client asks before it quits, as its labels read."""
    check(wait_until(lambda: player.showing(QUIT_BOX)), "%s is not asked before quitting" % player.name)
    box = player.window(QUIT_BOX)
    return [child.name for child in box if child is not None and child.getRole() == pyatspi.ROLE_LABEL]


def left_nothing_running(player):
    """The client's end found no game left running (it names those it left)."""
    player.stop()  # the process has ended: its output is complete
    left = [line for line in player.output if line.startswith(("Left running", "Ending with"))]
    check(left == [], "what %s's client says it left: %s" % (player.name, player.output))


def case_inviter_ends_mid_game(anna, bob):
    invite(anna, bob)
    start_game(anna, bob)
    anna.play("Bob", 4)
    bob.play("Anna", 4)
    check(wait_until(lambda: anna.board_status("Bob") == YOUR_TURN), "Anna's status: %r" % anna.board_status("Bob"))
    # Quit while the game runs asks first; No keeps the client and the game.
    anna.quit()
    asked = "A game with Bob is running.\nQuit anyway?"
    check(quit_question(anna) == [asked], "Anna is asked %r" % quit_question(anna))
    anna.screenshot(QUIT_BOX, "quit-question")
    anna.press("No", QUIT_BOX)
    check(wait_until(lambda: anna.gone(QUIT_BOX)), "Anna's question stays after No")
    check(anna.process.poll() is None and anna.showing(MAIN_WINDOW), "Anna's client ended after No")
    anna.play("Bob", 3)
    check(wait_until(lambda: bob.board_status("Anna") == YOUR_TURN),
          "the game after Anna's No, Bob's status: %r" % bob.board_status("Anna"))
    # Closing her main window, her board still open, asks as well; Yes ends her client.
    anna.close_window(MAIN_WINDOW)
    check(quit_question(anna) == [asked], "Anna is asked %r" % quit_question(anna))
    anna.press("Yes", QUIT_BOX)
    anna.ended_cleanly(END_LIMIT)
    # Her end shut the game's connection under it: the game ended with it, her
    # board went, and nothing was left running.
    left_nothing_running(anna)
    # The shut connection is all Bob's side sees; his board stays for him.
    ended = "The connection to Anna ended." + CLOSE
    check(wait_until(lambda: bob.board_status("Anna") == ended),
          "Bob's board after Anna's end: %r" % bob.board_status("Anna"))
    check(stays(lambda: bob.showing(board_title("Bob", "Anna")), 0.3), "Bob's board has gone by itself")
    # Bob's client ends (SIGTERM, as a logout does) with the board still open:
    # a signal never asks, and his game, over already, ends with it too.
    bob.process.send_signal(signal.SIGTERM)
    bob.ended_cleanly(END_LIMIT)
    left_nothing_running(bob)


CASES = [
    ("Bob accepts; Anna wins, both play again and Bob wins; Anna asks again, Bob closes, and Anna is told",
     case_accepted_game_played_to_a_win),
    ("Closing the board mid-game asks first: No plays on, Yes resigns", case_resign_question),
    ("Bob declines: Anna's dialog says so and closes", case_declined),
    ("Anna cancels while Bob is asked: Bob's question goes, and he is told", case_cancelled_while_asked),
    ("Anna's client ends while Bob is asked: both end at once", case_inviter_ends_while_asked),
    ("Bob's client ends while he is asked: both end at once", case_invited_ends_while_asked),
    ("Anna quits mid-game: asked, No keeps the game, Yes ends her client; Bob's board says so, and SIGTERM "
     "ends his client with the board open, unasked",
     case_inviter_ends_mid_game),
    ("The information box follows Anna's selection and empties when Bob leaves",
     case_information_follows_selection, (("Anna", ()), ("Bob", ()), ("Carl", ()))),
    # Anna's window large enough for the ping's line in the box, for the picture.
    ("Ping player: nobody selected, then Bob, reachable; Bob sees nothing", case_ping_player,
     (("Anna", ("-geometry", "1100x760+0+0")), ("Bob", ()))),
]

TWO_PLAYERS = (("Anna", ()), ("Bob", ()))


def run_case(display, case, players_wanted=TWO_PLAYERS):
    server = LobbyServer()
    players = []
    try:
        for name, arguments, *environment in players_wanted:  # an environment of the player's own, maybe
            players.append(Player(display, server, name, arguments, *environment))
        case(*players)
    except Exception:
        for player in players:
            player.stop()
        for player in players:
            print("\n".join("  %s: %s" % (player.name, line) for line in player.output[-30:]))
        print("\n".join("  server: " + line for line in server.output[-20:]))
        raise
    finally:
        for player in players:
            player.stop()
            player.remove_folder()
        code = server.stop()
    check(code == 0, "the server ended with exit code %s: %s" % (code, server.output[-10:]))


def main():
    def run(display, entry):
        title, case, *players = entry
        run_case(display, case, *players)

    return window_support.run_cases(CASES, run, timed=True)

if __name__ == "__main__":
    sys.exit(main())

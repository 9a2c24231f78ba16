#!/usr/bin/python3
"""The real QuorvilClient in a real X window, driven as a user would.

Xvfb gives the window a screen, xdotool moves the pointer, clicks and types,
and the accessibility bus (at-spi, as a screen reader uses it) finds the
controls and reads their texts. A scripted lobby server on 127.0.0.1 takes
the client's lines.

    window_test.py QUORVIL_CLIENT [FIXTURE_MODULES]

FIXTURE_MODULES is the folder of the test game modules; the games cases
copy some of them into the client's folder. With QUORVIL_SCREENSHOT_DIR set
(an absolute path), the cases of the texts save the main window with a ping
result, the About box and the help window there (docs/screenshots holds
the ones the README shows); QUORVIL_WINDOW_CASES runs only the cases whose
titles hold that text.

It runs itself inside a session bus of its own (dbus-run-session, through
window_support), starts Xvfb on a free display, and stops everything it
started by process id.
Prints "N passed, N failed" and exits 0 only when every case passed.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import window_support  # puts the process into a session bus of its own
from window_support import DEADLINE, check, is_enabled, is_showing, stays, text_of, wait_until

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
    # The end says what it left running.
    check(wait_until(lambda: client.output[-2:] == ["Shutting down PMThread...",
                                                    "Ending with 1 game module thread(s) still running"], 5),
          "shutdown lines: %s" % client.output)



def open_menu_item(client, item):
    """Chooses the item of the Help menu as a user does, with two clicks."""
    menu = wait_until(lambda: client.control("Help", pyatspi.ROLE_MENU_ITEM))
    check(menu is not None, "no Help menu on the accessibility bus")
    client.click(menu, "Quorvil Client")
    entry = wait_until(lambda: (lambda found: found if found and window_support.is_showing(found) else None)(
        client.control(item, pyatspi.ROLE_MENU_ITEM)))
    check(entry is not None, "no showing menu item %r" % item)
    client.click(entry)


def text_from_caret(control):
    text = control.queryText()
    return text.getText(text.caretOffset, text.characterCount)


def case_help_items_open_the_guide_at_their_sections(client):
    check(registered(client.server), "no registration: %s" % client.server.sent())
    for item, heading in (("Help index", "Quorvil Client user guide"), ("General help", "Playing a game"),
                          ("Using help", "Using this help")):
        open_menu_item(client, item)
        window = wait_until(lambda: client.window(window_support.HELP_TITLE))
        check(window is not None, "no help window after %r: %s" % (item, list(client.windows())))
        check(window.getRole() == pyatspi.ROLE_FRAME, "the help window is a %s" % window.getRoleName())
        guide = wait_until(lambda: client.control("User guide", pyatspi.ROLE_LABEL, window))  # read-only text
        check(guide is not None, "no guide text in the help window")
        check(wait_until(lambda: text_from_caret(guide).startswith(heading + "\n")),
              "%r opened the guide at %r" % (item, text_from_caret(guide)[:60]))
        whole = text_of(guide)
        check("Could not connect to server!" in whole and "Settings.cli" in whole, "the guide reads: %r" % whole[:200])
        check(len(client.windows()) == 2, "windows: %s" % list(client.windows()))  # one help window, reused
        if item == "General help":
            client.screenshot(window_support.HELP_TITLE, "help-window")
    client.close_window(window_support.HELP_TITLE)
    check(wait_until(lambda: not client.x_windows(window_support.HELP_TITLE)), "the help window stays open")
    quit_and_check(client, client.server)


def case_about_box_tells_this_programs_facts(client):
    check(registered(client.server), "no registration: %s" % client.server.sent())
    open_menu_item(client, "Product information...")
    about = wait_until(lambda: client.window("About Quorvil Client"))
    check(about is not None, "no About box: %s" % list(client.windows()))
    labels = [node.name for node in pyatspi.findAllDescendants(about, lambda node: node.getRole() == pyatspi.ROLE_LABEL)]
    folder = os.path.normpath(os.path.join(os.path.dirname(CLIENT), "..", "share", "doc", "quorvil-client"))
    expected = ["Quorvil Client v1.0", "A general multiplayer network client for Linux, made with Qt 6.",
                "For more information, please read the user guide (Help index) and the README.md file in %s!" % folder]
    check(sorted(labels) == sorted(expected), "the About box says %s" % labels)
    for name in ("user-guide.md", "README.md"):
        check(os.path.isfile(os.path.join(folder, name)), "no %s in %s, which the About box names" % (name, folder))
    check(client.control("Made by the Quorvil team, 2026", pyatspi.ROLE_PUSH_BUTTON, about) is not None,
          "no credits button of this year")
    client.screenshot("About Quorvil Client", "about-box")
    client.click(client.control("OK", pyatspi.ROLE_PUSH_BUTTON, about), "About Quorvil Client")
    check(wait_until(lambda: client.window("About Quorvil Client") is None), "the About box stays open")
    quit_and_check(client, client.server)


def box_decorations(client, title):
    """What the X window of the box asks of a window manager: whether it
    offers to minimise or maximise, and whether its size is fixed."""
    ids = wait_until(lambda: client.x_windows(title))
    check(ids, "no box %r on the screen" % title)
    found = subprocess.run(["xprop", "-id", str(ids[0]), "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"], env=client.environment,
                           capture_output=True, text=True, timeout=DEADLINE).stdout
    hints = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+), (\S+)", found)
    check(hints, "no window manager hints: %s" % found)
    functions, decorations = int(hints.group(2).rstrip(","), 16), int(hints.group(3).rstrip(","), 16)
    minimum = re.search(r"minimum size: (\d+) by (\d+)", found)
    maximum = re.search(r"maximum size: (\d+) by (\d+)", found)
    return {"minimise": bool(functions & 0x08 or decorations & 0x20), "maximise": bool(functions & 0x10 or decorations & 0x40),
            "close": bool(functions & 0x20),
            "fixed size": bool(minimum and maximum and minimum.groups() == maximum.groups())}


def case_message_boxes_are_dialogs(client):
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    # A box of the main dialog: Invite! without a player.
    invite = wait_until(lambda: client.control("Invite!", pyatspi.ROLE_PUSH_BUTTON))
    check(invite is not None, "no Invite! button on the accessibility bus")
    client.click(invite, "Quorvil Client")
    # A box of its own beside the window: an invitation, from a scripted player.
    address = wait_until(lambda: [line for line in server.sent() if line.startswith("SET DIRECTADDR ")])
    check(address, "no direct address: %s" % server.sent())
    field = int(address[-1].split()[3])
    port = ((field & 0xFF) << 8) | ((field >> 8) & 0xFF)
    inviter = socket.create_connection(("127.0.0.1", port), DEADLINE)
    try:
        inviter.settimeout(DEADLINE)
        check(inviter.recv(64).startswith(b"DIRECT-CLIENT CONNECTION READY."), "no greeting")
        inviter.sendall(b'INVITE "Zed" "Alpha" 1 3\r\n')
        for title in ("Error", "Invitation arrived"):
            offered = box_decorations(client, title)
            wanted = {"minimise": False, "maximise": False, "close": True, "fixed size": True}
            check(offered == wanted, "the box %r offers %s" % (title, offered))
        for title, button in (("Invitation arrived", "No"), ("Error", "OK")):
            client.click(client.control(button, pyatspi.ROLE_PUSH_BUTTON, client.window(title)), title)
            check(wait_until(lambda: client.window(title) is None), "the box %r stays" % title)
    finally:
        inviter.close()
    quit_and_check(client, server)


def box_labels(client, title):
    """The texts of the box's labels, as a screen reader reads them."""
    box = client.window(title)
    return [child.name for child in box if child is not None and child.getRole() == pyatspi.ROLE_LABEL] if box else []


def case_a_module_file_replaced_since_the_start_is_refused(client):
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    address = wait_until(lambda: [line for line in server.sent() if line.startswith("SET DIRECTADDR ")])
    check(address, "no direct address: %s" % server.sent())
    field = int(address[-1].split()[3])
    port = ((field & 0xFF) << 8) | ((field >> 8) & 0xFF)
    # Another module put in the listed file's place while the client runs.
    module = os.path.join(client.folder, "alpha.so")
    os.remove(module)
    shutil.copyfile(os.path.join(FIXTURES, "FixtureGamma.so"), module)
    inviter = socket.create_connection(("127.0.0.1", port), DEADLINE)
    try:
        inviter.settimeout(DEADLINE)
        check(inviter.recv(64).startswith(b"DIRECT-CLIENT CONNECTION READY."), "no greeting")
        inviter.sendall(b'INVITE "Zed" "Alpha" 1 3\r\n')
        asked = wait_until(lambda: client.control("Yes", pyatspi.ROLE_PUSH_BUTTON, client.window("Invitation arrived")))
        check(asked, "no invitation box")
        client.click(asked, "Invitation arrived")
        changed = ["The game module file alpha.so has changed since the client listed it.\n"
                   "Restart the client to play with the new file."]
        check(wait_until(lambda: box_labels(client, "Game module changed") == changed),
              "the box says %r" % box_labels(client, "Game module changed"))
        client.screenshot("Game module changed", "game-module-changed")
        for title in ("Game module changed", "Error loading DLL"):
            ok = wait_until(lambda: client.control("OK", pyatspi.ROLE_PUSH_BUTTON, client.window(title)))
            check(ok, "no box %r" % title)
            client.click(ok, title)
            check(wait_until(lambda: client.window(title) is None), "the box %r stays" % title)
        heard = b""
        while b"DISCONNECT" not in heard:
            data = inviter.recv(256)
            check(data, "the connection ended before DISCONNECT: %r" % heard)
            heard += data
        check(heard.startswith(b"ACCEPTED\r\n"), "the inviter heard %r" % heard)
        check(not [name for name in os.listdir(client.folder) if name.startswith("FixtureGamma.start")],
              "the new file's game ran: %s" % os.listdir(client.folder))
    finally:
        inviter.close()
    quit_and_check(client, server)


def lies_within(control, outer):
    """Whether every character of the text box is drawn inside its frame."""
    text = control.queryText()
    x, _, width, _ = outer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for offset in range(text.characterCount):
        left, _, char_width, _ = text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
        if char_width > 0 and (left < x or left + char_width > x + width):
            return False
    return True


def case_text_boxes_wrap_and_list_entries_fit(client):
    server = client.server
    check(registered(server), "no registration: %s" % server.sent())
    description = wait_until(lambda: client.control("Description", pyatspi.ROLE_TEXT))
    check(description is not None, "no description box")
    folder = os.path.realpath(client.folder)
    check(wait_until(lambda: text_of(description).startswith("Could not find any GameDLLs!")), text_of(description))
    check(text_of(description).rstrip("\n").endswith("\n" + folder), "no folder named: %r" % text_of(description))
    # A player with a long name, at a direct address where nothing listens.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    name = "Maximilian Fairweather"
    confirm_name(server, "Bob")
    server.send('CLIENTINFO 7 1 "%s" 16777343 %d' % (name, ((port & 0xFF) << 8) | (port >> 8)))
    entry_text = "%s <127.0.0.1:%d>" % (name, port)
    players = wait_until(lambda: client.control("Available players", pyatspi.ROLE_LIST))
    check(players is not None and wait_until(lambda: players.childCount == 1), "the player is not listed")
    entry = players.getChildAtIndex(0)
    check(entry.name == entry_text, "listed as %r" % entry.name)
    client.click(entry, "Quorvil Client")
    client.click(client.control("Ping player", pyatspi.ROLE_PUSH_BUTTON), "Quorvil Client")
    information = client.control("Information about the player", pyatspi.ROLE_TEXT)
    check(wait_until(lambda: "not reachable" in text_of(information)), "no ping result: %r" % text_of(information))
    lines = text_of(information).split("\n")
    check(lines[:2] == ["Name: " + name, "Direct address: 127.0.0.1:%d" % port] and
          re.fullmatch(r"Last ping: not reachable: .* \(at \d\d:\d\d:\d\d\)", lines[2]), "the box reads %r" % lines)
    # Every line is read at the window's first size without scrolling sideways.
    for box in (description, information):
        check(lies_within(box, box), "the text of %r runs past its box" % box.name)
    client.screenshot("Quorvil Client", "main-window-texts")
    # The entry keeps to its list, and the pointer on it shows the whole of it.
    check(lies_within_list(entry, players), "the entry runs past the list")
    x, y, width, height = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    client.xdotool("mousemove", str(x + width // 2), str(y + height // 2))
    tips = lambda: [w for w in client.windows().values() if w.getRole() == pyatspi.ROLE_TOOL_TIP and is_showing(w)]
    check(wait_until(lambda: [tip for tip in tips() if tip.name == entry_text]),
          "no tooltip with the whole entry: %s" % [tip.name for tip in tips()])
    quit_and_check(client, server)


def lies_within_list(entry, players):
    x, _, width, _ = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    lx, _, lwidth, _ = players.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return lx <= x and x + width <= lx + lwidth

CASES = [
    ("a changed name is sent once, an unchanged one never, the close sends none", case_name_sent_once_when_changed,
     0, ()),
    ("the window answers while the server reads nothing", case_window_stays_responsive_when_the_server_stops_reading,
     4096, ()),
    ("the games list: the descriptions and the set-up button follow the user's choice", case_games_list_selection,
     0, (("FixtureAlpha", "alpha.so"), ("FixtureBeta", "beta.so"))),
    ("a game's set-up that never returns does not hold the end", case_a_setup_that_never_returns_does_not_hold_the_end,
     0, (("FixtureAlpha", "alpha.so"),)),
    ("the Help items open the user guide, each at its own section", case_help_items_open_the_guide_at_their_sections,
     0, ()),
    ("the About box tells this program's facts", case_about_box_tells_this_programs_facts, 0, ()),
    ("message boxes offer what a dialog needs and no more", case_message_boxes_are_dialogs, 0,
     (("FixtureAlpha", "alpha.so"),)),
    ("text boxes wrap, list entries fit, the missing games name their folder", case_text_boxes_wrap_and_list_entries_fit,
     0, ()),
    ("a module file replaced since the start is refused with a message, and never runs",
     case_a_module_file_replaced_since_the_start_is_refused, 0, (("FixtureAlpha", "alpha.so"),)),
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

#!/usr/bin/python3
"""Fay's client runs a game of Four in a Row with Dan while something else of
the same game comes and goes beside it: a second game with Eve, a set-up
cancelled, an invitation of Eve's that she declines. Fay's board with Dan
stays through each, and the game with Dan plays on to its end.

    two_games_window_test.py QUORVIL_SERVER QUORVIL_CLIENT FOUR_IN_A_ROW_MODULE

Three real clients through a real lobby server, in real X windows, driven as
their users would; the setting (network namespace of loopback alone, the
accessibility bus, the exit codes) is that of invite_window_test.py, whose
players and steps this test uses.
"""

import sys

import invite_window_test as invite  # noqa: E402  (isolates the network, then the bus)
from invite_window_test import YOUR_TURN, board_title  # noqa: E402
from window_support import check, stays, wait_until  # noqa: E402

import pyatspi  # noqa: E402

CLOSE = " Close the window to leave."
AGAIN_OR_CLOSE = " Play again, or close the window to leave."
OPTIONS_DIALOG = "Four in a Row: Options"


def game_started(inviter, invited, playing=False):
    """The invitation is accepted and both boards show."""
    invite.invite(inviter, invited, playing)
    invited.press("Yes", invite.QUESTION_BOX)
    check(wait_until(lambda: inviter.board_labels(invited.name) and invited.board_labels(inviter.name)),
          "the boards of %s and %s: %s, %s" % (inviter.name, invited.name, list(inviter.windows().keys()),
                                              list(invited.windows().keys())))
    check(wait_until(lambda: inviter.gone(invite.STATUS_DIALOG)), "%s's status dialog stays" % inviter.name)


def board_stays(fay, dan):
    """Fay's board with Dan is still there, and the game still runs on it."""
    title = board_title("Fay", "Dan")
    check(fay.process.poll() is None, "Fay's client has ended: exit code %s" % fay.process.returncode)
    check(fay.showing(title), "Fay's board with Dan has gone: %s" % list(fay.windows().keys()))
    check(fay.board_status("Dan") == "Dan's turn: waiting for the move...",
          "Fay's board with Dan says %r" % fay.board_status("Dan"))


def dan_wins(dan, fay):
    """Dan's first disc is in column 1 and Fay's in 2; the two go on there
    until Dan has four, Fay's board taking every move; both boards close."""
    for _ in range(2):
        dan.play("Fay", 1)
        fay.play("Dan", 2)
    dan.play("Fay", 1)
    check(wait_until(lambda: dan.board_status("Fay") == "Four in a row: you won!" + AGAIN_OR_CLOSE),
          "Dan's result: %r" % dan.board_status("Fay"))
    check(wait_until(lambda: fay.board_status("Dan") == "Dan has four in a row: you lost." + AGAIN_OR_CLOSE),
          "Fay's result: %r" % fay.board_status("Dan"))
    for player, peer in ((dan, "Fay"), (fay, "Dan")):
        player.close_window(board_title(player.name, peer))
        check(wait_until(lambda: player.gone(board_title(player.name, peer))), "%s's board stays" % player.name)


def with_game_against_dan(beside):
    """A case: Dan invites Fay and each moves once; then what happens beside
    it; then the game with Dan goes on to Dan's win, and all three end."""
    def case(dan, eve, fay):
        game_started(dan, fay)
        dan.play("Fay", 1)
        fay.play("Dan", 2)
        beside(dan, eve, fay)
        board_stays(fay, dan)
        check(stays(lambda: fay.showing(board_title("Fay", "Dan")), 0.3), "Fay's board with Dan goes after a while")
        dan_wins(dan, fay)
        for player in (dan, eve, fay):
            check(player.showing(invite.MAIN_WINDOW) and player.process.poll() is None,
                  "%s's client is gone" % player.name)
        invite.quit_all(dan, eve, fay)
    return case


def second_game_ends(dan, eve, fay):
    """Eve invites Fay too; Eve closes her board and resigns, and Fay closes
    her finished board with Eve."""
    game_started(eve, fay, playing=True)  # Fay plays with Dan
    check(fay.board_labels("Eve")[0] == "Fay (you, yellow) vs Eve (red)", "Fay's second board: %r" % fay.board_labels("Eve"))
    eve.play("Fay", 4)
    eve_resigns(eve, fay)
    invite.in_lobby(eve, "Fay")


def eve_resigns(eve, fay):
    """Eve closes her board and resigns when asked; Fay's board says she
    won, and Fay closes it."""
    eve.close_window(board_title("Eve", "Fay"))
    check(wait_until(lambda: eve.showing(invite.RESIGN_QUESTION)), "Eve is not asked: %s" % list(eve.windows().keys()))
    eve.press("Yes", invite.RESIGN_QUESTION)
    check(wait_until(lambda: eve.gone(board_title("Eve", "Fay"))), "Eve's board stays")
    check(wait_until(lambda: fay.board_status("Eve") == "Eve resigned: you won." + CLOSE),
          "Fay's board with Eve: %r" % fay.board_status("Eve"))
    fay.close_window(board_title("Fay", "Eve"))
    check(wait_until(lambda: fay.gone(board_title("Fay", "Eve"))), "Fay's board with Eve stays")


def setup_cancelled(dan, eve, fay):
    """Fay selects the game, presses "Setup game" and cancels the options."""
    game = wait_until(lambda: fay.list_item("Available games", lambda text: text == invite.GAME))
    check(game, "Fay has no %s in the games list" % invite.GAME)
    fay.select(game)
    setup = fay.main_control("Setup game", pyatspi.ROLE_PUSH_BUTTON)
    check(setup is not None and wait_until(lambda: setup.getState().contains(pyatspi.STATE_ENABLED)),
          "Fay's Setup game button is not there or not enabled")
    fay.click(setup, invite.MAIN_WINDOW)
    check(wait_until(lambda: fay.showing(OPTIONS_DIALOG)), "no options dialog: %s" % list(fay.windows().keys()))
    fay.press("Cancel", OPTIONS_DIALOG)
    check(wait_until(lambda: fay.gone(OPTIONS_DIALOG)), "the options dialog stays after Cancel")
    # Offered again once the set-up has returned.
    check(wait_until(lambda: setup.getState().contains(pyatspi.STATE_ENABLED)), "Setup game stays disabled")


def invitation_declined(dan, eve, fay):
    """Fay invites Eve, who declines; Fay closes her status dialog."""
    invite.invite(fay, eve)
    eve.press("No", invite.QUESTION_BOX)
    wanted = "Eve did not accept your invitation!\nClient disconnected."
    check(wait_until(lambda: fay.status_field() == wanted), "Fay's status: %r" % fay.status_field())
    fay.press("Close", invite.STATUS_DIALOG)
    check(wait_until(lambda: fay.gone(invite.STATUS_DIALOG)), "Fay's status dialog stays after Close")


THREE_PLAYERS = (("Dan", ()), ("Eve", ()), ("Fay", ()))

CASES = [
    ("Eve's game with Fay ends and both close their boards: Fay's game with Dan plays on",
     with_game_against_dan(second_game_ends)),
    ("Fay cancels a set-up of the game: her game with Dan plays on", with_game_against_dan(setup_cancelled)),
    ("Eve declines Fay's invitation: Fay's game with Dan plays on", with_game_against_dan(invitation_declined)),
]


def main():
    def run(display, entry):
        title, case = entry
        invite.run_case(display, case, THREE_PLAYERS)

    return invite.window_support.run_cases(CASES, run, timed=True)


if __name__ == "__main__":
    sys.exit(main())

#pragma once
// The question before the client quits while games run ("A game with Anna
// is running. Quit anyway?"). It reads only the list of running games, so
// the window thread never waits on the network for it. Window thread only.

class QWidget;

namespace quorvil {

// True when the client may quit: no game runs, or the user said Yes. While
// the question is open it is the only one: a second ask answers false.
bool AskQuitWhileGamesRun(QWidget* owner);

// Takes an open question away, as if answered No (a signal ends the client
// without asking).
void DismissQuitQuestion();

}  // namespace quorvil

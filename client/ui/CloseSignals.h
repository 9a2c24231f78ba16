#pragma once
// SIGINT and SIGTERM (Ctrl+C in the terminal, the end of a session) close
// the client the way "E~xit" does. The handler only writes a byte to a pipe;
// the window thread reads it and asks for the close. Install: window thread.

#include <functional>

namespace quorvil {

// onClose runs on the window thread for each signal.
void InstallCloseSignals(std::function<void()> onClose);

}  // namespace quorvil

#include "server/ServerConsole.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"
#include "server/Chat.h"
#include "server/Kick.h"
#include "server/ServerLog.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

// The signals the console takes through its descriptor: SIGINT and SIGTERM
// end it; SIGCONT (the shell's bg and fg of a stopped server) makes it look
// again whether it is in the foreground. Blocking SIGCONT does not keep it
// from continuing the process.
sigset_t ConsoleSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCONT);
  return signals;
}

// Console lines: "\n" ends a line (a "\r" before it is dropped); a line keeps
// at most 255 characters. A terminal is read only while the server is in its
// foreground process group: a server started with "&" serves without its
// console (a read would stop the whole process), and takes commands once
// "fg" has brought it to the front.
class ConsoleReader {
public:
  enum class Result { Line, EndOfInput, Signal };

  // Writes the prompt when the console can next be read, and again each
  // time it comes back to the foreground.
  Result ReadLine(std::string& line, std::string_view prompt) {
    bool prompted = false;
    for (;;) {
      if (TakeLine(line)) return Result::Line;
      const bool reading = !atEnd_ && InForeground();
      if (reading && !prompted) WriteText(prompt);
      prompted = reading;
      // Nothing tells a process that it has come to the foreground (fg
      // sends no signal to a job that runs): a background console looks again
      // now and then.
      const int timeout = atEnd_ || reading ? -1 : kForegroundCheckMs;
      pollfd fds[2] = {{reading ? STDIN_FILENO : -1, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        return Result::Signal;  // no way to wait any more: end as a signal would
      }
      if (fds[1].revents && TakeSignal() != SIGCONT) return Result::Signal;
      if (fds[0].revents) {
        char block[512];
        ssize_t count = ::read(STDIN_FILENO, block, sizeof block);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Sent to the background between the poll and the read (SIGTTIN is
        // ignored, so the read fails instead of stopping the process).
        if (count < 0 && errno == EIO && !InForeground()) continue;
        if (count <= 0) {
          atEnd_ = true;
          if (!pending_.empty()) {
            line = TakePending();
            return Result::Line;
          }
          return Result::EndOfInput;
        }
        buffer_.append(block, static_cast<size_t>(count));
      }
    }
  }

  ConsoleReader() {
    sigset_t signals = ConsoleSignals();
    signals_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  }
  ~ConsoleReader() {
    if (signals_ >= 0) ::close(signals_);
  }
  bool AtEnd() const { return atEnd_; }

private:
  static constexpr int kForegroundCheckMs = 200;

  // The signal that woke the console; 0 when none can be read.
  int TakeSignal() {
    signalfd_siginfo info{};
    if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

  // Standard input that is no terminal, or a terminal that is not the
  // process's own, is always ours to read.
  static bool InForeground() {
    if (!::isatty(STDIN_FILENO)) return true;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
  }

  bool TakeLine(std::string& line) {
    size_t end = buffer_.find('\n');
    if (end == std::string::npos) return false;
    pending_.append(buffer_, 0, end);
    buffer_.erase(0, end + 1);
    line = TakePending();
    return true;
  }
  std::string TakePending() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::string line = pending_.substr(0, kMaxLineLength);
    pending_.clear();
    return line;
  }

  int signals_ = -1;
  bool atEnd_ = false;
  std::string buffer_;
  std::string pending_;
};

}  // namespace

void BlockShutdownSignals() {
  sigset_t signals = ConsoleSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A server in the background of its terminal is never stopped by it: a
  // read there fails instead, and log lines are written (with "stty tostop" too).
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
}

ConsoleAction ActOnConsoleCommand(ClientRegistry& registry, std::string_view line) {
  std::string command = UpperCase(line);
  if (command == "HELP") {
    WriteLine("The following commands can be used in the console:");
    WriteLine("  HELP               : This help");
    WriteLine("  QUIT / BYE / EXIT  : Stop the service and quit");
    WriteLine("  DEBUG <ON>|<OFF>   : Turn debug messages on/off");
    WriteLine("  SAY <text>         : Send a notice to every player");
    WriteLine("  KICK <id>          : Disconnect the player with that id");
  } else if (command.substr(0, 4) == "SAY ") {
    SayFromConsole(registry, line.substr(4));
    DebugLine("  - Notice to every player: ", line.substr(4));
  } else if (command.substr(0, 5) == "KICK ") {
    bool valid = false;
    const int32_t id = StrToInt(line.substr(5), &valid);
    if (!valid || !KickClient(registry, id)) LogLine("No player with id ", line.substr(5));
  } else if (command.substr(0, 6) == "DEBUG ") {
    DebugMessages = command.substr(6, 2) == "ON";
    WriteLine(DebugMessages ? "Debug messages ON" : "Debug messages OFF");
  } else if (command == "QUIT" || command == "BYE" || command == "EXIT") {
    WriteLine("Exiting...");
    return ConsoleAction::Quit;
  } else {
    WriteLine("Unknown console command! Enter HELP to get a list of usable commands!");
  }
  return ConsoleAction::Continue;
}

void ConsoleLoop(ClientRegistry& registry) {
  WriteLine("Service is running.");
  WriteLine("Enter HELP to get a list of usable commands!");
  WriteLine("");
  ConsoleReader reader;
  for (;;) {
    std::string line;
    switch (reader.ReadLine(line, "Console>")) {
      case ConsoleReader::Result::Line:
        if (ActOnConsoleCommand(registry, line) == ConsoleAction::Quit) return;
        break;
      case ConsoleReader::Result::EndOfInput:
        break;  // keep serving; only a signal ends the server now
      case ConsoleReader::Result::Signal:
        WriteLine("Exiting...");
        return;
    }
  }
}

}  // namespace quorvil::server

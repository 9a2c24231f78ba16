#include "server/ServerConsole.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"
#include "server/ServerLog.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

sigset_t ShutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Console lines: "\n" ends a line (a "\r" before it is dropped); a line keeps
// at most 255 characters.
class ConsoleReader {
public:
  enum class Result { Line, EndOfInput, Signal };

  Result ReadLine(std::string& line) {
    for (;;) {
      if (TakeLine(line)) return Result::Line;
      pollfd fds[2] = {{atEnd_ ? -1 : STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Result::Signal;  // no way to wait any more: end as a signal would
      }
      if (fds[1].revents) return Result::Signal;
      if (fds[0].revents) {
        char block[512];
        ssize_t count = ::read(STDIN_FILENO, block, sizeof block);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
    sigset_t signals = ShutdownSignals();
    signals_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  }
  ~ConsoleReader() {
    if (signals_ >= 0) ::close(signals_);
  }
  bool AtEnd() const { return atEnd_; }

private:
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

void ParseCommandLine(const std::vector<std::string>& arguments, ServerSettings& settings) {
  for (const auto& argument : arguments) {
    std::string upper = UpperCase(argument);
    if (upper == "/DEBUG") DebugMessages = true;
    if (upper.substr(0, 2) == "/P") settings.ServerPort = StrToInt(std::string_view(upper).substr(2));
  }
}

StartRequest RequestedStart(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string upper = UpperCase(argument);
    if (upper == "--HELP") return StartRequest::Usage;
    if (upper == "--VERSION") return StartRequest::Version;
  }
  return StartRequest::Serve;
}

std::string UsageText() {
  return "Usage: QuorvilServer [/P<port>] [/DEBUG]\n"
         "       QuorvilServer --help | --version\n"
         "\n"
         "The Quorvil lobby server. Switches are read in any letter case; other\n"
         "arguments are ignored.\n"
         "  /P<port>   listen on this TCP port (default 630; a port below 1024\n"
         "             needs the right to bind it)\n"
         "  /DEBUG     write a log line for every connection and command\n"
         "  --help     write this text and exit\n"
         "  --version  write the version and exit\n"
         "\n"
         "Console commands (standard input, any letter case):\n"
         "  HELP               list the console commands\n"
         "  DEBUG ON           turn debug messages on\n"
         "  DEBUG OFF          turn debug messages off\n"
         "  QUIT / BYE / EXIT  stop the service and quit\n"
         "\n"
         "SIGINT (Ctrl+C) and SIGTERM shut the server down as QUIT does. With\n"
         "standard input at its end the server keeps serving until one of them.\n"
         "\n"
         "Exit codes:\n"
         "  0  normal shutdown, and after --help or --version\n"
         "  1  the listening socket cannot be opened (the port cannot be bound)\n"
         "  2  a thread of the server cannot be started\n";
}

std::string VersionText() { return "QuorvilServer " QUORVIL_VERSION; }

void BlockShutdownSignals() {
  sigset_t signals = ShutdownSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

ConsoleAction ActOnConsoleCommand(std::string_view line) {
  std::string command = UpperCase(line);
  if (command == "HELP") {
    WriteLine("The following commands can be used in the console:");
    WriteLine("  HELP               : This help");
    WriteLine("  QUIT / BYE / EXIT  : Stop the service and quit");
    WriteLine("  DEBUG <ON>|<OFF>   : Turn debug messages on/off");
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

void ConsoleLoop() {
  WriteLine("Service is running.");
  WriteLine("Enter HELP to get a list of usable commands!");
  WriteLine("");
  ConsoleReader reader;
  for (;;) {
    if (!reader.AtEnd()) WriteText("Console>");
    std::string line;
    switch (reader.ReadLine(line)) {
      case ConsoleReader::Result::Line:
        if (ActOnConsoleCommand(line) == ConsoleAction::Quit) return;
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

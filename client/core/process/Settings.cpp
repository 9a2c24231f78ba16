#include "client/core/process/Settings.h"

#include "client/core/window/DialogControls.h"
#include "common/LineTransport.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvil {

SharedText UserName{kDefaultUserName};
SharedText ChosenUserName{kDefaultUserName};
SharedText ServerAddress{kDefaultServerAddress};

namespace {

constexpr char kEndOfFile = 26;  // Ctrl-Z

// Takes the file's bytes a block at a time and keeps only what the two
// lines hold, so that memory stays small whatever the file's size.
class SettingsReader {
public:
  // False once both lines are complete or the end-of-file mark was seen.
  bool Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (done_) break;
      if (c == kEndOfFile) {
        done_ = true;
      } else if (c == '\n') {
        done_ = ++line_ == 2;
      } else if (c != '\r') {
        std::string& text = line_ == 0 ? lines_.userName : lines_.serverAddress;
        if (text.size() < kMaxLineLength) text.push_back(c);
      }
    }
    return !done_;
  }
  const SettingsLines& Lines() const { return lines_; }

private:
  SettingsLines lines_;
  int line_ = 0;
  bool done_ = false;
};

// False when the file cannot be opened as a regular file or a read fails.
bool ReadSettingsFile(const std::string& path, SettingsReader& reader) {
  // Non-blocking, so that a FIFO of that name cannot hang the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[4096];
  while (ok) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0 || !reader.Feed(std::string_view(buffer, static_cast<size_t>(got)))) break;
  }
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

SettingsLines ParseSettings(std::string_view bytes) {
  SettingsReader reader;
  reader.Feed(bytes);
  return reader.Lines();
}

std::string FormatSettings(std::string_view userName, std::string_view serverAddress) {
  std::string text;
  text.append(userName).append("\r\n").append(serverAddress).append("\r\n");
  return text;
}

void LoadSettingsFrom(const std::string& path) {
  SettingsReader reader;
  // A file that fails part-way is treated as one that could not be opened,
  // so that a read error never empties a setting.
  if (!ReadSettingsFile(path, reader)) return;
  UserName.Set(reader.Lines().userName);
  ChosenUserName.Set(reader.Lines().userName);
  ServerAddress.Set(reader.Lines().serverAddress);
}

bool SaveSettingsTo(const std::string& path) {
  // A file the user made read-only is left as it is, as an in-place write would.
  struct stat old {};
  const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing && ::access(path.c_str(), W_OK) != 0) return false;
  // Named after the process, as other copies of the client may share the folder.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  // O_EXCL creates the file anew and follows no link; one left by a crash goes first.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), flags, 0644);
  if (fd < 0) return false;
  bool ok = !replacing || ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, FormatSettings(ChosenUserName.Get(), ServerAddress.Get())) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself on the disk too.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void LoadSettings() { LoadSettingsFrom(kSettingsFileName); }
void SaveSettings() { SaveSettingsTo(kSettingsFileName); }

void ShowSettings(MainDialogPort* dialog) {
  SetDlgItemString(dialog, kUserNameField, UserName.Get());
  SetDlgItemString(dialog, kServerField, ServerAddress.Get());
}

}  // namespace quorvil

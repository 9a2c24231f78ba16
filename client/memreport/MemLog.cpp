#include "client/memreport/MemLog.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quorvil::memreport {
namespace {

// The file's full name, so that a later change of the current folder does
// not move it.
char logPath[PATH_MAX + sizeof kMemLogName + 1] = "MemUInfo.log";

}  // namespace

bool SetMemLogFolder(const char* folder) {
  char current[PATH_MAX];
  if (!folder || !*folder) folder = ::getcwd(current, sizeof current);
  if (!folder) {
    std::memcpy(logPath, kMemLogName, sizeof kMemLogName);
    return true;
  }
  const std::size_t length = std::strlen(folder);
  if (length + 1 + sizeof kMemLogName > sizeof logPath) return false;
  std::memcpy(logPath, folder, length);
  logPath[length] = '/';
  std::memcpy(logPath + length + 1, kMemLogName, sizeof kMemLogName);
  return true;
}

void DeleteMemLog() { ::unlink(logPath); }

void WriteMemLog(std::string_view line) {
  int fd;
  do fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char end[] = "\r\n";
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {end, 2}};
  // One call, so that the line and its end arrive together; a short write
  // (a full disk) goes on from where it stopped.
  std::size_t left = line.size() + 2;
  int first = 0;
  while (left > 0) {
    const ssize_t written = ::writev(fd, parts + first, 2 - first);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    left -= static_cast<std::size_t>(written);
    for (std::size_t done = static_cast<std::size_t>(written); done > 0 && first < 2;) {
      const std::size_t step = done < parts[first].iov_len ? done : parts[first].iov_len;
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      done -= step;
      if (parts[first].iov_len == 0) ++first;
    }
    if (written == 0) break;
  }
  ::close(fd);
}

}  // namespace quorvil::memreport

#include "client/games/ModuleFileCheck.h"

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvil {
namespace {

// The user's private group: the user's primary group, with no other member
// listed. Its write permission lets nobody else write (the usual umask 002
// of user private groups makes every file of the user group-writable).
bool IsPrivateGroupOf(gid_t group, uid_t user) {
  std::vector<char> buffer(16384);
  passwd account{};
  passwd* foundAccount = nullptr;
  if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) != 0 || !foundAccount) return false;
  if (account.pw_gid != group) return false;
  std::vector<char> groupBuffer(16384);
  struct group entry {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || !foundGroup) return false;
  for (char** member = entry.gr_mem; member && *member; ++member) {
    if (std::string(*member) != account.pw_name) return false;
  }
  return true;
}

// What makes a file or folder writable by someone but the user or root.
std::string WritableByOthers(const struct stat& info, uid_t user, const char* what) {
  if (info.st_uid != user && info.st_uid != 0) return std::string(what) + " is owned by user " + std::to_string(info.st_uid);
  if (info.st_mode & S_IWOTH) return std::string(what) + " may be written by everyone";
  if ((info.st_mode & S_IWGRP) && !IsPrivateGroupOf(info.st_gid, user)) {
    return std::string(what) + " may be written by group " + std::to_string(info.st_gid);
  }
  return {};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ModuleFileRefusal(const std::string& path, uid_t user) {
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) return "it cannot be examined";
  if (S_ISREG(file.st_mode)) return WritableByOthers(file, user, "the file");
  if (!S_ISLNK(file.st_mode)) return "it is not a regular file";
  // A link's own mode means nothing; who made it does.
  if (file.st_uid != user && file.st_uid != 0) return "the link is owned by user " + std::to_string(file.st_uid);
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return "the link leads nowhere";
  struct stat target {};
  if (::lstat(resolved, &target) != 0 || !S_ISREG(target.st_mode)) return "the link does not lead to a regular file";
  if (std::string why = WritableByOthers(target, user, "the file it links to"); !why.empty()) return why;
  // Whoever may write the target's folder may put another file in its place;
  // a sticky folder (/tmp) lets nobody but its owner replace another's file.
  struct stat folder {};
  if (::stat(FolderOf(resolved).c_str(), &folder) != 0) return "the folder it links into cannot be examined";
  if ((folder.st_mode & S_ISVTX) && (folder.st_uid == user || folder.st_uid == 0)) return {};
  return WritableByOthers(folder, user, "the folder it links into");
}

std::string ModuleFileRefusal(const std::string& path) { return ModuleFileRefusal(path, ::geteuid()); }

}  // namespace quorvil

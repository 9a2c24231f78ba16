/*
 * Reads a file's identity through stat, so two paths that lead to the same unchanged file compare
 * equal; any stat failure gives none.
 */
#include "client/games/ModuleIdentity.h"

#include <sys/stat.h>

namespace quorvil {

std::optional<ModuleIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ModuleIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), info.st_size,
                        info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace quorvil

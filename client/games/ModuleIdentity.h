#pragma once
// Which file a game module is: its device, inode, size and modification
// time, as the scan saw them. A module is loaded only while its file is the
// one that the scan listed and that the user chose; a file copied over or
// replaced since is another file. Any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvil {

struct ModuleIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  bool operator==(const ModuleIdentity&) const = default;
};

// The identity of the file at the path (a symbolic link followed), or none
// when there is no such file.
std::optional<ModuleIdentity> IdentityOf(const std::string& path);

}  // namespace quorvil

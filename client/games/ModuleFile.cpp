#include "client/games/ModuleFile.h"

#include "common/Mutex.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <utility>

namespace quorvil {
namespace {

std::atomic<int32_t> nextId{1};

// The live uses of each module in the process, by the loader's handle (the
// same for every load of one file). A use is counted once dlopen has
// returned, before the module can open any window, so a count that drops to
// zero means that no live use is left to own one of its windows.
Mutex loadsMutex;
std::map<void*, int32_t> loads GUARDED_BY(loadsMutex);

}  // namespace

ModuleFile::ModuleFile(const std::string& fileName, const std::optional<ModuleIdentity>& expected, Purpose purpose)
    : purpose_(purpose) {
  // The bare name in the working folder, never a search of the library path.
  const std::string path = "./" + fileName;
  const std::optional<ModuleIdentity> before = IdentityOf(path);
  if (expected && !before) {
    // The loader would still find the module by its name while a hold
    // keeps it mapped: a file gone is missing all the same.
    const int error = errno;
    reason_ = path + ": " + std::strerror(error);
    returnCode_ = kFileMissing;
    return;
  }
  if (expected && before != expected) {
    returnCode_ = kFileChanged;
    return;
  }
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* error = ::dlerror();
    reason_ = error ? error : "";
    returnCode_ = IdentityOf(path) ? kNotLoadable : kFileMissing;
    return;
  }
  // The loader may have found the module loaded already, under the same
  // name; either way the file must still be the one looked at before.
  if (IdentityOf(path) != before || (expected && before != expected)) {
    ::dlclose(std::exchange(handle_, nullptr));
    returnCode_ = kFileChanged;
    return;
  }
  identity_ = before;
  id_ = nextId.fetch_add(1);
  if (purpose_ == Purpose::Hold) return;
  MutexLock lock(loadsMutex);
  ++loads[handle_];
}

ModuleFile::~ModuleFile() { Unload(); }

ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : purpose_(other.purpose_),
      handle_(std::exchange(other.handle_, nullptr)),
      id_(other.id_),
      returnCode_(other.returnCode_),
      reason_(std::move(other.reason_)),
      identity_(std::move(other.identity_)) {}

void* ModuleFile::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void ModuleFile::Unload(const std::function<void()>& beforeLastUnload) {
  if (!handle_) return;
  if (purpose_ == Purpose::Hold) {
    ::dlclose(std::exchange(handle_, nullptr));
    return;
  }
  // Held through beforeLastUnload: a load that began meanwhile could open a
  // window that the last one's clean-up would take for a leftover.
  MutexLock lock(loadsMutex);
  if (auto entry = loads.find(handle_); entry != loads.end() && --entry->second == 0) {
    loads.erase(entry);
    if (beforeLastUnload) beforeLastUnload();
  }
  ::dlclose(std::exchange(handle_, nullptr));
}

int32_t ModuleFile::LoadsInProcess() const {
  MutexLock lock(loadsMutex);
  auto entry = loads.find(handle_);
  return entry == loads.end() ? 0 : entry->second;
}

}  // namespace quorvil

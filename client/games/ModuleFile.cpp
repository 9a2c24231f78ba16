#include "client/games/ModuleFile.h"

#include <atomic>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace quorvil {
namespace {

std::atomic<int32_t> nextId{1};

// The live loads of each module in the process, by the loader's handle (the
// same for every load of one file). A load is counted once dlopen has
// returned, before the module can open any window, so a count that drops to
// zero means that no live use is left to own one of its windows.
std::mutex loadsMutex;
std::map<void*, int32_t> loads;  // guarded by loadsMutex

}  // namespace

ModuleFile::ModuleFile(const std::string& fileName) {
  // The bare name in the working folder, never a search of the library path.
  const std::string path = "./" + fileName;
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    id_ = nextId.fetch_add(1);
    std::scoped_lock lock(loadsMutex);
    ++loads[handle_];
    return;
  }
  const char* error = ::dlerror();
  reason_ = error ? error : "";
  struct stat info {};
  returnCode_ = ::stat(path.c_str(), &info) != 0 ? kFileMissing : kNotLoadable;
}

ModuleFile::~ModuleFile() { Unload(); }

ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      id_(other.id_),
      returnCode_(other.returnCode_),
      reason_(std::move(other.reason_)) {}

void* ModuleFile::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void ModuleFile::Unload(const std::function<void()>& beforeLastUnload) {
  if (!handle_) return;
  // Held through beforeLastUnload: a load that began meanwhile could open a
  // window that the last one's clean-up would take for a leftover.
  std::scoped_lock lock(loadsMutex);
  if (auto entry = loads.find(handle_); entry != loads.end() && --entry->second == 0) {
    loads.erase(entry);
    if (beforeLastUnload) beforeLastUnload();
  }
  ::dlclose(std::exchange(handle_, nullptr));
}

int32_t ModuleFile::LoadsInProcess() const {
  std::scoped_lock lock(loadsMutex);
  auto entry = loads.find(handle_);
  return entry == loads.end() ? 0 : entry->second;
}

}  // namespace quorvil

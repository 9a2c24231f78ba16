#include "client/games/ModuleFile.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/stat.h>
#include <utility>

namespace quorvil {
namespace {

std::atomic<int32_t> nextId{1};

}  // namespace

ModuleFile::ModuleFile(const std::string& fileName) {
  // The bare name in the working folder, never a search of the library path.
  const std::string path = "./" + fileName;
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    id_ = nextId.fetch_add(1);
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

void ModuleFile::Unload() {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace quorvil

#pragma once
// One load of a game module file by the calling thread: opened by its bare
// file name in the working folder, closed when the object goes. Each load
// has a 32-bit id of its own for the records handed to the module (the
// module handle), never a pointer. The system counts loads, so several
// threads may hold the same module at once; the client counts the uses
// among them too, so that the last use of a module in the process knows it
// is the last one while the module's code is still mapped. A load of a
// module that is mapped already (the scan holds each listed one) reads no
// file and runs none of the module's initializers. Owner thread only; never
// the window thread for a use (the last one's unload may wait for it).

#include "client/games/ModuleIdentity.h"
#include "common/ThreadSafety.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvil {

class ModuleFile {
public:
  // The load's return code when it failed: kFileMissing when there is no
  // such file, kNotLoadable when the loader refused it (not a module, a
  // missing library, a wrong architecture...), kFileChanged when the file
  // is not the expected one, 0 after a load.
  static constexpr int32_t kFileMissing = 2;
  static constexpr int32_t kFileChanged = 5;
  static constexpr int32_t kNotLoadable = 193;

  // What a load is for. A use (a probe, a set-up, a game) counts among the
  // loads in the process; a hold only keeps the module's code mapped for
  // the uses to come, and its unload cleans up after nobody.
  enum class Purpose { Use, Hold };

  // With an expected identity, the file is loaded only when it is that file,
  // before the load and after it (a file replaced meanwhile is refused too),
  // and a file gone is missing even while its code is still mapped.
  explicit ModuleFile(const std::string& fileName, const std::optional<ModuleIdentity>& expected = std::nullopt,
                      Purpose purpose = Purpose::Use);
  ~ModuleFile();
  ModuleFile(ModuleFile&& other) noexcept;  // into the thread's module state
  ModuleFile& operator=(ModuleFile&&) = delete;
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  int32_t ReturnCode() const { return returnCode_; }
  // The file that was loaded, as it was at the load.
  const std::optional<ModuleIdentity>& Identity() const { return identity_; }
  // The loader's own words on a failed load.
  const std::string& LoaderReason() const { return reason_; }
  int32_t ModuleHandle() const { return id_; }
  // The export of that name, or nullptr.
  void* Symbol(const char* name) const;
  // Unloads. When this is the last use of the file in the process,
  // beforeLastUnload runs first, while the code is still mapped and while no
  // other use is counted or unloaded: whatever is left of the module's
  // windows then belongs to no live use. A hold never runs it.
  void Unload(const std::function<void()>& beforeLastUnload = {});

  // How many uses of the file this load is of are alive in the process.
  int32_t LoadsInProcess() const;

private:
  Purpose purpose_ = Purpose::Use;
  void* handle_ = nullptr;
  int32_t id_ = 0;
  int32_t returnCode_ = 0;
  std::string reason_;
  std::optional<ModuleIdentity> identity_;
};

}  // namespace quorvil

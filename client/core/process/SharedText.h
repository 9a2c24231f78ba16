#pragma once
// A string setting that one thread writes while others read it; each read
// takes a whole copy. Any thread.

#include "common/Mutex.h"

#include <string>
#include <string_view>

namespace quorvil {

class SharedText {
public:
  explicit SharedText(std::string_view initial = {}) : text_(initial) {}
  std::string Get() const {
    MutexLock lock(mutex_);
    return text_;
  }
  void Set(std::string_view text) {
    MutexLock lock(mutex_);
    text_.assign(text);
  }

private:
  mutable Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
};

}  // namespace quorvil

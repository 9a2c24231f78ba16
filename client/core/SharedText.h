#pragma once
// A string setting that one thread writes while others read it; each read
// takes a whole copy. Any thread.

#include <mutex>
#include <string>
#include <string_view>

namespace quorvil {

class SharedText {
public:
  explicit SharedText(std::string_view initial = {}) : text_(initial) {}
  std::string Get() const {
    std::scoped_lock lock(mutex_);
    return text_;
  }
  void Set(std::string_view text) {
    std::scoped_lock lock(mutex_);
    text_.assign(text);
  }

private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace quorvil

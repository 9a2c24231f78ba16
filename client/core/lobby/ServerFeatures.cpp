/*
 * Changes the state and its words together under the mutex, then releases it before calling the
 * listeners, so that a listener can itself ask State or Has. listeners_ is not guarded:
 * registration must be over before changes start.
 */
#include "client/core/lobby/ServerFeatures.h"

#include "client/core/lobby/DirectCheckAnswers.h"

#include <algorithm>

namespace quorvil {

ServerFeatures LobbyFeatures;
DirectCheckAnswers LobbyCheckAnswers;

void ServerFeatures::Reset() {
  {
    MutexLock lock(mutex_);
    // Resetting a fresh object tells nobody, whereas Set and SetNone notify even when the answer
    // is the same.
    if (known_ == Known::NotYet) return;
    known_ = Known::NotYet;
    words_.clear();
  }
  Changed();
}

void ServerFeatures::Set(std::vector<std::string> words) {
  {
    MutexLock lock(mutex_);
    known_ = Known::Words;
    words_ = std::move(words);
  }
  Changed();
}

void ServerFeatures::SetNone() {
  {
    MutexLock lock(mutex_);
    known_ = Known::None;
    words_.clear();
  }
  Changed();
}

ServerFeatures::Known ServerFeatures::State() const {
  MutexLock lock(mutex_);
  return known_;
}

bool ServerFeatures::Has(std::string_view word) const {
  MutexLock lock(mutex_);
  // words_ is empty unless the state is Words, so known_ needs no test.
  return std::find(words_.begin(), words_.end(), word) != words_.end();
}

void ServerFeatures::OnChange(std::function<void(const ServerFeatures&)> listener) {
  listeners_.push_back(std::move(listener));
}

void ServerFeatures::Changed() {
  for (const auto& listener : listeners_) listener(*this);
}

}  // namespace quorvil

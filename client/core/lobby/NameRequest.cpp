#include "client/core/lobby/NameRequest.h"

namespace quorvil {

void NameRequest::Asked(std::string_view name) {
  std::scoped_lock lock(mutex_);
  asked_.emplace(name);
}

void NameRequest::Forget() {
  std::scoped_lock lock(mutex_);
  asked_.reset();
}

NameRequest::Verdict NameRequest::Reported(std::string_view nameInForce, std::string* asked) {
  std::scoped_lock lock(mutex_);
  if (!asked_) return Verdict::None;
  const Verdict verdict = *asked_ == nameInForce ? Verdict::Granted : Verdict::Refused;
  if (asked) *asked = std::move(*asked_);
  asked_.reset();
  return verdict;
}

}  // namespace quorvil

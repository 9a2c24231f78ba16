#pragma once
// The lobby's answers to CHECK DIRECTADDR (common/ReachProtocol.h), handed
// on from the network loop, which reads them, to whoever follows them.

#include "common/ReachProtocol.h"

#include <functional>
#include <vector>

namespace quorvil {

class DirectCheckAnswers {
public:
  using Listener = std::function<void(const lobby::DirectCheckAnswer&)>;
  // Before the lobby link starts.
  void OnAnswer(Listener listener) { listeners_.push_back(std::move(listener)); }
  // The network loop: calls every listener, with no lock held.
  void Answered(const lobby::DirectCheckAnswer& answer) const {
    for (const auto& listener : listeners_) listener(answer);
  }

private:
  std::vector<Listener> listeners_;
};

extern DirectCheckAnswers LobbyCheckAnswers;

}  // namespace quorvil

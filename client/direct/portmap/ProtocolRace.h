#pragma once
// The choice among the router protocols tried side by side. Each protocol
// first finds out whether the router speaks it; the first to answer is asked
// for the mapping, and when it refuses, the next that answered, so that one
// router never holds two mappings for the listener. Pure; one thread.

#include <optional>
#include <string>
#include <vector>

#include "client/direct/portmap/PortMapper.h"

namespace quorvil {

class ProtocolRace {
public:
  explicit ProtocolRace(std::vector<MappingProtocol> protocols);

  // The router answered the protocol (or did not, or refused at once: detail says why).
  void Answered(MappingProtocol protocol);
  void Silent(MappingProtocol protocol);
  void Refused(MappingProtocol protocol, std::string detail);

  // The protocol to ask for the mapping now, in the order they answered; each once.
  std::optional<MappingProtocol> NextToAsk();
  // No protocol is pending and none is left to ask.
  bool Over() const;
  // What came of it when it is over and none mapped: Refused when a router
  // answered, NoRouter when none did.
  PortMapping Outcome() const;

private:
  enum class Step { Pending, Answered, Asked, Silent, Refused };
  struct Entry {
    MappingProtocol protocol;
    Step step = Step::Pending;
    std::string detail{};
  };
  Entry* Find(MappingProtocol protocol);

  std::vector<Entry> entries_;
  std::vector<MappingProtocol> answerOrder_;
};

}  // namespace quorvil

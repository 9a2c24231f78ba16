/*
 * Keeps a step for each protocol and turns the routers' answers into the order in which protocols
 * are asked for the mapping. Reports move an entry on from Pending, and NextToAsk hands out the
 * answered ones singly. Once every entry has ended Silent or Refused, Over is true and Outcome
 * sums them up.
 */
#include "client/direct/portmap/ProtocolRace.h"

#include <algorithm>

namespace quorvil {

ProtocolRace::ProtocolRace(std::vector<MappingProtocol> protocols) {
  for (auto protocol : protocols) entries_.push_back({protocol});
}

ProtocolRace::Entry* ProtocolRace::Find(MappingProtocol protocol) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.protocol == protocol; });
  return found == entries_.end() ? nullptr : &*found;
}

void ProtocolRace::Answered(MappingProtocol protocol) {
  // A repeated or late answer finds the step already moved on, so a protocol enters answerOrder_
  // once at most.
  if (auto* entry = Find(protocol); entry && entry->step == Step::Pending) {
    entry->step = Step::Answered;
    answerOrder_.push_back(protocol);
  }
}

void ProtocolRace::Silent(MappingProtocol protocol) {
  if (auto* entry = Find(protocol); entry && (entry->step == Step::Pending || entry->step == Step::Asked)) {
    entry->step = Step::Silent;
  }
}

void ProtocolRace::Refused(MappingProtocol protocol, std::string detail) {
  if (auto* entry = Find(protocol); entry && entry->step != Step::Silent) {
    entry->step = Step::Refused;
    entry->detail = std::move(detail);
  }
}

std::optional<MappingProtocol> ProtocolRace::NextToAsk() {
  // A second call before the asked protocol has failed hands out the next one, so the caller must
  // wait for that result first.
  for (auto protocol : answerOrder_) {
    auto* entry = Find(protocol);
    if (entry->step == Step::Answered) {
      entry->step = Step::Asked;
      return protocol;
    }
  }
  return std::nullopt;
}

bool ProtocolRace::Over() const {
  return std::all_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.step == Step::Silent || e.step == Step::Refused; });
}

PortMapping ProtocolRace::Outcome() const {
  std::string detail;
  for (const auto& entry : entries_) {
    if (entry.step != Step::Refused) continue;
    if (!detail.empty()) detail.append("; ");
    detail.append(MappingProtocolName(entry.protocol)).append(": ").append(entry.detail);
  }
  // Each refusal adds at least its name and a colon, so an empty detail means that none refused.
  if (detail.empty()) return {.state = PortMapping::State::NoRouter, .detail = "no router answered"};
  return {.state = PortMapping::State::Refused, .detail = detail};
}

}  // namespace quorvil

#include "client/direct/portmap/PortMapper.h"

// Placeholder until the router protocols are in: no router ever answers.
namespace quorvil {

std::string_view MappingProtocolName(MappingProtocol protocol) {
  switch (protocol) {
    case MappingProtocol::Upnp: return "UPnP";
    case MappingProtocol::NatPmp: return "NAT-PMP";
    case MappingProtocol::Pcp: return "PCP";
    case MappingProtocol::None: break;
  }
  return "";
}

struct PortMapper::Worker {
  Changed changed;
};

PortMapper::PortMapper(uint32_t, uint16_t, Changed changed, PortMapperOptions)
    : worker_(std::make_unique<Worker>(Worker{std::move(changed)})) {}

PortMapper::~PortMapper() { Stop(); }

void PortMapper::Start() {
  worker_->changed(PortMapping{});
  worker_->changed(PortMapping{.state = PortMapping::State::NoRouter, .detail = "no router answered"});
}

void PortMapper::Stop() {}

}  // namespace quorvil

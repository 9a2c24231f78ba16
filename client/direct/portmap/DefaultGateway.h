#pragma once
// The IPv4 default gateway, where NAT-PMP and PCP ask for mappings: the
// default route of least metric in the kernel's routing table. Any thread.

#include <cstdint>
#include <string_view>

namespace quorvil {

// From the text of /proc/net/route; host byte order, 0 when there is none.
uint32_t ParseDefaultGateway(std::string_view routes);
// The same, read from /proc/net/route now.
uint32_t DefaultGateway();

}  // namespace quorvil

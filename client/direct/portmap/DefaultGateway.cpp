/*
 * Finds the IPv4 default gateway by reading the Linux routing table as text and picking the usable
 * default route with the lowest metric. The result is in host order, and 0 when no route qualifies
 * or the table cannot be read.
 */
#include "client/direct/portmap/DefaultGateway.h"

#include <arpa/inet.h>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace quorvil {
namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// The whole text must be hex digits that fit 32 bits; empty text, a trailing character or an
// overflow gives false.
bool ParseHex(const std::string& text, uint32_t* value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint32_t ParseDefaultGateway(std::string_view routes) {
  std::istringstream lines{std::string(routes)};
  std::string line;
  std::getline(lines, line);  // the column names
  uint32_t best = 0;
  uint32_t bestMetric = std::numeric_limits<uint32_t>::max();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> interface >> destination >> gateway >> flags >> references >> use >> metric >> mask)) continue;
    // Addresses are printed as the kernel holds them, in network byte order.
    uint32_t destinationValue, gatewayValue, flagsValue, metricValue, maskValue;
    if (!ParseHex(destination, &destinationValue) || !ParseHex(gateway, &gatewayValue) ||
        !ParseHex(flags, &flagsValue) || !ParseHex(mask, &maskValue)) {
      continue;
    }
    // The metric is read as decimal, unlike the hex fields above.
    auto [end, error] = std::from_chars(metric.data(), metric.data() + metric.size(), metricValue);
    if (error != std::errc() || end != metric.data() + metric.size()) continue;
    bool isDefault = destinationValue == 0 && maskValue == 0 && (flagsValue & kRouteUp) &&
                     (flagsValue & kRouteGateway) && gatewayValue != 0;
    // Strictly less, so of two default routes with equal metrics the earlier line wins.
    if (isDefault && metricValue < bestMetric) {
      // On a little-endian machine the text 0101A8C0 parses to 0x0101A8C0, which ntohl turns into
      // 0xC0A80101, 192.168.1.1.
      best = ntohl(gatewayValue);
      bestMetric = metricValue;
    }
  }
  return best;
}

uint32_t DefaultGateway() {
  std::ifstream file("/proc/net/route");
  std::stringstream text;
  text << file.rdbuf();
  return ParseDefaultGateway(text.str());
}

}  // namespace quorvil

#pragma once
// The spread of per-client times, as the load programs print it.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvil::bench {

struct Spread {
  double P50 = 0, P90 = 0, P99 = 0, Max = 0;
};

// Nearest-rank percentiles; all zero for no values.
inline Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  auto rank = [&](double fraction) {
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<size_t>(index, 1, values.size()) - 1];
  };
  spread = {rank(0.50), rank(0.90), rank(0.99), values.back()};
  return spread;
}

inline std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace quorvil::bench

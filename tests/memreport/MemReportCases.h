#pragma once
// The small program of the memory report's cases (MemReportCases.cpp).

#include <cstddef>

namespace quorvil::memreport::testing {

// Built without line information.
void AllocateWithoutLineInformation(void** block, std::size_t size);

}  // namespace quorvil::memreport::testing

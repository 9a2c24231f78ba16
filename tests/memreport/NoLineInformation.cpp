// Code without line information (built with -g0), as a caller that the
// report can only show by its address.

#include "tests/memreport/MemReportCases.h"

#include <cstdlib>

namespace quorvil::memreport::testing {

void AllocateWithoutLineInformation(void** block, std::size_t size) {
  *block = std::malloc(size);  // the store after the call keeps it from being a jump
}

}  // namespace quorvil::memreport::testing

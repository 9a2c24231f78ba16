#pragma once
// The text of the memory report, from what the tracker found: pure, so that
// every line can be checked to the byte without a heap hook. Report time
// only (it allocates). Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvil::memreport {

// What a leaked block is, as the report names it. 10, a counted string, has
// no C++ counterpart and does not occur here.
enum class BlockKind : uint8_t { Plain = 0, ObjectWithDispatchTable = 7, ClassInstance = 8 };

// One leaked block, as the report line shows it.
struct LeakedBlock {
  int32_t Tid = 0;
  uintptr_t Address = 0;
  std::size_t Size = 0;
  BlockKind Kind = BlockKind::Plain;
  uintptr_t TypeRef = 0;     // Kind 7: the dispatch table's address
  std::string ClassName;     // Kind 8
  std::string FirstBytes;    // Kind 0: the block's first bytes, at most 24 and at most Size
  uintptr_t Caller = 0;      // 0: unknown
  std::string CallerFile;    // the source file's name; empty: no line information
  int CallerLine = 0;
};

// The lines written at the end of a run, in their order, without line ends.
std::vector<std::string> MemReportLines(const std::string& executable, int64_t peakTrackedBytes,
                                        const std::vector<LeakedBlock>& leaked);

// A record's line: TID, address, bytes and the two columns of
// DescribeAllocation, cut to 255 characters.
std::string RecordLine(const LeakedBlock& block);
// The Memory Dump column (24 characters or more) and the Allocated by column.
std::string DescribeAllocation(const LeakedBlock& block);
// An address as at least 8 upper-case hexadecimal digits.
std::string HexAddress(uintptr_t address);

inline constexpr char kReportHeading[] = "TID  Address    Bytes              Memory Dump     Allocated by    ";
inline constexpr char kReportRule[] = "--- -------- -------- ------------------------ --------------------";

}  // namespace quorvil::memreport

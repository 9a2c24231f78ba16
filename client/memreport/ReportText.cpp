/*
 * Formats the leaked blocks and the peak heap use as the lines of the report, touching neither the
 * heap's records nor the log. Each block becomes one line: fixed-width numbers, then a description
 * of its contents padded to a column, then the place that requested it. Blocks keep the order they
 * are given in, so the caller must pass the newest first for the heading to hold.
 */
#include "client/memreport/ReportText.h"

#include <cinttypes>
#include <cstdio>

namespace quorvil::memreport {
namespace {

constexpr std::size_t kDumpWidth = 24;
constexpr std::size_t kLineLimit = 255;

// Columns of 3, 8, 8, 24 and 20 characters with four spaces between them make 67.
static_assert(sizeof kReportHeading - 1 == 67 && sizeof kReportRule - 1 == 67);

std::string Bytes(const char* label, int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%8" PRId64 " byte(s)", label, bytes);
  return text;
}

}  // namespace

std::string HexAddress(uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, address);
  return text;
}

std::string DescribeAllocation(const LeakedBlock& block) {
  std::string text;
  switch (block.Kind) {
    case BlockKind::ObjectWithDispatchTable:
      text = "(Object vmt: " + HexAddress(block.TypeRef) + ")";
      break;
    case BlockKind::ClassInstance:
      text = "(Class: " + block.ClassName + ")";
      break;
    case BlockKind::Plain:
      // Bounded by the block's size as well, so a short block shows only its own bytes. The
      // unsigned type matters: as signed char, bytes from 128 up would be negative and turn into
      // dots.
      for (std::size_t i = 0; i < block.FirstBytes.size() && i < kDumpWidth && i < block.Size; ++i) {
        const auto byte = static_cast<unsigned char>(block.FirstBytes[i]);
        text += byte < 32 ? '.' : static_cast<char>(byte);
      }
      break;
  }
  // "(Object vmt: 00401000)" has 22 characters and gets two spaces; a longer text is not cut and
  // pushes the next column right.
  if (text.size() < kDumpWidth) text.append(kDumpWidth - text.size(), ' ');
  if (block.Caller == 0) text += " [Unknown]";
  else if (!block.CallerFile.empty()) text += " [" + block.CallerFile + " #" + std::to_string(block.CallerLine) + "]";
  else text += " [Addr = " + HexAddress(block.Caller) + "]";
  return text;
}

std::string RecordLine(const LeakedBlock& block) {
  char start[64];
  // The widths are minimums: a longer thread id, address or size widens its column, and even the
  // longest values fit in 64 bytes.
  std::snprintf(start, sizeof start, "%3" PRId32 " %s %8zu ", block.Tid, HexAddress(block.Address).c_str(), block.Size);
  std::string line = start + DescribeAllocation(block);
  // The cut takes the end of the line, so a very long class name can cost the call site.
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  return line;
}

std::vector<std::string> MemReportLines(const std::string& executable, int64_t peakTrackedBytes,
                                        const std::vector<LeakedBlock>& leaked) {
  std::vector<std::string> lines = {
      "---- [ General Information ] ----",
      "",
      " Executable: " + executable,
      Bytes(" Maximum used memory: ", peakTrackedBytes),
      "",
  };
  if (leaked.empty()) {
    lines.push_back(" No memory leakage detected.");
  } else {
    lines.insert(lines.end(), {"---- [ Memory Leakage Information: ] ----", "",
                               "Leaked memory blocks (first is the youngest...) :", kReportHeading, kReportRule});
    int64_t sum = 0;
    for (const auto& block : leaked) {
      lines.push_back(RecordLine(block));
      sum += static_cast<int64_t>(block.Size);
    }
    lines.push_back("");
    lines.push_back(Bytes("Summary of leaked memory: ", sum));
  }
  lines.push_back("");
  lines.push_back("---- [ END OF FILE ] ----");
  return lines;
}

}  // namespace quorvil::memreport

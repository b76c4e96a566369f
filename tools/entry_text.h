// What the commands say of a record, its blocks and its archive member, in the same words and
// figures wherever they show them.
#ifndef DARUZE_TOOLS_ENTRY_TEXT_H
#define DARUZE_TOOLS_ENTRY_TEXT_H

#include <daruze/daruze.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace daruze::tools {

// The members of a scan by name, as the library finds members: the first member of each name in
// front of the first nameless header.
class MemberNames {
 public:
  explicit MemberNames(const ArchiveScan& scan);
  // Null when there is none.
  const Member* Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, const Member*> first_;
};

// "61.6%" of packed to original size, "-" when the original is empty.
std::string Ratio(uint32_t packed, uint32_t original);

// A size for people: "812 bytes", "4.7 kB", "1.4 MB", "23 GB" (powers of 1000, as disks are sold).
std::string HumanSize(uint64_t bytes);

// "2026-12-22 14:05:06" from an MS-DOS packed date and time.
std::string DosStampText(uint16_t date, uint16_t time);

// Sixteen bytes a line: "  OFFSET  hex bytes  |printable ASCII, else .|".
std::string HexDump(std::span<const uint8_t> bytes);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_ENTRY_TEXT_H

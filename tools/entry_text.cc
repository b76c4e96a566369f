/*
 * Turns sizes, dates and raw bytes into the text that commands show, with functions that depend on
 * their arguments alone, and finds archive members by name through an index built once from a
 * scan.
 */
#include "entry_text.h"

#include <cstdio>
#include <iterator>

namespace daruze::tools {

namespace {

// A key that is the same for names SameEntryName takes for one: ASCII letters in upper case.
std::string Key(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

// The map stores addresses of the scan's members, so the scan must outlive this object and its
// member list must not change. emplace leaves a key that is already there alone, which is how the
// first of two members wins.
MemberNames::MemberNames(const ArchiveScan& scan) {
  for (const Member& member : scan.members) {
    if (member.name.empty()) break;
    first_.emplace(Key(member.name), &member);
  }
}

const Member* MemberNames::Find(const std::string& name) const {
  auto found = first_.find(Key(name));
  return found != first_.end() ? found->second : nullptr;
}

std::string Ratio(uint32_t packed, uint32_t original) {
  if (original == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * packed / original);
  return text;
}

std::string HumanSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // A figure is shown to three digits at most, and one that would round up to 1000 is the next unit's.
  while (unit + 1 < std::size(kUnits) && value >= 999.5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  // 99949 bytes prints as "99.9 kB"; 99950 would round to "100.0", four digits, so from there the
  // decimal is dropped and it prints as "100 kB".
  std::snprintf(text, sizeof text, value < 99.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string DosStampText(uint16_t date, uint16_t time) {
  char text[32];
  // Seconds are stored halved, in five bits: 0x5D96 and 0x70A3 give 2026-12-22 14:05:06. No field
  // is checked for range, so a zero date prints as 1980-00-00.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu, time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

std::string HexDump(std::span<const uint8_t> bytes) {
  std::string dump;
  char cell[24];
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::snprintf(cell, sizeof cell, "  %08zx ", row);
    dump += cell;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        dump += cell;
      } else {
        // As wide as one " %02x" cell, so the text column of a short last row lines up with the
        // rows above.
        dump += "   ";
      }
    }
    dump += "  |";
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      dump += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    dump += "|\n";
  }
  return dump;
}

}  // namespace daruze::tools

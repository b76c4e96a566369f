// The program's own reader of a library's archive file, as far as the level-0 member header goes:
// it walks the headers from offset 0 and records each member's fields and every fault it meets,
// never reading member data. The library keeps its scanner inside; the program sees the archive
// only as a file.
//
// Level-0 header: byte 0 size H (header bytes from offset 2 on), byte 1 checksum (sum of bytes 2 to
// H + 1, modulo 256), bytes 2-6 method, 7-10 packed size, 11-14 original size, 15-16 time, 17-18
// date (MS-DOS packed), 19 attribute, 20 level, 21 name length n, 22.. name, then the CRC-16 of the
// original bytes (0 when none was computed). The data follows the header; a byte 0 ends the archive.
#ifndef DARUZE_TOOLS_MEMBER_SCAN_H
#define DARUZE_TOOLS_MEMBER_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

namespace daruze::tools {

struct MemberHeader {
  uint64_t offset = 0;  // of the header's first byte
  unsigned headerSize = 0;
  unsigned storedChecksum = 0;
  unsigned checksum = 0;  // computed over the bytes as read
  std::string method;
  uint32_t packedSize = 0;
  uint32_t originalSize = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  unsigned attribute = 0;
  unsigned level = 0;
  std::string name;
  uint16_t crc = 0;
  bool hasCrcField = false;  // the header is long enough to hold the CRC-16 field

  bool ChecksumHolds() const { return storedChecksum == checksum; }
  bool KnownMethod() const { return method == "-lh0-" || method == "-lh1-"; }
  uint64_t DataOffset() const { return offset + headerSize + 2; }
};

struct ArchiveScan {
  uint64_t fileSize = 0;
  std::vector<MemberHeader> members;  // in file order, up to the first fault that stops the walk
  std::vector<std::string> faults;    // in words, with offsets
};

// Walks the archive file at `path`. False when the file cannot be read at all (`error` says why);
// otherwise true, with what the walk found and every fault in `scan`.
bool ScanArchive(const std::string& path, ArchiveScan& scan, std::string& error);

// The archive file beside a catalog: its path with the extension replaced by ".CLH"; when no file of
// that exact name exists, the one file in that directory whose name matches ignoring the case of
// ASCII letters.
std::string ArchivePathOf(const std::string& catalogPath);

// CRC-16 (reflected polynomial 0xA001, start 0) as LHarc headers carry it.
uint16_t Crc16(uint16_t crc, const uint8_t* bytes, size_t count);

// "2026-12-22 14:05:06" from an MS-DOS packed date and time.
std::string DosStampText(uint16_t date, uint16_t time);

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_MEMBER_SCAN_H

/*
 * Walks an LHarc archive from header to header without reading the packed data, gathering the
 * members and a text for each fault met. Each member's header and packed size give the place of
 * the next header, so the walk ends early once a header can't be relied on for that. Helpers
 * beside it find the archive that belongs to a catalog path, compute a CRC-16 and turn DOS date
 * and time words into text.
 */
#include "member_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <daruze/daruze.hpp>

namespace daruze::tools {
namespace {

std::string At(uint64_t offset) { return "at offset " + std::to_string(offset); }

// The top byte is widened before its shift, since shifting a promoted int by 24 could reach the
// sign bit. The bytes 34 12 00 80 give 0x80001234.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads up to `count` bytes at `offset`; the number read, or -1 on failure.
ssize_t ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  // One pread may deliver less than asked, so the loop goes on until the count is met or the file
  // ends. An interrupted call is repeated, and a short result therefore means the end of the file.
  while (done < count) {
    ssize_t got = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// Returns false only when the file can't be opened, examined or read. Damage in the content is put
// into scan.faults and still returns true, with the members found up to that point.
bool ScanArchive(const std::string& path, ArchiveScan& scan, std::string& error) {
  scan = ArchiveScan{};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  scan.fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t offset = 0;
  bool failed = false;
  while (offset < scan.fileSize) {
    // Room for the largest header: a size byte of at most 255, plus the size and checksum bytes,
    // which it doesn't count.
    uint8_t block[257];
    ssize_t got = ReadAt(fd, block, 2, offset);
    if (got < 0) { failed = true; break; }
    // A size of zero marks the end of the archive. In a file of 100 bytes with the mark at offset
    // 89, 10 bytes are reported behind it.
    if (block[0] == 0) {
      uint64_t after = offset + 1;
      if (after < scan.fileSize) {
        scan.faults.push_back(std::to_string(scan.fileSize - after) +
                              " bytes stand behind the end-of-archive byte " + At(offset));
      }
      close(fd);
      return true;
    }
    MemberHeader header;
    header.offset = offset;
    header.headerSize = block[0];
    size_t whole = header.headerSize + 2u;
    got = ReadAt(fd, block, whole, offset);
    if (got < 0) { failed = true; break; }
    if (static_cast<size_t>(got) < whole) {
      scan.faults.push_back("member header " + At(offset) + " is cut short by the end of the file");
      close(fd);
      return true;
    }
    // The size counts from byte 2: 20 bytes of fixed fields, the name and two CRC bytes, so a name
    // of 8 needs at least 30. Testing for 22 first keeps the subtraction from going below zero.
    if (header.headerSize < 22 || block[21] > header.headerSize - 22) {
      scan.faults.push_back("member header " + At(offset) + " has size " + std::to_string(header.headerSize) +
                            ", too small for its fields");
      close(fd);
      return true;
    }
    header.storedChecksum = block[1];
    // The sum starts at byte 2, leaving out the size and the stored checksum, and keeps its low 8
    // bits: 0x1F3 becomes 0xF3.
    for (size_t i = 2; i < whole; ++i) header.checksum = (header.checksum + block[i]) & 0xFF;
    header.method.assign(reinterpret_cast<const char*>(block + 2), 5);
    header.packedSize = Le32(block + 7);
    header.originalSize = Le32(block + 11);
    header.time = Le16(block + 15);
    header.date = Le16(block + 17);
    header.attribute = block[19];
    header.level = block[20];
    size_t nameLength = block[21];
    header.name.assign(reinterpret_cast<const char*>(block + 22), nameLength);
    header.hasCrcField = 22 + nameLength + 2 <= whole;
    if (header.hasCrcField) header.crc = Le16(block + 22 + nameLength);
    // The member is recorded before the checks below, so one with a wrong checksum or unknown
    // method is listed along with its fault.
    scan.members.push_back(header);
    if (!header.ChecksumHolds()) {
      char text[96];
      std::snprintf(text, sizeof text, "member header %s: checksum 0x%02X stored, 0x%02X computed",
                    At(offset).c_str(), header.storedChecksum, header.checksum);
      scan.faults.push_back(text);
    }
    if (!header.KnownMethod()) {
      scan.faults.push_back("member " + At(offset) + ": method \"" + header.method + "\" is neither -lh0- nor -lh1-");
    }
    if (header.level != 0) {
      scan.faults.push_back("member " + At(offset) + ": header level " + std::to_string(header.level) +
                            " is not level 0");
    }
    if (nameLength == 0) {
      scan.faults.push_back("member " + At(offset) + " has no name; the members behind it cannot be found");
    }
    // A member may end exactly at the end of the file; the loop then stops and the absent end byte
    // is reported after it.
    uint64_t next = header.DataOffset() + header.packedSize;
    if (next > scan.fileSize) {
      scan.faults.push_back("member " + At(offset) + ": its " + std::to_string(header.packedSize) +
                            " packed bytes run past the end of the file");
      close(fd);
      return true;
    }
    offset = next;
  }
  if (failed) {
    // The error text is made before close, which may change errno.
    error = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  // An empty file reaches this point without members and gets no fault.
  if (!scan.members.empty()) scan.faults.push_back("the archive does not end with the end-of-archive byte");
  close(fd);
  return true;
}

std::string ArchivePathOf(const std::string& catalogPath) {
  size_t slash = catalogPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = catalogPath.rfind('.');
  // A dot counts as the start of an extension only within the file name: "a.b/SET" becomes
  // "a.b/SET.CLH", not "a.CLH".
  std::string stem = (dot != std::string::npos && dot >= nameStart) ? catalogPath.substr(0, dot) : catalogPath;
  std::string exact = stem + ".CLH";
  struct stat st{};
  if (stat(exact.c_str(), &st) == 0) return exact;

  // The "." serves only to open the directory; the returned path keeps the caller's own prefix.
  std::string directory = nameStart == 0 ? "." : catalogPath.substr(0, nameStart);
  std::string wanted = exact.substr(nameStart);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return exact;
  std::string found;
  int matches = 0;
  while (dirent* item = readdir(dir)) {
    if (SameEntryName(item->d_name, wanted)) {
      found = item->d_name;
      ++matches;
    }
  }
  closedir(dir);
  // With no match or several, the choice would be a guess, so the exact name is returned even
  // though nothing stands there.
  if (matches != 1) return exact;
  return catalogPath.substr(0, nameStart) + found;
}

// Works from the low bit up with the reflected polynomial 0xA001. The caller passes the running
// value, so data can be fed in pieces; starting from 0, "123456789" gives 0xBB3D.
uint16_t Crc16(uint16_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Date 0x2B4F and time 0x6D2A give "2001-10-15 13:41:20"; seconds are stored halved. Fields aren't
// range-checked, so a zero date reads 1980-00-00.
std::string DosStampText(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu, time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

}  // namespace daruze::tools

/*
 * Sums a header's bytes for its checksum, cuts paths down to a file name and compares counted
 * names with C strings.
 */
#include "archive/member_header.h"

#include <cstring>

namespace daruze::archive {

uint8_t HeaderChecksum(const uint8_t* header) {
  unsigned sum = 0;
  // Offsets 0 and 1 stay out, so storing the checksum leaves the sum unchanged.
  size_t end = size_t{header[kHeaderSizeAt]} + 2;
  for (size_t at = 2; at < end; ++at) sum += header[at];
  return static_cast<uint8_t>(sum);
}

const char* LastComponent(const char* path) {
  const char* last = path;
  for (const char* at = path; *at != '\0'; ++at) {
    // A trailing separator leaves an empty result: "a/b/" gives "".
    if (*at == '/' || *at == '\\' || *at == ':') last = at + 1;
  }
  return last;
}

namespace {

uint8_t FoldAsciiLetter(uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 0x20) : byte;
}

}  // namespace

bool NamesMatch(const uint8_t* stored, size_t length, const char* name) {
  // Equal lengths keep name[i] inside the string below.
  if (std::strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldAsciiLetter(stored[i]) != FoldAsciiLetter(static_cast<uint8_t>(name[i]))) return false;
  }
  return true;
}

}  // namespace daruze::archive

/*
 * Reads member headers straight from a file descriptor, in two ways that share OpenForSurvey and
 * Describe. SurveyArchive follows the sizes from header to header and records why it had to stop;
 * a wrong checksum does not end its walk. FindMemberHeaders walks too, but stops at the first
 * header that does not hold, then scans the file in chunks for plausible headers the walk did not
 * reach and merges both lists by offset. Each closes the descriptor once, behind its loops, so the
 * loops must leave by break and not by return.
 */
#include "archive/archive_survey.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "format/member_header.h"

namespace daruze::archive {
namespace {

// A whole header block (H + 2 bytes, its fields inside it) as it stands at `offset`.
SurveyedMember Describe(const uint8_t* block, uint64_t offset) {
  format::MemberHeader header(const_cast<uint8_t*>(block));
  SurveyedMember member;
  member.offset = offset;
  member.headerSize = header.HeaderSize();
  member.storedChecksum = header.Checksum();
  member.checksum = format::HeaderChecksum(block);
  member.method.assign(reinterpret_cast<const char*>(block + format::kMethodAt), 5);
  member.packedSize = header.PackedSize();
  member.originalSize = header.OriginalSize();
  member.time = header.Time();
  member.date = header.Date();
  member.attribute = header.Attribute();
  member.level = header.Level();
  member.name = std::string(header.NameText());
  member.hasCrcField = true;
  member.crc = header.Crc();
  return member;
}

// The file's descriptor and length, for the reads of a survey or a search.
ArchiveCode OpenForSurvey(runtime::Platform& platform, const char* path, int& fd, uint64_t& fileSize) {
  // On Done the caller owns `fd` and must close it; on a failure nothing is left open.
  fd = platform.Open(path, O_RDONLY, 0);
  if (fd < 0) return ArchiveCode::NoArchive;
  struct stat info;
  if (platform.FileStat(fd, &info) != 0) {
    platform.Close(fd);
    return ArchiveCode::ArchiveReadFailed;
  }
  fileSize = static_cast<uint64_t>(info.st_size);
  return ArchiveCode::Done;
}

}  // namespace

ArchiveCode SurveyArchive(runtime::Platform& platform, const char* path, ArchiveSurvey& survey) {
  using Ending = ArchiveSurvey::Ending;
  survey = ArchiveSurvey{};
  int fd = 0;
  if (ArchiveCode opened = OpenForSurvey(platform, path, fd, survey.fileSize); opened != ArchiveCode::Done) {
    return opened;
  }
  ArchiveCode result = ArchiveCode::Done;
  uint64_t offset = 0;
  for (;;) {
    // Set before any exit, so that every ending but DataPastEnd names the offset where the next
    // header was looked for.
    survey.endOffset = offset;
    if (offset >= survey.fileSize) {
      survey.ending = Ending::EndOfFile;
      break;
    }
    uint8_t block[256 + 2];
    // The size byte is read alone: an end byte may be the file's last, with no header behind it to
    // read.
    ssize_t got = platform.ReadAt(fd, block, 1, static_cast<off_t>(offset));
    if (got != 1) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    if (block[format::kHeaderSizeAt] == format::kEndOfArchive) {
      survey.ending = Ending::EndByte;
      survey.trailingBytes = survey.fileSize - offset - 1;
      break;
    }
    const size_t whole = size_t{block[format::kHeaderSizeAt]} + 2;
    got = platform.ReadAt(fd, block, whole, static_cast<off_t>(offset));
    if (got < 0) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    if (static_cast<size_t>(got) < whole) {
      survey.ending = Ending::CutHeader;
      break;
    }
    format::MemberHeader header(block);
    if (!header.FieldsFit()) {
      survey.ending = Ending::SmallHeader;
      break;
    }
    // Listed before its data is checked, so that a member whose data is cut off still appears.
    survey.members.push_back(Describe(block, offset));
    // A header at 100 with size byte 30 and 500 packed bytes leads to 100 + 32 + 500 = 632. A
    // `next` equal to the file size is no overrun: the following round ends with EndOfFile.
    const uint64_t next = offset + whole + header.PackedSize();
    if (next > survey.fileSize) {
      survey.ending = Ending::DataPastEnd;
      survey.endOffset = next;
      break;
    }
    offset = next;
  }
  platform.Close(fd);
  return result;
}

ArchiveCode FindMemberHeaders(runtime::Platform& platform, const char* path, std::vector<FoundHeader>& found,
                              uint64_t& fileSize) {
  found.clear();
  fileSize = 0;
  int fd = 0;
  if (ArchiveCode opened = OpenForSurvey(platform, path, fd, fileSize); opened != ArchiveCode::Done) return opened;
  constexpr size_t kLongestHeader = 255 + 2;
  // The walk: each header whose checksum holds and whose fields fit leads to the next.
  ArchiveCode result = ArchiveCode::Done;
  std::vector<uint8_t> block(kLongestHeader);
  for (uint64_t offset = 0; offset < fileSize;) {
    ssize_t got = platform.ReadAt(fd, block.data(), kLongestHeader, static_cast<off_t>(offset));
    if (got < 0) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    const size_t whole = size_t{block[format::kHeaderSizeAt]} + 2;
    format::MemberHeader header(block.data());
    // A short read leaves older bytes in the block, so the length is tested before the fields and
    // the checksum are.
    if (got == 0 || header.HeaderSize() == format::kEndOfArchive || static_cast<size_t>(got) < whole ||
        !header.FieldsFit() || format::HeaderChecksum(block.data()) != header.Checksum()) {
      break;
    }
    found.push_back({Describe(block.data(), offset), format::FlawOf(block.data(), fileSize - offset), true});
    offset += whole + header.PackedSize();
  }
  // The search: a method id at offset 2 leads to a closer look. Chunks overlap by a header's length,
  // so that every header that begins in a chunk lies in it whole.
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> chunk(kChunk + kLongestHeader);
  size_t walked = found.size();
  size_t next = 0;  // the first walked header not yet passed
  for (uint64_t start = 0; result == ArchiveCode::Done && start < fileSize; start += kChunk) {
    ssize_t got = platform.ReadAt(fd, chunk.data(), chunk.size(), static_cast<off_t>(start));
    if (got < 0) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    const auto length = static_cast<size_t>(got);
    const size_t positions = std::min(length, kChunk);
    for (size_t at = 0; at < positions; ++at) {
      const auto* dash = static_cast<const uint8_t*>(
          at + format::kMethodAt < length ? std::memchr(chunk.data() + at + format::kMethodAt, '-',
                                                        length - at - format::kMethodAt)
                                          : nullptr);
      if (dash == nullptr) break;
      // Jumps to where a header with this dash would begin: a dash at 10 gives 8. A rejected
      // position resumes the search one byte further on.
      at = static_cast<size_t>(dash - chunk.data()) - format::kMethodAt;
      // Such a header begins in the overlap. The next chunk starts there and will meet it; taking
      // it here would list it twice.
      if (at >= positions) break;
      const uint64_t offset = start + at;
      if (format::FlawOf(chunk.data() + at, fileSize - offset) != format::HeaderFlaw::None) continue;
      while (next < walked && found[next].member.offset < offset) ++next;
      // Both sides run upwards, so `next` never goes back. Headers the walk listed are skipped,
      // which keeps each offset unique.
      if (next < walked && found[next].member.offset == offset) continue;
      found.push_back({Describe(chunk.data() + at, offset), format::HeaderFlaw::None, false});
    }
  }
  platform.Close(fd);
  // Both parts are already in offset order, so a merge is enough. It also runs after a failed
  // read, so that what was found until then is in order.
  std::inplace_merge(found.begin(), found.begin() + static_cast<ptrdiff_t>(walked), found.end(),
                     [](const FoundHeader& a, const FoundHeader& b) { return a.member.offset < b.member.offset; });
  return result;
}

}  // namespace daruze::archive

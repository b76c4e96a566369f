/*
 * Lists the member headers of an archive file without writing to it. Both entry points get an open
 * descriptor from one helper, which leaves nothing open when it fails, and close it themselves
 * once reading is done. The survey copies what a single header walk meets and how it ended. The
 * search starts with a walk that holds checksums, then scans the file for plausible headers the
 * walk did not reach and merges both lists by offset.
 */
#include "archive/archive_survey.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/member_header.h"

namespace daruze::archive {
namespace {

// The file's descriptor and length, for the reads of a survey or a search.
EngineStatus OpenForSurvey(runtime::Platform& platform, const char* path, int& fd, uint64_t& fileSize) {
  fd = platform.Open(path, runtime::kOpenRead, 0);
  if (fd < 0) return ArchiveOpenFailure(errno);
  runtime::FileInfo info;
  if (platform.FileStat(fd, info) != 0) {
    // Saved first, because closing may overwrite errno.
    const int error = errno;
    platform.Close(fd);
    return ArchiveReadFailure(error);
  }
  fileSize = static_cast<uint64_t>(info.size);
  return EngineStatus::Ok();
}

}  // namespace

EngineStatus SurveyArchive(runtime::Platform& platform, const char* path, ArchiveSurvey& survey) {
  survey = ArchiveSurvey{};
  int fd = 0;
  if (EngineStatus opened = OpenForSurvey(platform, path, fd, survey.fileSize); !opened.ok()) return opened;
  HeaderWalk walk(platform, fd, survey.fileSize, false);
  while (walk.Next()) survey.members.push_back(DescribeHeader(walk.Header().Bytes(), walk.Offset()));
  platform.Close(fd);
  // After a failed read the survey keeps the members met so far, but its ending is only the
  // default.
  if (walk.Failed()) return ArchiveReadFailure(walk.Error());
  survey.ending = walk.Ending();
  survey.endOffset = walk.EndOffset();
  // With a file of 100 bytes and the end byte at 90, 100 - 90 - 1 = 9 bytes trail; for the other
  // endings the count stays 0.
  if (survey.ending == Ending::EndByte) survey.trailingBytes = survey.fileSize - survey.endOffset - 1;
  return EngineStatus::Ok();
}

EngineStatus FindMemberHeaders(runtime::Platform& platform, const char* path, std::vector<FoundHeader>& found,
                               uint64_t& fileSize) {
  found.clear();
  fileSize = 0;
  int fd = 0;
  if (EngineStatus opened = OpenForSurvey(platform, path, fd, fileSize); !opened.ok()) return opened;
  // The walk: each header whose checksum holds and whose fields fit leads to the next.
  EngineStatus result;
  {
    HeaderWalk walk(platform, fd, fileSize, true);
    while (walk.Next()) {
      const uint8_t* block = walk.Header().Bytes();
      const uint64_t offset = walk.Offset();
      found.push_back({DescribeHeader(block, offset), format::FlawOf(block, fileSize - offset), true});
    }
    if (walk.Failed()) result = ArchiveReadFailure(walk.Error());
  }
  // The search: a method id at offset 2 leads to a closer look. Chunks overlap by a header's length,
  // so that every header that begins in a chunk lies in it whole.
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> chunk(kChunk + format::kLongestHeader);
  size_t walked = found.size();
  size_t next = 0;  // the first walked header not yet passed
  for (uint64_t start = 0; result.ok() && start < fileSize; start += kChunk) {
    int64_t got = platform.ReadAt(fd, chunk.data(), chunk.size(), static_cast<int64_t>(start));
    if (got < 0) {
      result = ArchiveReadFailure(errno);
      break;
    }
    const auto length = static_cast<size_t>(got);
    // Headers that begin in the overlap are left to the next chunk, so none is found twice.
    const size_t positions = std::min(length, kChunk);
    for (size_t at = 0; at < positions; ++at) {
      const auto* dash = static_cast<const uint8_t*>(
          at + format::kMethodAt < length ? std::memchr(chunk.data() + at + format::kMethodAt, '-',
                                                        length - at - format::kMethodAt)
                                          : nullptr);
      if (dash == nullptr) break;
      // The dash is taken for the start of a method id, so a dash at index 7 puts the header at 5.
      at = static_cast<size_t>(dash - chunk.data()) - format::kMethodAt;
      if (at >= positions) break;
      const uint64_t offset = start + at;
      if (format::FlawOf(chunk.data() + at, fileSize - offset) != format::HeaderFlaw::None) continue;
      while (next < walked && found[next].member.offset < offset) ++next;
      // Both lists ascend, so one cursor is enough to skip what the walk already recorded.
      if (next < walked && found[next].member.offset == offset) continue;
      found.push_back({DescribeHeader(chunk.data() + at, offset), format::HeaderFlaw::None, false});
    }
  }
  platform.Close(fd);
  // Each part is already in offset order, even when a failed read cut it short.
  std::inplace_merge(found.begin(), found.begin() + static_cast<ptrdiff_t>(walked), found.end(),
                     [](const FoundHeader& a, const FoundHeader& b) { return a.member.offset < b.member.offset; });
  return result;
}

}  // namespace daruze::archive

#include "archive/archive_survey.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "format/member_header.h"

namespace daruze::archive {

ArchiveCode SurveyArchive(runtime::Platform& platform, const char* path, ArchiveSurvey& survey) {
  using Ending = ArchiveSurvey::Ending;
  survey = ArchiveSurvey{};
  int fd = platform.Open(path, O_RDONLY, 0);
  if (fd < 0) return ArchiveCode::NoArchive;
  struct stat info;
  if (platform.FileStat(fd, &info) != 0) {
    platform.Close(fd);
    return ArchiveCode::ArchiveReadFailed;
  }
  survey.fileSize = static_cast<uint64_t>(info.st_size);
  ArchiveCode result = ArchiveCode::Done;
  uint64_t offset = 0;
  for (;;) {
    survey.endOffset = offset;
    if (offset >= survey.fileSize) {
      survey.ending = Ending::EndOfFile;
      break;
    }
    uint8_t block[256 + 2];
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
    survey.members.push_back(member);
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

}  // namespace daruze::archive

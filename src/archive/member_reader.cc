#include "archive/member_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "format/crc16.h"
#include "format/names.h"
#include "runtime/files.h"

namespace daruze::archive {
namespace {

using namespace format;
using runtime::Stream;

// The error number behind a stream's read that came back short: none when it met the end.
int ReadError(const Stream& stream) { return stream.Failed() ? errno : 0; }

}  // namespace

void MemberReader::ReleaseHeader() {
  if (currentHeader_ != nullptr) platform_.Release(currentHeader_);
  currentHeader_ = nullptr;
}

EngineStatus MemberReader::ReadHeader(Stream& stream, bool checksumMustHold, bool& atEnd) {
  ReleaseHeader();
  atEnd = false;
  int size = stream.GetByte();
  if (size < 0 && stream.Failed()) return ArchiveReadFailure(errno);
  if (size < 0 || size == kEndOfArchive) {
    atEnd = true;
    return EngineStatus::Ok();
  }
  auto* block = static_cast<uint8_t*>(platform_.Allocate(static_cast<size_t>(size) + 2));
  if (block == nullptr) return OutOfMemory(errno);
  block[kHeaderSizeAt] = static_cast<uint8_t>(size);
  size_t rest = static_cast<size_t>(size) + 1;
  if (stream.Read(block + 1, rest) != rest) {
    const int error = ReadError(stream);
    platform_.Release(block);
    return ArchiveReadFailure(error);
  }
  MemberHeader header(block);
  // A header whose name or CRC-16 field would lie outside it is damaged like one whose checksum
  // does not hold: no field is read from beyond the header.
  if ((checksumMustHold && HeaderChecksum(block) != header.Checksum()) || !header.FieldsFit()) {
    platform_.Release(block);
    return ArchiveDamage();
  }
  currentHeader_ = block;
  return EngineStatus::Ok();
}

EngineStatus MemberReader::ReadMemberHeader(Stream& stream) {
  bool atEnd = false;
  EngineStatus read = ReadHeader(stream, true, atEnd);
  if (read.ok() && atEnd) return ArchiveDamage();
  return read;
}

EngineStatus MemberReader::Finish(EngineStatus result) const {
  return channel_.status.ok() ? result : channel_.status;
}

ArchiveIndex::Search MemberReader::Lookup(const char* path, std::string_view name, ArchiveIndex*& index) {
  if (index != nullptr) {
    if (std::optional<ArchiveIndex::Search> search = indexes_.Search(*index, inputStream_, name)) return *search;
    indexes_.Forget(path);
  }
  if (std::optional<ArchiveIndex::Search> search = indexes_.Find(path, inputStream_, name, index)) return *search;
  return ArchiveIndex::Search{ArchiveReadFailure(indexes_.ReadError())};
}

// ---- extraction

EngineStatus MemberReader::ExtractMember(const char* archivePath, const char* destinationPath) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveOpenFailure(errno);
  ArchiveIndex* index = nullptr;
  const ArchiveIndex::Search search =
      destinationPath[0] != '\0' ? Lookup(archivePath, LastComponent(destinationPath), index) : ArchiveIndex::Search{};
  EngineStatus result = search.status;
  if (search.Found()) {
    // One member is read, and no more than its bytes (and the byte behind) are read from the file.
    inputStream_.SetReadAhead(size_t{search.span} + 1);
    result = inputStream_.Seek(search.offset, SEEK_SET) ? ReadMemberHeader(inputStream_) : ArchiveReadFailure(errno);
  }
  if (result.ok()) result = ExpandMember(inputStream_, destinationPath);
  ReleaseHeader();
  inputStream_.Close();
  return Finish(std::move(result));
}

EngineStatus MemberReader::ExpandMember(Stream& archiveStream, const char* destinationPath) {
  // The folder is opened once, and the file made in it by its name.
  const std::string path(destinationPath);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folder = platform_.OpenDirectory(runtime::DirectoryOf(path).c_str());
  if (folder < 0) return ImageOpenFailure(errno);
  EngineStatus result = ExpandMember(archiveStream, folder, name.c_str());
  platform_.Close(folder);
  return result;
}

EngineStatus MemberReader::ExpandMember(Stream& archiveStream, int folder, const char* name) {
  // The member is expanded into a new file beside the destination, which takes the destination's
  // place only once it is whole, its CRC checked and its stamp set: a damaged member or a full disk
  // leave the destination as it was, and a link standing at the destination is replaced, never
  // followed. A file that is replaced hands its permission bits on, and is only replaced by one
  // that is on the disk. Where no file stands yet, the new one is made without a name where the
  // file system allows it, and given the destination's name once whole: a process killed halfway
  // leaves nothing behind. Every step is taken in the open folder by a name in it, so that a rename
  // of the folder, or a link put in its place, cannot carry the file elsewhere.
  runtime::FileInfo existing;
  const bool replacing = platform_.StatIn(folder, name, existing) == 0;
  if (!replacing && errno != ENOENT) return ImageOpenFailure(errno);
  if (replacing && existing.IsFolder()) return ImageOpenFailure(0);
  // A file the process may not write is not replaced either.
  if (replacing && existing.IsRegular()) {
    int fd = platform_.OpenIn(folder, name, runtime::kOpenWrite, 0);
    if (fd < 0) return ImageOpenFailure(errno);
    platform_.Close(fd);
  }
  int fd = -1;
  std::string fresh;  // the name of the new file in the folder, unless it has none
  if (!replacing) fd = platform_.OpenAnonymousIn(folder, 0666);
  const bool anonymous = fd > 0;
  if (!anonymous) {
    fresh = runtime::MakeFileInFolder(platform_, folder, fd);
    if (fresh.empty()) return ImageOpenFailure(errno);
  }
  outputStream_.Adopt(fd, Stream::Style::Update);
  EngineStatus result = ExpandInto(archiveStream, outputStream_);
  const bool regular = replacing && existing.IsRegular();
  if (result.ok() && (!outputStream_.Flush() || (regular && platform_.Sync(fd) != 0))) {
    result = ImageWriteFailure(errno);
  }
  // The stamp is set through the descriptor, once no byte is written any more; of the attribute
  // only the read-only bit has a counterpart here, and it is cleared: the owner may write the file.
  MemberHeader header(currentHeader_);
  runtime::FileInfo made;
  if (result.ok() &&
      (platform_.SetFileTimes(fd, runtime::UnpackDosStamp({header.Time(), header.Date()})) != 0 ||
       platform_.FileStat(fd, made) != 0)) {
    result = ImageWriteFailure(errno);
  }
  const runtime::Permissions mode = (regular ? existing.permissions : made.permissions) | runtime::kOwnerWrite;
  if (result.ok() && mode != made.permissions && platform_.FileChangeMode(fd, mode) != 0) {
    result = ImageWriteFailure(errno);
  }
  if (anonymous) {
    // Named while it is open: closed, it would go.
    if (result.ok() && !NameNewFile(fd, folder, name)) result = ImageWriteFailure(errno);
    if (!outputStream_.Close() && result.ok()) {
      result = ImageWriteFailure(errno);
      platform_.UnlinkIn(folder, name);
    }
    return result;
  }
  if (!outputStream_.Close() && result.ok()) result = ImageWriteFailure(errno);
  if (result.ok() && platform_.RenameIn(folder, fresh.c_str(), name) != 0) result = ImageWriteFailure(errno);
  if (!result.ok()) platform_.UnlinkIn(folder, fresh.c_str());
  return result;
}

bool MemberReader::NameNewFile(int fd, int folder, const char* name) {
  if (platform_.LinkIn(fd, folder, name) == 0) return true;
  if (errno != EEXIST) return false;
  // A file came to stand there meanwhile: it is replaced, as a rename replaces it.
  std::string named;
  if (!runtime::LinkInFolderUnderFreshName(platform_, fd, folder, named)) return false;
  if (platform_.RenameIn(folder, named.c_str(), name) == 0) return true;
  platform_.UnlinkIn(folder, named.c_str());
  return false;
}

EngineStatus MemberReader::ExpandInto(Stream& archiveStream, Stream& destination) {
  MemberHeader header(currentHeader_);
  channel_.originalCount = header.OriginalSize();
  channel_.crc = 0;
  EngineStatus result;
  switch (header.MethodCharacter()) {
    case kStoredCharacter:
      // Stored bytes are the original ones: sizes that differ say the member is damaged, as a
      // compressed member that does not expand to its size is.
      if (header.OriginalSize() != header.PackedSize()) return ArchiveDamage();
      result = CopyStoredMember(header, archiveStream, destination);
      break;
    case kCompressedCharacter:
      channel_.inputStream = &archiveStream;
      channel_.outputStream = &destination;
      channel_.inputSubject = runtime::StatusSubject::OurTemporaryClh;
      channel_.outputSubject = runtime::StatusSubject::YourImage;
      // The expander records damage when the member's data runs out before its output,
      // and the data ends where the file does when the header claims more than the file holds.
      channel_.packedLimit = header.PackedSize();
      if (int64_t length = archiveStream.Length(); length >= 0) {
        int64_t at = archiveStream.Tell();
        if (at >= 0 && length >= at) {
          channel_.packedLimit = std::min<uint64_t>(header.PackedSize(), static_cast<uint64_t>(length - at));
        }
      }
      coder_.ExpandStream(channel_);
      if (!channel_.status.ok()) result = channel_.status;
      break;
    default:
      return ArchiveDamage();
  }
  // A CRC-16 field of 0 is how members written without one look; it is not checked.
  if (result.ok() && header.Crc() != 0 && channel_.crc != header.Crc()) result = ArchiveDamage();
  return result;
}

EngineStatus MemberReader::CopyStoredMember(MemberHeader header, Stream& archiveStream,
                                             Stream& destinationStream) {
  uint8_t chunk[4096];
  uint32_t left = header.PackedSize();
  uint16_t crc = 0;
  EngineStatus result;
  while (left > 0) {
    size_t wanted = std::min<size_t>(left, sizeof chunk);
    size_t got = archiveStream.Read(chunk, wanted);
    crc = UpdateCrc16(crc, chunk, got);
    if (destinationStream.Write(chunk, got) != got) {
      result = ImageWriteFailure(errno);
      break;
    }
    if (got < wanted) {
      result = ArchiveReadFailure(ReadError(archiveStream));
      break;
    }
    left -= static_cast<uint32_t>(got);
  }
  channel_.crc = crc;
  return result;
}


EngineStatus MemberReader::ExtractFrom(Stream& archiveStream, int64_t headerOffset, int folder, const char* name) {
  channel_.status = {};
  EngineStatus result = archiveStream.Seek(headerOffset, SEEK_SET) ? ReadMemberHeader(archiveStream)
                                                                   : ArchiveReadFailure(errno);
  if (result.ok()) result = ExpandMember(archiveStream, folder, name);
  ReleaseHeader();
  return Finish(std::move(result));
}

// ---- finding members

EngineStatus MemberReader::LocateMember(const char* archivePath, std::string_view name, int64_t& headerOffset) {
  const std::string names[] = {std::string(name)};
  std::vector<int64_t> offsets;
  std::vector<EngineStatus> answers;
  EngineStatus located = LocateMembers(archivePath, names, offsets, answers);
  if (!located.ok()) return located;
  if (answers[0].ok()) headerOffset = offsets[0];
  return std::move(answers[0]);
}

EngineStatus MemberReader::LocateMembers(const char* archivePath, std::span<const std::string> names,
                                         std::vector<int64_t>& offsets, std::vector<EngineStatus>& answers) {
  offsets.assign(names.size(), -1);
  answers.assign(names.size(), NoSuchMember());
  // Names the kept index has met (or knows it does not hold) are answered from it, with the file's
  // stamp checked by its path: the archive is not opened.
  runtime::FileInfo info;
  if (indexes_.Keeping() && platform_.Stat(archivePath, info) == 0) {
    if (ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info))) {
      size_t known = 0;
      for (; known < names.size(); ++known) {
        if (names[known].empty()) continue;  // an empty name finds nothing
        ArchiveIndex::Search search = kept->Find(names[known]);
        if (search.unknown) break;
        if (search.Found()) offsets[known] = search.offset;
        answers[known] = std::move(search.status);
      }
      if (known == names.size()) return EngineStatus::Ok();
      offsets.assign(names.size(), -1);
      answers.assign(names.size(), NoSuchMember());
    }
  }
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveOpenFailure(errno);
  ArchiveIndex* index = indexes_.Of(archivePath, inputStream_);
  for (size_t i = 0; i < names.size(); ++i) {
    ArchiveIndex::Search search = Lookup(archivePath, names[i], index);
    if (search.Found()) offsets[i] = search.offset;
    answers[i] = std::move(search.status);
  }
  inputStream_.Close();
  return EngineStatus::Ok();
}

EngineStatus MemberReader::EndByteAt(const char* archivePath, int64_t& offset) {
  offset = -1;
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveOpenFailure(errno);
  EngineStatus result;
  // An archive that no index has walked yet may be told by its member cache.
  runtime::FileInfo info;
  if (platform_.FileStat(inputStream_.Descriptor(), info) == 0) {
    const ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info));
    if (kept == nullptr || !kept->Walked()) {
      if (std::optional<int64_t> end = indexes_.CachedEnd(archivePath, inputStream_, info)) {
        offset = *end;
        inputStream_.Close();
        return result;
      }
    }
  }
  if (ArchiveIndex* index = indexes_.Whole(archivePath, inputStream_)) {
    if (index->HowItEnds() == Ending::EndByte) offset = index->EndOffset();
  } else {
    result = ArchiveReadFailure(indexes_.ReadError());
  }
  inputStream_.Close();
  return result;
}

EngineStatus MemberReader::DescribeMember(const char* archivePath, std::string_view name, SurveyedMember& member) {
  // A member the kept index has met and described is answered from it, with the file's stamp
  // checked by its path: nothing is opened.
  runtime::FileInfo info;
  if (indexes_.Keeping() && !name.empty() && platform_.Stat(archivePath, info) == 0) {
    if (ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info))) {
      ArchiveIndex::Search search = kept->Find(name);
      if (!search.unknown && !search.Found()) return search.status;
      if (!search.unknown && kept->At(search.member).described) {
        const ArchiveIndex::Member& found = kept->At(search.member);
        member = SurveyedMember{};
        member.offset = static_cast<uint64_t>(found.offset);
        member.headerSize = found.blockSize - 2;
        member.storedChecksum = found.checksum;
        member.checksum = found.checksum;  // the walk that met it holds checksums
        member.method.assign(found.method, sizeof found.method);
        member.packedSize = found.packedSize;
        member.originalSize = found.originalSize;
        member.time = found.time;
        member.date = found.date;
        member.attribute = found.attribute;
        member.level = found.level;
        member.name = found.name;
        member.crc = found.crc;
        member.hasCrcField = true;
        return EngineStatus::Ok();
      }
    }
  }
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveOpenFailure(errno);
  ArchiveIndex* index = nullptr;
  const ArchiveIndex::Search search = Lookup(archivePath, name, index);
  EngineStatus result = search.status;
  // The header is read where it stands, and no more than it.
  if (search.Found()) {
    const int64_t offset = search.offset;
    inputStream_.SetReadAhead(format::kLongestHeader);
    result = inputStream_.Seek(offset, SEEK_SET) ? ReadMemberHeader(inputStream_) : ArchiveReadFailure(errno);
    if (result.ok()) member = DescribeHeader(currentHeader_, static_cast<uint64_t>(offset));
    ReleaseHeader();
  }
  inputStream_.Close();
  return result;
}

// ---- expansion into a stream

EngineStatus MemberReader::ExpandMemberAt(const char* archivePath, int64_t headerOffset, Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, true);
}

EngineStatus MemberReader::ExpandFoundMemberAt(const char* archivePath, int64_t headerOffset, Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, false);
}

EngineStatus MemberReader::ExpandAt(const char* archivePath, int64_t headerOffset, Stream& destination,
                                    bool checksumMustHold) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveOpenFailure(errno);
  EngineStatus result;
  if (!inputStream_.Seek(headerOffset, SEEK_SET)) {
    result = ArchiveReadFailure(errno);
  } else {
    bool atEnd = false;
    result = ReadHeader(inputStream_, checksumMustHold, atEnd);
    if (result.ok()) result = atEnd ? NoSuchMember() : ExpandInto(inputStream_, destination);
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(std::move(result));
}

}  // namespace daruze::archive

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

ArchiveCode CodeOf(int value) { return static_cast<ArchiveCode>(value); }

}  // namespace

void MemberReader::ReleaseHeader() {
  if (currentHeader_ != nullptr) platform_.Release(currentHeader_);
  currentHeader_ = nullptr;
}

int MemberReader::ReadHeader(Stream& stream, bool checksumMustHold) {
  ReleaseHeader();
  int size = stream.GetByte();
  if (size < 0) return stream.Failed() ? static_cast<int>(ArchiveCode::ArchiveReadFailed) : 0;
  if (size == kEndOfArchive) return 0;
  auto* block = static_cast<uint8_t*>(platform_.Allocate(static_cast<size_t>(size) + 2));
  if (block == nullptr) return static_cast<int>(ArchiveCode::OutOfMemory);
  block[kHeaderSizeAt] = static_cast<uint8_t>(size);
  size_t rest = static_cast<size_t>(size) + 1;
  if (stream.Read(block + 1, rest) != rest) {
    platform_.Release(block);
    return static_cast<int>(ArchiveCode::ArchiveReadFailed);
  }
  MemberHeader header(block);
  // A header whose name or CRC-16 field would lie outside it is damaged like one whose checksum
  // does not hold: no field is read from beyond the header.
  if ((checksumMustHold && HeaderChecksum(block) != header.Checksum()) || !header.FieldsFit()) {
    platform_.Release(block);
    return static_cast<int>(ArchiveCode::ArchiveDamaged);
  }
  currentHeader_ = block;
  return size;
}

ArchiveCode MemberReader::Finish(ArchiveCode result) const {
  ArchiveCode fatal = CoderResult(channel_);
  return fatal != ArchiveCode::Done ? fatal : result;
}

ArchiveIndex::Search MemberReader::Lookup(const char* path, std::string_view name, ArchiveIndex*& index) {
  if (index != nullptr) {
    if (std::optional<ArchiveIndex::Search> search = indexes_.Search(*index, inputStream_, name)) return *search;
    indexes_.Forget(path);
  }
  if (std::optional<ArchiveIndex::Search> search = indexes_.Find(path, inputStream_, name, index)) return *search;
  return ArchiveIndex::Search{ArchiveCode::ArchiveReadFailed};
}

// ---- extraction

ArchiveCode MemberReader::ExtractMember(const char* archivePath, const char* destinationPath) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::Absent;
  ArchiveIndex* index = nullptr;
  const ArchiveIndex::Search search =
      destinationPath[0] != '\0' ? Lookup(archivePath, LastComponent(destinationPath), index) : ArchiveIndex::Search{};
  if (search.code != ArchiveCode::Done) {
    result = search.code;
  } else {
    // One member is read, and no more than its bytes (and the byte behind) are read from the file.
    inputStream_.SetReadAhead(size_t{search.span} + 1);
    if (!inputStream_.Seek(search.offset, SEEK_SET)) {
      result = ArchiveCode::ArchiveReadFailed;
    } else if (int read = ReadHeader(inputStream_, true); read <= 0) {
      result = read < 0 ? CodeOf(read) : ArchiveCode::ArchiveDamaged;
    } else {
      result = ArchiveCode::Done;
    }
  }
  if (result == ArchiveCode::Done) {
    ArchiveCode expanded = ExpandMember(inputStream_, destinationPath);
    if (Failed(expanded)) result = expanded;
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(result);
}

ArchiveCode MemberReader::ExpandMember(Stream& archiveStream, const char* destinationPath) {
  // The folder is opened once, and the file made in it by its name.
  const std::string path(destinationPath);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folder = platform_.OpenDirectory(runtime::DirectoryOf(path).c_str());
  if (folder < 0) return ArchiveCode::NoDestination;
  ArchiveCode result = ExpandMember(archiveStream, folder, name.c_str());
  const int error = errno;
  platform_.Close(folder);
  errno = error;
  return result;
}

ArchiveCode MemberReader::ExpandMember(Stream& archiveStream, int folder, const char* name) {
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
  if (!replacing && errno != ENOENT) return ArchiveCode::NoDestination;
  if (replacing && existing.IsFolder()) return ArchiveCode::NoDestination;
  // A file the process may not write is not replaced either.
  if (replacing && existing.IsRegular()) {
    int fd = platform_.OpenIn(folder, name, runtime::kOpenWrite, 0);
    if (fd < 0) return ArchiveCode::NoDestination;
    platform_.Close(fd);
  }
  int fd = -1;
  std::string fresh;  // the name of the new file in the folder, unless it has none
  if (!replacing) fd = platform_.OpenAnonymousIn(folder, 0666);
  const bool anonymous = fd > 0;
  if (!anonymous) {
    fresh = runtime::MakeFileInFolder(platform_, folder, fd);
    if (fresh.empty()) return ArchiveCode::NoDestination;
  }
  outputStream_.Adopt(fd, Stream::Style::Update);
  ArchiveCode result = ExpandInto(archiveStream, outputStream_);
  const bool regular = replacing && existing.IsRegular();
  if (result == ArchiveCode::Done && (!outputStream_.Flush() || (regular && platform_.Sync(fd) != 0))) {
    result = ArchiveCode::OutputFailed;
  }
  // The stamp is set through the descriptor, once no byte is written any more; of the attribute
  // only the read-only bit has a counterpart here, and it is cleared: the owner may write the file.
  MemberHeader header(currentHeader_);
  runtime::FileInfo made;
  if (result == ArchiveCode::Done &&
      (platform_.SetFileTimes(fd, runtime::UnpackDosStamp({header.Time(), header.Date()})) != 0 ||
       platform_.FileStat(fd, made) != 0)) {
    result = ArchiveCode::OutputFailed;
  }
  const runtime::Permissions mode = (regular ? existing.permissions : made.permissions) | runtime::kOwnerWrite;
  if (result == ArchiveCode::Done && mode != made.permissions && platform_.FileChangeMode(fd, mode) != 0) {
    result = ArchiveCode::OutputFailed;
  }
  if (anonymous) {
    // Named while it is open: closed, it would go.
    if (result == ArchiveCode::Done && !NameNewFile(fd, folder, name)) result = ArchiveCode::OutputFailed;
    if (!outputStream_.Close() && result == ArchiveCode::Done) {
      platform_.UnlinkIn(folder, name);
      result = ArchiveCode::OutputFailed;
    }
    return result;
  }
  if (!outputStream_.Close() && result == ArchiveCode::Done) result = ArchiveCode::OutputFailed;
  if (result == ArchiveCode::Done && platform_.RenameIn(folder, fresh.c_str(), name) != 0) {
    result = ArchiveCode::OutputFailed;
  }
  if (result != ArchiveCode::Done) platform_.UnlinkIn(folder, fresh.c_str());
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

ArchiveCode MemberReader::ExpandInto(Stream& archiveStream, Stream& destination) {
  MemberHeader header(currentHeader_);
  channel_.originalCount = header.OriginalSize();
  channel_.crc = 0;
  ArchiveCode result;
  switch (header.MethodCharacter()) {
    case kStoredCharacter:
      // Stored bytes are the original ones: sizes that differ say the member is damaged, as a
      // compressed member that does not expand to its size is.
      if (header.OriginalSize() != header.PackedSize()) return ArchiveCode::ArchiveDamaged;
      result = CopyStoredMember(header, archiveStream, destination);
      break;
    case kCompressedCharacter:
      channel_.inputStream = &archiveStream;
      channel_.outputStream = &destination;
      channel_.inputSubject = runtime::StatusSubject::OurTemporaryClh;
      channel_.outputSubject = runtime::StatusSubject::YourImage;
      // The expander stops with ArchiveDamaged when the member's data runs out before its output,
      // and the data ends where the file does when the header claims more than the file holds.
      channel_.packedLimit = header.PackedSize();
      if (int64_t length = archiveStream.Length(); length >= 0) {
        int64_t at = archiveStream.Tell();
        if (at >= 0 && length >= at) {
          channel_.packedLimit = std::min<uint64_t>(header.PackedSize(), static_cast<uint64_t>(length - at));
        }
      }
      coder_.ExpandStream(channel_);
      result = CoderResult(channel_);
      break;
    default:
      return ArchiveCode::ArchiveDamaged;
  }
  // A CRC-16 field of 0 is how members written without one look; it is not checked.
  if (result == ArchiveCode::Done && header.Crc() != 0 && channel_.crc != header.Crc()) {
    result = ArchiveCode::ArchiveDamaged;
  }
  return result;
}

ArchiveCode MemberReader::CopyStoredMember(MemberHeader header, Stream& archiveStream,
                                            Stream& destinationStream) {
  uint8_t chunk[4096];
  uint32_t left = header.PackedSize();
  uint16_t crc = 0;
  ArchiveCode result = ArchiveCode::Done;
  while (left > 0) {
    size_t wanted = std::min<size_t>(left, sizeof chunk);
    size_t got = archiveStream.Read(chunk, wanted);
    crc = UpdateCrc16(crc, chunk, got);
    if (destinationStream.Write(chunk, got) != got) {
      result = ArchiveCode::OutputFailed;
      break;
    }
    if (got < wanted) {
      result = ArchiveCode::ArchiveReadFailed;
      break;
    }
    left -= static_cast<uint32_t>(got);
  }
  channel_.crc = crc;
  return result;
}


ArchiveCode MemberReader::ExtractFrom(Stream& archiveStream, int64_t headerOffset, int folder, const char* name) {
  channel_.status = {};
  ArchiveCode result = ArchiveCode::ArchiveReadFailed;
  if (archiveStream.Seek(headerOffset, SEEK_SET)) {
    int read = ReadHeader(archiveStream, true);
    result = read < 0 ? CodeOf(read) : read == 0 ? ArchiveCode::ArchiveDamaged
                                                 : ExpandMember(archiveStream, folder, name);
  }
  ReleaseHeader();
  return Finish(result);
}

// ---- finding members

ArchiveCode MemberReader::LocateMember(const char* archivePath, std::string_view name, int64_t& headerOffset) {
  const std::string names[] = {std::string(name)};
  std::vector<int64_t> offsets;
  std::vector<ArchiveCode> codes;
  ArchiveCode located = LocateMembers(archivePath, names, offsets, codes);
  if (located != ArchiveCode::Done) return located;
  if (codes[0] == ArchiveCode::Done) headerOffset = offsets[0];
  return codes[0];
}

ArchiveCode MemberReader::LocateMembers(const char* archivePath, std::span<const std::string> names,
                                        std::vector<int64_t>& offsets, std::vector<ArchiveCode>& codes) {
  offsets.assign(names.size(), -1);
  codes.assign(names.size(), ArchiveCode::Absent);
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveIndex* index = indexes_.Of(archivePath, inputStream_);
  for (size_t i = 0; i < names.size(); ++i) {
    const ArchiveIndex::Search search = Lookup(archivePath, names[i], index);
    codes[i] = search.code;
    if (search.code == ArchiveCode::Done) offsets[i] = search.offset;
  }
  inputStream_.Close();
  return ArchiveCode::Done;
}

ArchiveCode MemberReader::EndByteAt(const char* archivePath, int64_t& offset) {
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::ArchiveReadFailed;
  // An archive that no index has walked yet may be told by its member cache.
  runtime::FileInfo info;
  if (platform_.FileStat(inputStream_.Descriptor(), info) == 0) {
    const ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info));
    if (kept == nullptr || !kept->Walked()) {
      if (std::optional<int64_t> end = indexes_.CachedEnd(archivePath, inputStream_, info)) {
        offset = *end;
        inputStream_.Close();
        return ArchiveCode::Done;
      }
    }
  }
  if (ArchiveIndex* index = indexes_.Whole(archivePath, inputStream_)) {
    result = ArchiveCode::Absent;
    if (index->HowItEnds() == Ending::EndByte) {
      offset = index->EndOffset();
      result = ArchiveCode::Done;
    }
  }
  inputStream_.Close();
  return result;
}

ArchiveCode MemberReader::DescribeMember(const char* archivePath, std::string_view name, SurveyedMember& member) {
  // A member the kept index has met and described is answered from it, with the file's stamp
  // checked by its path: nothing is opened.
  runtime::FileInfo info;
  if (indexes_.Keeping() && !name.empty() && platform_.Stat(archivePath, info) == 0) {
    if (ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info))) {
      ArchiveIndex::Search search = kept->Find(name);
      if (!search.unknown && search.code != ArchiveCode::Done) return search.code;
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
        return ArchiveCode::Done;
      }
    }
  }
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveIndex* index = nullptr;
  const ArchiveIndex::Search search = Lookup(archivePath, name, index);
  ArchiveCode result = search.code;
  // The header is read where it stands, and no more than it.
  if (result == ArchiveCode::Done) {
    const int64_t offset = search.offset;
    inputStream_.SetReadAhead(format::kLongestHeader);
    result = ArchiveCode::ArchiveReadFailed;
    if (inputStream_.Seek(offset, SEEK_SET)) {
      int read = ReadHeader(inputStream_, true);
      result = read < 0 ? CodeOf(read) : read == 0 ? ArchiveCode::ArchiveDamaged : ArchiveCode::Done;
      if (result == ArchiveCode::Done) member = DescribeHeader(currentHeader_, static_cast<uint64_t>(offset));
    }
    ReleaseHeader();
  }
  inputStream_.Close();
  return result;
}

// ---- expansion into a stream

ArchiveCode MemberReader::ExpandMemberAt(const char* archivePath, int64_t headerOffset, Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, true);
}

ArchiveCode MemberReader::ExpandFoundMemberAt(const char* archivePath, int64_t headerOffset, Stream& destination) {
  return ExpandAt(archivePath, headerOffset, destination, false);
}

ArchiveCode MemberReader::ExpandAt(const char* archivePath, int64_t headerOffset, Stream& destination,
                                   bool checksumMustHold) {
  channel_.status = {};
  if (!inputStream_.Open(archivePath, Stream::Style::Read)) return ArchiveCode::NoArchive;
  ArchiveCode result = ArchiveCode::ArchiveReadFailed;
  if (inputStream_.Seek(headerOffset, SEEK_SET)) {
    int read = ReadHeader(inputStream_, checksumMustHold);
    if (read < 0) {
      result = CodeOf(read);
    } else if (read == 0) {
      result = ArchiveCode::Absent;
    } else {
      result = ExpandInto(inputStream_, destination);
    }
  }
  ReleaseHeader();
  inputStream_.Close();
  return Finish(result);
}

}  // namespace daruze::archive

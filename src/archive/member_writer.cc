#include "archive/member_writer.h"

#include <cerrno>
#include <cstdio>

#include "archive/header_walk.h"
#include "archive/tail_moves.h"
#include "format/crc16.h"
#include "format/names.h"
#include "runtime/files.h"

namespace daruze::archive {
namespace {

using namespace format;
using runtime::Stream;

// Releases the current header when a step returns, whichever way it returns.
class HeaderRelease {
 public:
  explicit HeaderRelease(uint8_t*& header, runtime::Platform& platform) : header_(header), platform_(platform) {}
  ~HeaderRelease() {
    if (header_ != nullptr) platform_.Release(header_);
    header_ = nullptr;
  }
  HeaderRelease(const HeaderRelease&) = delete;
  HeaderRelease& operator=(const HeaderRelease&) = delete;

 private:
  uint8_t*& header_;
  runtime::Platform& platform_;
};

}  // namespace

void MemberWriter::ReleaseHeader() {
  if (currentHeader_ != nullptr) platform_.Release(currentHeader_);
  currentHeader_ = nullptr;
}

bool MemberWriter::ReadFileStamp(Stream& sourceStream, const char* sourcePath, MemberHeader header) {
  runtime::FileInfo byPath;
  runtime::FileInfo byHandle;
  if (platform_.Stat(sourcePath, byPath) != 0 || platform_.FileStat(sourceStream.Descriptor(), byHandle) != 0) {
    return false;
  }
  runtime::DosStamp stamp = runtime::PackDosStamp(byHandle.modified.seconds);
  header.SetStamp(stamp.time, stamp.date, runtime::DosAttributeOf(byPath));
  return true;
}

EngineStatus MemberWriter::BuildHeaderFor(const MemberSource& source, Stream& sourceStream) {
  ReleaseHeader();
  // The block holds no longer name; AddMember refuses such a source before this step.
  if (source.name.size() > kLongestNewName) return ImageReadFailure(0);
  auto* block = static_cast<uint8_t*>(platform_.Allocate(kNewHeaderBlock));
  if (block == nullptr) return OutOfMemory(errno);
  currentHeader_ = block;
  MemberHeader header(block);
  if (source.path == nullptr) {
    // Bytes from memory have no file's stamp: they are stamped with the moment they are stored.
    runtime::DosStamp stamp = runtime::PackDosStamp(platform_.Now());
    header.SetStamp(stamp.time, stamp.date, runtime::kDosArchive);
  } else if (!ReadFileStamp(sourceStream, source.path, header)) {
    const int error = errno;
    ReleaseHeader();
    return ImageReadFailure(error);
  }
  LayOutNewHeader(block, source.name, 0, header.Time(), header.Date(), header.Attribute());
  return EngineStatus::Ok();
}

bool MemberWriter::WriteMemberHeader(MemberHeader header, Stream& stream) {
  size_t size = header.BlockSize();
  return stream.Write(header.Bytes(), size) == size;
}

EngineStatus MemberWriter::Finish(EngineStatus result) const {
  return channel_.status.ok() ? result : channel_.status;
}

EngineStatus MemberWriter::CheckSource(const MemberSource& source, Stream& sourceStream) {
  // A name that does not fit the header block (or is empty, which would hide every member behind
  // it from a search) cannot describe the source, and a source of 4 GiB or more cannot be described
  // by the 32-bit sizes. Both fail as a source that cannot be described because its stamp cannot
  // be read; the archive is not touched.
  if (source.name.empty() || source.name.size() > kLongestNewName) return ImageReadFailure(0);
  if (source.path == nullptr) return source.bytes.size() >= kSourceLimit ? ImageReadFailure(0) : EngineStatus::Ok();
  runtime::FileInfo info;
  if (platform_.FileStat(sourceStream.Descriptor(), info) != 0) return ImageReadFailure(errno);
  // A directory opens for reading here but is no file to add: it counts as a source that cannot be
  // opened.
  if (!info.IsRegular()) return ImageOpenFailure(0);
  if (static_cast<uint64_t>(info.size) >= kSourceLimit) return ImageReadFailure(0);
  return EngineStatus::Ok();
}

EngineStatus MemberWriter::OpenSource(const MemberSource& source) {
  channel_.status = {};
  channel_.originalCount = 0;
  channel_.packedCount = 0;
  bool open = source.path != nullptr ? inputStream_.Open(source.path, Stream::Style::Read)
                                     : inputStream_.OpenBytes(source.bytes);
  if (!open) return ImageOpenFailure(errno);
  EngineStatus checked = CheckSource(source, inputStream_);
  if (!checked.ok()) inputStream_.Close();
  return checked;
}

EngineStatus MemberWriter::AddMember(const char* sourcePath, const char* archivePath) {
  return AddMember(MemberSource{LastComponent(sourcePath), sourcePath, {}}, archivePath);
}

EngineStatus MemberWriter::AddMember(const MemberSource& source, const char* archivePath) {
  EngineStatus result = OpenSource(source);
  if (!result.ok()) return result;
  result = AddWith(source.name, archivePath, [&](Stream& archiveStream, const ArchiveIndex* index) {
    return AppendMember(inputStream_, archiveStream, source, index);
  });
  inputStream_.Close();
  return Finish(std::move(result));
}

EngineStatus MemberWriter::AddPacked(const PackedMember& member, const char* archivePath) {
  return AddPackedMembers(std::span<const PackedMember>(&member, 1), archivePath, true);
}

EngineStatus MemberWriter::AddPackedMembers(std::span<const PackedMember> members, const char* archivePath,
                                            bool replacing) {
  channel_.status = {};
  for (const PackedMember& member : members) {
    if (member.name.empty() || member.name.size() > kLongestNewName) return ImageReadFailure(0);
  }
  const std::string_view replaced = replacing && members.size() == 1 ? std::string_view(members[0].name) : "";
  return AddWith(replaced, archivePath, [&](Stream& archiveStream, const ArchiveIndex* index) {
    int64_t start = 0;
    bool endByte = false;
    if (EngineStatus found = FindEnd(archiveStream, index, start, endByte); !found.ok()) return found;
    for (const PackedMember& member : members) {
      // The header as AppendMember leaves it once the data is written.
      uint8_t block[kNewHeaderBlock];
      LayOutNewHeader(block, member.name, member.originalSize, member.time, member.date, member.attribute);
      MemberHeader header(block);
      header.SetPackedSize(static_cast<uint32_t>(member.data.size()));
      header.SetCrc(member.crc);
      header.SetChecksum(HeaderChecksum(block));
      if (!WriteMemberHeader(header, archiveStream) ||
          archiveStream.Write(member.data.data(), member.data.size()) != member.data.size()) {
        return ArchiveWriteFailure(errno);
      }
      appended_.push_back(Appended{start, static_cast<uint32_t>(header.BlockSize()), header.PackedSize(),
                                   std::string(header.NameText())});
      start += static_cast<int64_t>(header.BlockSize()) + header.PackedSize();
    }
    if (!archiveStream.PutByte(kEndOfArchive) || !archiveStream.Flush()) return ArchiveWriteFailure(errno);
    return EngineStatus::Ok();
  });
}

EngineStatus MemberWriter::PackMember(const MemberSource& source, PackedMember& member) {
  EngineStatus result = OpenSource(source);
  if (!result.ok()) return result;
  HeaderRelease release(currentHeader_, platform_);
  int64_t length = 0;
  result = MeasureSource(inputStream_, length);
  if (result.ok()) result = BuildHeaderFor(source, inputStream_);
  if (result.ok()) {
    MemberHeader header(currentHeader_);
    header.SetOriginalSize(channel_.originalCount);
    outputStream_.OpenSink(&member.data);
    result = CompressSource(inputStream_, outputStream_, header);
    outputStream_.Close();
    member.name = std::string(header.NameText());
    member.originalSize = header.OriginalSize();
    member.time = header.Time();
    member.date = header.Date();
    member.attribute = header.Attribute();
    member.crc = channel_.crc;
  }
  inputStream_.Close();
  return Finish(std::move(result));
}

EngineStatus MemberWriter::AddWith(std::string_view name, const char* archivePath,
                                   const std::function<EngineStatus(Stream&, const ArchiveIndex*)>& append) {
  ArchiveIndex* index = nullptr;
  std::string memberName(name);
  knownEnd_.reset();
  // An archive that is there is updated; one that is missing is created. One that may be there but
  // cannot be opened is neither: creating it anew would empty it. What is there but is no regular
  // file (a device, a pipe) is written as a new archive.
  bool open = outputStream_.Open(archivePath, Stream::Style::Update);
  int openError = open ? 0 : errno;
  runtime::FileInfo info;
  if (!open) {
    open = openError == ENOENT && outputStream_.Open(archivePath, Stream::Style::Create);
    if (!open && openError == ENOENT) openError = errno;
  } else if (platform_.FileStat(outputStream_.Descriptor(), info) != 0) {
    openError = errno;
    outputStream_.Close();
    open = false;
  } else if (!info.IsRegular()) {
    outputStream_.Close();
    open = outputStream_.Open(archivePath, Stream::Style::Create);
    if (!open) openError = errno;
  } else {
    // A change needs the whole walk: where the archive ends, and what follows a removed member;
    // unless the archive's member cache tells where it ends and that it holds no member of the
    // name, and no index has walked it yet.
    const ArchiveIndex* kept = indexes_.KeptFor(archivePath, runtime::StampOf(info));
    if (!memberName.empty() && (kept == nullptr || !kept->Walked())) {
      knownEnd_ = indexes_.CachedEnd(archivePath, outputStream_, info, memberName);
    }
    if (knownEnd_) {
      memberName.clear();
    } else {
      index = indexes_.Whole(archivePath, outputStream_, &info);
    }
    // A failed removal of the old member is reported as an archive that cannot be opened.
    if (!memberName.empty()) {
      EngineStatus removed = index != nullptr ? RemoveMember(*index, outputStream_, memberName.c_str())
                                              : ArchiveReadFailure(indexes_.ReadError());
      if (runtime::HasFailure(removed)) {
        openError = removed.error;
        outputStream_.Close();
        open = false;
      }
    }
  }
  EngineStatus result = ArchiveOpenFailure(openError);
  if (open) {
    appended_.clear();
    result = append(outputStream_, index);
    // A member appended behind a header that cannot be read is out of every walk's reach.
    if (index != nullptr && !index->EndsAtArchiveEnd()) {
      index = nullptr;
    }
    if (!outputStream_.Close() && result.ok()) result = ArchiveWriteFailure(errno);
    if (result.ok() && index != nullptr && channel_.status.ok()) {
      for (const Appended& member : appended_) {
        index->Append(member.offset, member.blockSize, member.packedSize, member.name);
      }
    } else {
      index = nullptr;
    }
  }
  knownEnd_.reset();
  if (index != nullptr && result.ok()) {
    indexes_.Follows(archivePath, index);
  } else {
    indexes_.Forget(archivePath);
  }
  return result;
}

EngineStatus MemberWriter::FindEnd(Stream& archiveStream, const ArchiveIndex* index, int64_t& start,
                                   bool& endByte) {
  if (!archiveStream.Seek(0, SEEK_END)) return ArchiveReadFailure(errno);
  const int64_t length = archiveStream.Tell();
  if (length < 0) return ArchiveReadFailure(errno);
  Ending ending;
  if (index != nullptr) {
    ending = index->HowItEnds();
    start = index->EndOffset();
  } else if (knownEnd_) {
    ending = Ending::EndByte;
    start = *knownEnd_;
  } else {
    // The walk the index would make, without keeping it.
    HeaderWalk walk(platform_, archiveStream.Descriptor(), static_cast<uint64_t>(length), true);
    while (walk.Next()) {
    }
    if (walk.Failed()) return ArchiveReadFailure(walk.Error());
    ending = walk.Ending();
    start = static_cast<int64_t>(walk.EndOffset());
  }
  endByte = ending == Ending::EndByte;
  if (ending != Ending::EndByte && ending != Ending::EndOfFile && ending != Ending::DataPastEnd) start = length;
  return archiveStream.Seek(start, SEEK_SET) ? EngineStatus::Ok() : ArchiveReadFailure(errno);
}

EngineStatus MemberWriter::MeasureSource(Stream& sourceStream, int64_t& length) {
  if (!sourceStream.Seek(0, SEEK_END)) return ImageReadFailure(errno);
  length = sourceStream.Tell();
  if (length < 0) return ImageReadFailure(errno);
  if (static_cast<uint64_t>(length) >= kSourceLimit) return ImageReadFailure(0);
  channel_.originalCount = static_cast<uint32_t>(length);
  return sourceStream.Seek(0, SEEK_SET) ? EngineStatus::Ok() : ImageReadFailure(errno);
}

EngineStatus MemberWriter::CompressSource(Stream& sourceStream, Stream& out, MemberHeader header) {
  channel_.inputStream = &sourceStream;
  channel_.outputStream = &out;
  // The output is the archive, or memory; a failed write names the image, as it always has.
  channel_.inputSubject = runtime::StatusSubject::YourImage;
  channel_.outputSubject = runtime::StatusSubject::YourImage;
  channel_.packedLimit = compression::CoderChannel::kNoLimit;
  channel_.crc = 0;
  coder_.CompressStream(channel_);
  if (!channel_.status.ok()) return channel_.status;
  // The coder takes a failed read for the end of the file, and reads a source that grows or
  // shrinks meanwhile to wherever it ends: a member that is not the source as it was measured would
  // pass for the whole file.
  if (sourceStream.Failed()) return ImageReadFailure(errno);
  if (channel_.originalCount != header.OriginalSize()) return ImageReadFailure(0);
  runtime::FileInfo now;
  if (sourceStream.Descriptor() > 0) {
    if (platform_.FileStat(sourceStream.Descriptor(), now) != 0) return ImageReadFailure(errno);
    if (static_cast<uint64_t>(now.size) != header.OriginalSize()) return ImageReadFailure(0);
  }
  return EngineStatus::Ok();
}

EngineStatus MemberWriter::AppendMember(Stream& sourceStream, Stream& archiveStream,
                                        const MemberSource& source, const ArchiveIndex* index) {
  HeaderRelease release(currentHeader_, platform_);
  // The new member goes where the archive ends, over its end-of-archive byte; an archive that has
  // lost that byte keeps every byte of its last member.
  int64_t start = 0;
  bool endByte = false;
  if (EngineStatus found = FindEnd(archiveStream, index, start, endByte); !found.ok()) return found;
  int64_t length = 0;
  if (EngineStatus measured = MeasureSource(sourceStream, length); !measured.ok()) return measured;
  if (EngineStatus built = BuildHeaderFor(source, sourceStream); !built.ok()) return built;
  MemberHeader header(currentHeader_);
  header.SetOriginalSize(channel_.originalCount);
  if (!WriteMemberHeader(header, archiveStream)) return ArchiveWriteFailure(errno);
  EngineStatus compressed = CompressSource(sourceStream, archiveStream, header);
  if (!channel_.status.ok()) {
    // The coder's output is the library's archive, though the fields name the image file.
    if (runtime::OperationOf(channel_.status) == runtime::StatusOperation::Writing) {
      channel_.status.file = runtime::StatusSubject::OurTemporaryClh;
    }
    return channel_.status;
  }
  if (!compressed.ok()) {
    // The source was not what was measured: the member is taken back, and the archive ends where
    // it did.
    if (archiveStream.Truncate(start) && endByte && archiveStream.Seek(start, SEEK_SET)) {
      archiveStream.PutByte(kEndOfArchive);
    }
    return compressed;
  }

  // The flush makes a failure to write the data count as a failed write, not as a failed seek.
  if (!archiveStream.PutByte(kEndOfArchive) || !archiveStream.Flush()) return ArchiveWriteFailure(errno);
  if (!archiveStream.Seek(start, SEEK_SET)) return ArchiveReadFailure(errno);
  header.SetPackedSize(channel_.packedCount);
  header.SetCrc(channel_.crc);
  header.SetChecksum(HeaderChecksum(header.Bytes()));
  if (!WriteMemberHeader(header, archiveStream)) return ArchiveWriteFailure(errno);
  appended_.push_back(Appended{start, static_cast<uint32_t>(header.BlockSize()), header.PackedSize(),
                               std::string(header.NameText())});
  return EngineStatus::Ok();
}

EngineStatus MemberWriter::DeleteMember(const char* memberName, const char* archivePath) {
  channel_.status = {};
  runtime::FileInfo info;
  if (platform_.Stat(archivePath, info) != 0) return ArchiveOpenFailure(errno);
  if (!info.IsRegular()) return ArchiveOpenFailure(0);
  if (!outputStream_.Open(archivePath, Stream::Style::Update)) return ArchiveOpenFailure(errno);
  ArchiveIndex* index = indexes_.Whole(archivePath, outputStream_);
  EngineStatus result = index != nullptr ? RemoveMember(*index, outputStream_, memberName)
                                         : ArchiveReadFailure(indexes_.ReadError());
  if (!outputStream_.Close() && result.ok()) result = ArchiveWriteFailure(errno);
  if (index != nullptr && !runtime::HasFailure(result)) {
    indexes_.Follows(archivePath, index);
  } else {
    indexes_.Forget(archivePath);
  }
  return Finish(std::move(result));
}

EngineStatus MemberWriter::RemoveMember(ArchiveIndex& index, Stream& archiveStream, const char* name) {
  if (name[0] == '\0') return NoSuchMember();
  ArchiveIndex::Search search = index.Find(LastComponent(name));
  if (!search.Found()) return search.status;
  const ArchiveIndex::Member& member = index.At(search.member);
  const int64_t start = member.offset;
  const int64_t next = member.End();
  // What follows the member decides, as when the byte at `next` is read: the end-of-archive byte
  // (the member is the last), the end of the file (damaged), or anything else (the tail moves).
  if (!index.NextLive(search.member)) {
    if (index.EndsAtArchiveEnd() && index.HowItEnds() != Ending::EndByte) return ArchiveDamage();
    if (index.HowItEnds() == Ending::EndByte) {
      if (!archiveStream.Seek(start, SEEK_SET) || !archiveStream.PutByte(kEndOfArchive)) {
        return ArchiveReadFailure(errno);
      }
      if (!archiveStream.Truncate(start + 1)) return ArchiveWriteFailure(errno);
      index.RemoveLast(search.member);
      return EngineStatus::Ok();
    }
  }
  if (indexes_.Defers(index) && index.HowItEnds() == Ending::EndByte) {
    index.RemoveDeferred(search.member);
    return EngineStatus::Ok();
  }
  EngineStatus moved = ShiftTail(platform_, archiveStream, start, next);
  if (!moved.ok()) return moved;
  index.RemoveShifting(search.member);
  return EngineStatus::Ok();
}

}  // namespace daruze::archive

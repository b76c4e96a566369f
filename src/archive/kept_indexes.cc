#include "archive/kept_indexes.h"

#include <cerrno>

#include "archive/header_walk.h"
#include "archive/tail_moves.h"
#include "format/names.h"

namespace daruze::archive {

using format::MemberHeader;
using runtime::Stream;

ArchiveIndex* KeptIndexes::Of(const char* path, Stream& stream, const runtime::FileInfo* opened) {
  // The file as the stream has it open from that path.
  runtime::FileInfo info;
  runtime::FileStamp stamp;
  if (opened != nullptr) {
    stamp = runtime::StampOf(*opened);
  } else if (platform_.FileStat(stream.Descriptor(), info) == 0) {
    stamp = runtime::StampOf(info);
  } else {
    // Without the file's status the index is walked over the stream's length, under a stamp that
    // no file has: the next operation does not take it for the file's.
    Forget(path);
    stamp.size = stream.Length();
    if (stamp.size < 0) {
      readError_ = errno;
      return nullptr;
    }
  }
  if (!keeping_) indexes_.clear();
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() != path) continue;
    if (kept->Stamp() == stamp) return &*kept;
    Forget(path);
    break;
  }
  // Nothing is walked yet: each operation walks as far as it needs.
  indexes_.emplace_front(path, stamp);
  // The archive of the open library, and the last one extracted from.
  if (indexes_.size() > 2) indexes_.pop_back();
  return &indexes_.front();
}

ArchiveIndex* KeptIndexes::KeptFor(const char* path, const runtime::FileStamp& stamp) {
  if (!keeping_) return nullptr;
  for (ArchiveIndex& kept : indexes_) {
    if (kept.Path() == path && kept.Stamp() == stamp) return &kept;
  }
  return nullptr;
}

bool KeptIndexes::Extend(ArchiveIndex& index, Stream& stream, std::string_view name) {
  if (index.Walked()) return true;
  HeaderWalk walk(platform_, stream.Descriptor(), static_cast<uint64_t>(index.Stamp().size), true,
                  static_cast<uint64_t>(index.WalkedTo()));
  // A search ends at the member it looks for, and at a nameless header, which hides the rest; the
  // headers that the block already read holds are taken too, for the searches that follow.
  bool found = false;
  while (!found || walk.NextIsRead()) {
    if (!walk.Next()) {
      if (walk.Failed()) {
        readError_ = walk.Error();
        return false;
      }
      index.SetEnding(walk.Ending(), static_cast<int64_t>(walk.EndOffset()));
      return true;
    }
    MemberHeader header = walk.Header();
    index.AddMember(static_cast<int64_t>(walk.Offset()), header);
    found = found || (!name.empty() &&
                      (header.NameLength() == 0 || format::NamesMatch(header.Name(), header.NameLength(), name)));
  }
  return true;
}

std::optional<ArchiveIndex::Search> KeptIndexes::Search(ArchiveIndex& index, Stream& stream, std::string_view name) {
  // An empty name finds nothing, and nothing is read for it.
  if (name.empty()) return ArchiveIndex::Search{};
  ArchiveIndex::Search search = index.Find(name);
  // Before a walk from the archive's start, its member cache; when that does not hold, the walk
  // goes to the end of the archive and makes it.
  if (search.unknown && index.WalkedTo() == 0 && cache_ && cache_->ArchivePath() == index.Path()) {
    int64_t offset = 0;
    uint32_t span = 0;
    switch (cache_->Look(stream.Descriptor(), index.Stamp(), name, offset, span)) {
      case MemberCache::Answer::Absent: return ArchiveIndex::Search{};
      case MemberCache::Answer::Found: return ArchiveIndex::Search{EngineStatus::Ok(), 0, false, offset, span};
      case MemberCache::Answer::Unknown:
        if (makesCache_ && cache_->Wanted(stream.Descriptor(), index.Stamp())) {
          if (!Extend(index, stream, "")) {
            cache_->Drop();
            return std::nullopt;
          }
          cache_->Write(stream.Descriptor(), index);
          search = index.Find(name);
        }
        break;
    }
  }
  while (search.unknown) {
    if (!Extend(index, stream, name)) return std::nullopt;
    search = index.Find(name);
  }
  return search;
}

std::optional<int64_t> KeptIndexes::CachedEnd(const char* path, Stream& stream, const runtime::FileInfo& info,
                                               std::string_view absent) {
  if (!cache_ || cache_->ArchivePath() != path) return std::nullopt;
  const runtime::FileStamp stamp = runtime::StampOf(info);
  int64_t offset = 0;
  uint32_t span = 0;
  const bool holds = absent.empty() ? cache_->Holds(stream.Descriptor(), stamp)
                                    : cache_->Look(stream.Descriptor(), stamp, absent, offset, span) ==
                                          MemberCache::Answer::Absent;
  if (!holds) return std::nullopt;
  return stamp.size - 1;
}

void KeptIndexes::CacheFollows(const char* path, const runtime::FileStamp& before, int64_t from) {
  if (!cache_ || cache_->ArchivePath() != path) return;
  const int fd = platform_.Open(path, runtime::kOpenRead, 0);
  if (fd <= 0) return;
  runtime::FileInfo info;
  if (platform_.FileStat(fd, info) == 0) cache_->Follow(fd, before, runtime::StampOf(info), from);
  platform_.Close(fd);
}

ArchiveIndex* KeptIndexes::Whole(const char* path, Stream& stream, const runtime::FileInfo* opened) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ArchiveIndex* index = Of(path, stream, attempt == 0 ? opened : nullptr);
    if (index == nullptr) return nullptr;
    if (Extend(*index, stream, "")) return index;
    Forget(path);
  }
  return nullptr;
}

std::optional<ArchiveIndex::Search> KeptIndexes::Find(const char* path, Stream& stream, std::string_view name,
                                                      ArchiveIndex*& index) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    index = Of(path, stream);
    if (index == nullptr) break;
    if (std::optional<ArchiveIndex::Search> search = Search(*index, stream, name)) return search;
    Forget(path);
  }
  index = nullptr;
  return std::nullopt;
}

void KeptIndexes::Follows(const char* path, ArchiveIndex* index) {
  runtime::FileInfo info;
  if (platform_.Stat(path, info) != 0) {
    Forget(path);
    return;
  }
  index->SetStamp(runtime::StampOf(info));
}

void KeptIndexes::Forget(const std::string& path) {
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() != path) continue;
    if (kept->HasHoles()) SqueezeHoles(*kept);
    indexes_.erase(kept);
    return;
  }
}

void KeptIndexes::Abandon(const std::string& path) {
  if (deferredPath_ == path) deferredPath_.clear();
  for (auto kept = indexes_.begin(); kept != indexes_.end(); ++kept) {
    if (kept->Path() == path) {
      indexes_.erase(kept);
      return;
    }
  }
}

EngineStatus KeptIndexes::Squeeze(const char* path) {
  deferredPath_.clear();
  for (ArchiveIndex& kept : indexes_) {
    if (kept.Path() != path || !kept.HasHoles()) continue;
    EngineStatus result = SqueezeHoles(kept);
    if (result.ok()) {
      Follows(path, &kept);
    } else {
      Abandon(path);
    }
    return result;
  }
  return EngineStatus::Ok();
}

EngineStatus KeptIndexes::SqueezeHoles(ArchiveIndex& index) {
  // Its own stream: a squeeze may be needed while an operation holds the others.
  Stream stream(platform_);
  if (!stream.Open(index.Path().c_str(), Stream::Style::Update)) return ArchiveOpenFailure(errno);
  auto* buffer = static_cast<uint8_t*>(platform_.Allocate(kMovePass));
  EngineStatus result = buffer == nullptr ? OutOfMemory(errno) : EngineStatus::Ok();
  int64_t to = 0;
  for (size_t i = 0; result.ok() && i < index.Count(); ++i) {
    const ArchiveIndex::Member& member = index.At(i);
    if (!member.live) continue;
    const int64_t length = member.End() - member.offset;
    if (member.offset != to) result = MoveBytes(stream, to, member.offset, length, buffer);
    to += length;
  }
  platform_.Release(buffer);
  // The end-of-archive byte, and whatever stands behind it, close the file.
  if (result.ok()) result = ShiftTail(platform_, stream, to, index.EndOffset());
  if (!stream.Close() && result.ok()) result = ArchiveWriteFailure(errno);
  if (result.ok()) index.Squeezed();
  return result;
}

}  // namespace daruze::archive

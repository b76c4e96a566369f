// The indexes of the archives last used (see ArchiveIndex), which the reader and the writer of one
// member archive share, and the removals deferred until a squeeze. An index is kept while the
// file's stamp is its own, and walked only as far as each operation needs; one that is not kept is
// made anew for each operation and walked the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_index.h"
#include "archive/member_cache.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::archive {

class KeptIndexes {
 public:
  // `keeping`: whether indexes are kept from one operation to the next (the default); without, each
  // operation walks the file anew and removals leave no holes. Either way the answers and the bytes
  // are the same.
  explicit KeptIndexes(runtime::Platform& platform, bool keeping = true) : platform_(platform), keeping_(keeping) {}
  KeptIndexes(const KeptIndexes&) = delete;
  KeptIndexes& operator=(const KeptIndexes&) = delete;

  bool Keeping() const { return keeping_; }

  // The index of the archive at `path`, open in `stream`: the kept one while the file's stamp is
  // its, else a new one with nothing walked yet; none when not even the stream's length can be had.
  // `opened`: the file's status, when the caller has just asked the stream's descriptor for it.
  ArchiveIndex* Of(const char* path, runtime::Stream& stream, const runtime::FileInfo* opened = nullptr);
  // The index's answer for `name`, walking on as far as it takes; none when a read failed
  // (ReadError tells why).
  std::optional<ArchiveIndex::Search> Search(ArchiveIndex& index, runtime::Stream& stream, std::string_view name);
  // The index of the archive at `path` walked to its end, for a change. A read that fails is tried
  // once more on an index made anew; none when that fails too.
  ArchiveIndex* Whole(const char* path, runtime::Stream& stream, const runtime::FileInfo* opened = nullptr);
  // The search for `name` in the archive at `path`, open in `stream`, as Search gives it; a read
  // that fails is tried once more on an index made anew, and `index` is the one that answered.
  // None when that fails too.
  std::optional<ArchiveIndex::Search> Find(const char* path, runtime::Stream& stream, std::string_view name,
                                           ArchiveIndex*& index);
  // The error number of the last read of a walk that failed; 0 when it came back short.
  int ReadError() const { return readError_; }
  // The kept index of the archive at `path` while its stamp is `stamp`, or none.
  ArchiveIndex* KeptFor(const char* path, const runtime::FileStamp& stamp);

  // After a change the archive made: the index takes the file's new stamp.
  void Follows(const char* path, ArchiveIndex* index);
  // Drops the index of the archive at `path` (after a failure, or when the file changed). Holes it
  // knows of are squeezed out first, since a walk of the file would take them for members.
  void Forget(const std::string& path);
  // Forgets the index of the archive at `path` and defers no more removals from it, its holes left
  // as they are.
  void Abandon(const std::string& path);

  // Searches of the archive at `archivePath` ask its member cache at `cachePath` first and, with
  // `makes`, make it when it does not hold (member_cache.h); `smallest`: the least archive size it
  // is made for. A session that may write asks it without making one: what it walks may be bytes
  // it has not committed. Other archives, and every archive once NoCache is called, are only
  // walked.
  void UseCache(const std::string& archivePath, const std::string& cachePath,
                int64_t smallest = MemberCache::kSmallestArchive, bool makes = true) {
    cache_.emplace(platform_, archivePath, cachePath, smallest);
    makesCache_ = makes;
  }
  void NoCache() { cache_.reset(); }
  // After an appending commit made the members behind `from` (where the end byte stood) part of
  // the archive at `path`, whose stamp was `before`: its member cache takes them (MemberCache::Follow).
  void CacheFollows(const char* path, const runtime::FileStamp& before, int64_t from);
  // Where the archive at `path`, open in `stream` with the status `info`, ends, as its member
  // cache tells without a walk: its end byte, the file's last byte, when the cache holds for it
  // and (for a name that is not empty) holds no member of `absent`. None when a walk must tell.
  std::optional<int64_t> CachedEnd(const char* path, runtime::Stream& stream, const runtime::FileInfo& info,
                                   std::string_view absent = {});

  // Removals from the archive at `path` may leave holes in it until Squeeze.
  void DeferRemovals(const std::string& path) { deferredPath_ = path; }
  // Whether a removal from the archive of `index` may leave a hole.
  bool Defers(const ArchiveIndex& index) const { return keeping_ && deferredPath_ == index.Path(); }
  // Moves the members behind the holes forward in one pass and cuts the file; Ok when there was
  // nothing to squeeze. Removals are no longer deferred.
  EngineStatus Squeeze(const char* path);

 private:
  // Walks on from where the index's walk stopped, through `stream`'s file: to the member `name`
  // (a last component) or a nameless header, or, when `name` is empty, to the end. False when a
  // read failed: the index is then to be forgotten.
  bool Extend(ArchiveIndex& index, runtime::Stream& stream, std::string_view name);
  // Squeezes the holes `index` knows of out of the file.
  EngineStatus SqueezeHoles(ArchiveIndex& index);

  runtime::Platform& platform_;
  const bool keeping_;
  // The indexes of the last archives used, the latest first.
  std::deque<ArchiveIndex> indexes_;
  std::optional<MemberCache> cache_;
  bool makesCache_ = true;
  std::string deferredPath_;
  int readError_ = 0;
};

}  // namespace daruze::archive

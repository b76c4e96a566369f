// The member cache: a file beside a library (the archive's path with the extension ".CLX") that
// tells where the first member of each name begins in the archive, so that a search of a big
// archive reads a few bytes of the cache and one header instead of walking the headers before it
// (docs/format.md, "The member cache").
//
// It is never the only copy of anything: it is written from a walk of the whole archive, and it is
// believed only while the archive is the file it was written for (device, file number, size and
// modification time), its last member's header and its end byte stand where it says, and the
// header at the offset it gives holds the name looked for. Anything else (no cache, one that
// cannot be read, a stale or damaged one) leaves the search to the walk, whose answer a written
// cache gives: the first member of that name, or none. It is written only for an archive whose
// walk meets sound, named headers up to its end byte, which is the file's last byte; it is written
// whole under another name, flushed, and renamed into place, and not at all where the folder is
// not writable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_index.h"
#include "runtime/platform.h"

namespace daruze::archive {

class MemberCache {
 public:
  // A cache is written only for archives of at least `smallest` bytes: a smaller one is walked
  // about as fast as its cache would be read.
  static constexpr int64_t kSmallestArchive = 1 << 20;

  MemberCache(runtime::Platform& platform, std::string archivePath, std::string cachePath,
              int64_t smallest = kSmallestArchive)
      : platform_(platform), archivePath_(std::move(archivePath)), cachePath_(std::move(cachePath)), smallest_(smallest) {}

  ~MemberCache() { Drop(); }
  MemberCache(const MemberCache&) = delete;
  MemberCache& operator=(const MemberCache&) = delete;

  const std::string& ArchivePath() const { return archivePath_; }

  enum class Answer { Unknown, Absent, Found };
  // What the cache says of `name` for the archive open as `fd` with the stamp `archive`; with
  // Found, the header's offset and its block's and data's lengths. Unknown when the cache is not
  // to be believed.
  Answer Look(int fd, const runtime::FileStamp& archive, std::string_view name, int64_t& offset, uint32_t& span);
  // Whether the cache is to be believed for the archive open as `fd` with the stamp `archive`:
  // then the archive ends with its end byte, its last byte.
  bool Holds(int fd, const runtime::FileStamp& archive);

  // Whether a cache can be made for the archive open as `fd` with this stamp, before the walk of
  // the whole archive that makes it: the archive is big enough, its last byte is 0, what stands at
  // the cache's path is a cache (OursToReplace) or nothing, and the folder
  // takes the new file, which is made now for Write (without a name where the file system allows).
  bool Wanted(int fd, const runtime::FileStamp& archive);
  // Writes the cache that Wanted began from an index that has walked the whole archive open as
  // `fd`; nothing (the new file removed) when the walk did not end as a cache needs.
  void Write(int fd, const ArchiveIndex& index);
  // Removes the new file Wanted made, if it is still there.
  void Drop();

  // After members were appended over the end byte at `from` of an archive that had the stamp
  // `before`, now open as `fd` with the stamp `now`: a cache that held for the archive as it was
  // takes the new members (their slots, then its header with the new stamp and tail), written in
  // place, so that the next search does not walk the archive again. Nothing is done when the
  // cache was of another archive or stamp, when a new member has no name or its walk does not end
  // at the file's last byte, or when the slots would be more than half full; such a cache is stale
  // and the next reader makes it anew.
  void Follow(int fd, const runtime::FileStamp& before, const runtime::FileStamp& now, int64_t from);

 private:
  // Whether the header of the cache open as `cache` (read into `header`, 96 bytes) names the
  // archive open as `fd` as it stands, and the archive's tail is the one it records.
  bool Believed(int cache, int fd, const runtime::FileStamp& archive, uint8_t* header);
  // Whether nothing stands at the cache's path, or a cache of ours does.
  bool OursToReplace();

  runtime::Platform& platform_;
  std::string archivePath_;
  std::string cachePath_;
  int64_t smallest_;
  // The new file Wanted made, and a path that reaches it; whether it has no name of its own.
  int pending_ = 0;
  std::string pendingPath_;
  bool anonymous_ = false;
};

}  // namespace daruze::archive

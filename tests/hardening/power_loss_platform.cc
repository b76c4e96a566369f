/*
 * Tracks what the disk surely holds while calls pass through to the real platform, and works out
 * which library pairs a power loss at this moment could leave. Two kinds of state are kept apart:
 * file contents by inode, as of their last flush, and directory entries by name, as of the last
 * flush of their folder. Writes, copies and truncations mark an inode as changed, while creations,
 * renames, links and unlinks queue steps on a folder. A successful Sync settles one or the other.
 * Survivors combines the two and judges each outcome as old, new or neither.
 */
#include "power_loss_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "runtime/files.h"

namespace daruze::hardening {

// The folder of the catalog is entered first, so folders_[0] is the catalog's, and a second one
// exists only when the archive lives elsewhere. Both directories must exist already, since value()
// throws on an empty result.
PowerLossPlatform::PowerLossPlatform(runtime::Platform& real, const std::string& catalog,
                                     const std::string& archive, const FilePair& old, const FilePair& fresh)
    : HookedPlatform(real), catalog_(catalog), archive_(archive), old_(old), fresh_(fresh) {
  for (const std::string* file : {&catalog_, &archive_}) {
    std::string path = runtime::DirectoryOf(*file);
    if (FolderOf(*file) == nullptr) folders_.push_back(Folder{path, InodeOf(path.c_str(), true).value(), {}, {}});
    FolderOf(*file)->durable[*file] = InodeOf(file->c_str(), false);
  }
  // The old bytes are taken as already flushed, without reading the file, so the caller must pass
  // what the disk holds at this point.
  if (std::optional<Inode> inode = InodeOf(catalog_.c_str(), false); inode && old.catalog) {
    flushed_[*inode] = *old.catalog;
  }
  if (std::optional<Inode> inode = InodeOf(archive_.c_str(), false); inode && old.archive) {
    flushed_[*inode] = *old.archive;
  }
}

// Device and inode number go together because inode numbers repeat across file systems. Without
// followLink a symbolic link is identified as itself, which is what a directory entry names.
std::optional<PowerLossPlatform::Inode> PowerLossPlatform::InodeOf(const char* path, bool followLink) {
  struct stat info;
  if ((followLink ? stat(path, &info) : lstat(path, &info)) != 0) return std::nullopt;
  return Inode{info.st_dev, info.st_ino};
}

std::optional<PowerLossPlatform::Inode> PowerLossPlatform::InodeOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  return Inode{info.st_dev, info.st_ino};
}

PowerLossPlatform::Folder* PowerLossPlatform::FolderOf(const std::string& path) {
  for (Folder& folder : folders_) {
    if (folder.path == runtime::DirectoryOf(path)) return &folder;
  }
  return nullptr;
}

// The changes of one call that fall in the same folder form one step, kept or lost as a whole. A
// rename between two folders gives each its own step, so a power loss can keep the new name and
// the old one both, or neither.
void PowerLossPlatform::Record(const std::vector<Change>& changes) {
  for (Folder& folder : folders_) {
    Step step;
    for (const Change& change : changes) {
      if (runtime::DirectoryOf(change.name) == folder.path) step.push_back(change);
    }
    if (!step.empty()) folder.pending.push_back(step);
  }
}

// A missing file counts as old or new if that state has no such file either. An existing one needs
// a flush with no change after it. Fresh is compared before old, so contents equal to both give
// New.
PowerLossPlatform::Kept PowerLossPlatform::Judge(const std::optional<Inode>& inode, const std::optional<Bytes>& old,
                                                 const std::optional<Bytes>& fresh) const {
  if (!inode) return !old ? Kept::Old : !fresh ? Kept::New : Kept::Neither;
  auto flushed = flushed_.find(*inode);
  if (flushed == flushed_.end() || changedSinceFlush_.count(*inode) != 0) return Kept::Neither;
  if (fresh && flushed->second == *fresh) return Kept::New;
  if (old && flushed->second == *old) return Kept::Old;
  return Kept::Neither;
}

// Like Judge, but with a view set only the leading bytes it reads count, and the result may hold
// more than one verdict.
std::vector<PowerLossPlatform::Kept> PowerLossPlatform::JudgeArchive(const std::optional<Inode>& inode) const {
  if (!view_ || !inode) return {Judge(inode, old_.archive, fresh_.archive)};
  auto flushed = flushed_.find(*inode);
  if (flushed == flushed_.end()) return {Kept::Neither};
  auto judge = [&](Bytes bytes) {
    // The min keeps resize from padding with zeros when the view asks for more than the file
    // holds.
    bytes.resize(std::min(bytes.size(), view_(bytes)));
    if (fresh_.archive && bytes == *fresh_.archive) return Kept::New;
    if (old_.archive && bytes == *old_.archive) return Kept::Old;
    return Kept::Neither;
  };
  const Bytes& base = flushed->second;
  if (changedSinceFlush_.count(*inode) == 0) return {judge(base)};
  Bytes viewed = base;
  viewed.resize(std::min(viewed.size(), view_(viewed)));
  // Unflushed changes behind the view cannot alter the verdict: if the view reads 40 bytes, a
  // change from byte 40 on is ignored, while one at byte 39 goes on to the next test.
  auto lowest = lowestChange_.find(*inode);
  if (lowest != lowestChange_.end() && lowest->second >= static_cast<int64_t>(viewed.size())) return {judge(base)};
  // One byte written over what the view reads: on the disk or not.
  auto only = onlyChange_.find(*inode);
  // The count must be 1 because onlyChange_ holds just the latest change, so after a second one it
  // no longer tells the whole story.
  if (changes_.at(*inode) == 1 && only != onlyChange_.end() && only->second.second == 1 &&
      only->second.first < static_cast<int64_t>(base.size())) {
    char self[64];
    std::snprintf(self, sizeof self, "%s", archive_.c_str());
    Bytes now = ReadFileBytes(self).value_or(Bytes{});
    Bytes written = base;
    const auto at = static_cast<size_t>(only->second.first);
    if (at < now.size()) written[at] = now[at];
    return {judge(base), judge(written)};
  }
  return {Kept::Neither};
}

// The lowest offset since the flush bounds what may be unsure: everything before it is still as
// flushed. Truncations pass SIZE_MAX as the count, so they never pass for a change of a single
// byte.
void PowerLossPlatform::Changed(const Inode& inode, int64_t from, size_t count) {
  changedSinceFlush_.insert(inode);
  auto lowest = lowestChange_.find(inode);
  if (lowest == lowestChange_.end()) {
    lowestChange_[inode] = from;
  } else {
    lowest->second = std::min(lowest->second, from);
  }
  onlyChange_[inode] = {from, count};
  ++changes_[inode];
}

// Call this before the journal is created or changed, since the entry found now is taken as
// durable. Survivors looks the journal up among the archive's folder entries, so it has to lie in
// that folder.
void PowerLossPlatform::WatchJournal(const std::string& path, std::function<std::optional<Cut>(const Bytes&)> recover) {
  journal_ = path;
  recover_ = std::move(recover);
  if (Folder* folder = FolderOf(path)) folder->durable[path] = InodeOf(path.c_str(), false);
}

// An absent file gives one nullopt, which is not the same as the empty contents of a file that
// exists but was never flushed. Only the journal also gets its present contents as a second
// possibility.
std::vector<std::optional<Bytes>> PowerLossPlatform::Contents(const std::optional<Inode>& inode) const {
  if (!inode) return {std::nullopt};
  auto flushed = flushed_.find(*inode);
  if (flushed != flushed_.end() && changedSinceFlush_.count(*inode) == 0) return {flushed->second};
  // Written since its last flush: what was flushed (or nothing, for a file never flushed), or
  // what it holds now.
  std::vector<std::optional<Bytes>> contents{flushed != flushed_.end() ? flushed->second : Bytes{}};
  if (!journal_.empty() && InodeOf(journal_.c_str(), false) == inode) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s", journal_.c_str());
    if (std::optional<Bytes> now = ReadFileBytes(path)) contents.push_back(*now);
  }
  return contents;
}

// Gives the flushed bytes cut to length, or nothing if they are unsure: a change below from rules
// the file out, one at or after it does not. A file shorter than length comes back short, not
// padded.
std::optional<Bytes> PowerLossPlatform::CutBack(const std::optional<Inode>& inode, int64_t length, int64_t from) const {
  if (!inode) return std::nullopt;
  auto flushed = flushed_.find(*inode);
  if (flushed == flushed_.end()) return std::nullopt;
  if (changedSinceFlush_.count(*inode) != 0) {
    auto lowest = lowestChange_.find(*inode);
    if (lowest == lowestChange_.end() || lowest->second < from) return std::nullopt;
  }
  Bytes bytes = flushed->second;
  if (static_cast<int64_t>(bytes.size()) > length) bytes.resize(static_cast<size_t>(length));
  return bytes;
}

PowerLossPlatform::Kept PowerLossPlatform::JudgeBytes(const std::optional<Bytes>& bytes, const std::optional<Bytes>& old,
                                                      const std::optional<Bytes>& fresh) const {
  if (!bytes) return Kept::Neither;
  if (fresh && *bytes == *fresh) return Kept::New;
  if (old && *bytes == *old) return Kept::Old;
  return Kept::Neither;
}

std::vector<PowerLossPlatform::Survivor> PowerLossPlatform::Survivors() const {
  // Each folder's entries as a power loss could leave them: the flushed ones with any subset of the
  // steps since, applied in order.
  auto outcomes = [](const Folder& folder) {
    std::vector<std::map<std::string, std::optional<Inode>>> all;
    // Each bit of subset stands for one pending step. Three steps give 8 outcomes, and subset 5
    // (binary 101) applies the first and third but not the second. The work doubles with every
    // step, so folders must be flushed before many pile up.
    for (uint64_t subset = 0; subset < (uint64_t{1} << folder.pending.size()); ++subset) {
      std::map<std::string, std::optional<Inode>> entries = folder.durable;
      for (size_t i = 0; i < folder.pending.size(); ++i) {
        if ((subset >> i & 1) == 0) continue;
        for (const Change& change : folder.pending[i]) entries[change.name] = change.inode;
      }
      all.push_back(entries);
    }
    return all;
  };
  std::vector<Survivor> survivors;
  auto first = outcomes(folders_[0]);
  // With a single folder the one empty map makes the inner loop run once, and archiveSide below
  // then refers to the catalog's own outcome. Pairing two independent outcomes there would mix
  // states of one directory that cannot occur together.
  auto second = folders_.size() > 1 ? outcomes(folders_[1]) : decltype(first){{}};
  for (const auto& catalogSide : first) {
    for (const auto& other : second) {
      const auto& archiveSide = folders_.size() > 1 ? other : catalogSide;
      const auto journal = archiveSide.find(journal_);
      for (const std::optional<Bytes>& left :
           Contents(journal != archiveSide.end() ? journal->second : std::nullopt)) {
        // Without a journal, a recover function or a cut from it, the files are judged as they
        // lie.
        const std::optional<Cut> cut = left && recover_ ? recover_(*left) : std::nullopt;
        if (!cut) {
          const Kept catalog = Judge(catalogSide.at(catalog_), old_.catalog, fresh_.catalog);
          for (Kept archive : JudgeArchive(archiveSide.at(archive_))) survivors.push_back(Survivor{catalog, archive});
          continue;
        }
        // Recovery cuts both back: what lies behind the old lengths does not count, nor does the
        // archive's last byte, which becomes the end byte again.
        const Kept catalog = JudgeBytes(CutBack(catalogSide.at(catalog_), cut->catalog, cut->catalog), old_.catalog,
                                        fresh_.catalog);
        // For a cut at 100 the archive may have changed from byte 99 on, as that byte is set to 0
        // below. It must still reach 100 bytes, or it counts as neither.
        std::optional<Bytes> archive = CutBack(archiveSide.at(archive_), cut->archive, cut->archive - 1);
        if (archive && static_cast<int64_t>(archive->size()) == cut->archive) {
          archive->back() = 0;
        } else {
          archive.reset();
        }
        survivors.push_back(Survivor{catalog, JudgeBytes(archive, old_.archive, fresh_.archive)});
      }
    }
  }
  return survivors;
}

int PowerLossPlatform::Before(const runtime::CallSite&) {
  if (check_) check_();
  return 0;
}

int PowerLossPlatform::Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) {
  // Has to be asked before the call, after which the file exists either way. A new name is only a
  // pending step until its folder is flushed.
  bool existed = (flags & runtime::kOpenCreate) == 0 || InodeOf(path, false).has_value();
  int fd = HookedPlatform::Open(path, flags, permissions);
  if (fd > 0) {
    if ((flags & runtime::kOpenTruncate) != 0) Changed(InodeOf(fd).value(), 0, SIZE_MAX);
    if (!existed && Watched(path)) Record({{path, InodeOf(fd)}});
  }
  return fd;
}

int64_t PowerLossPlatform::Write(int fd, const void* buffer, size_t count) {
  // The offset is read first because the write moves it. If it cannot be told, 0 is assumed, which
  // puts the whole file in doubt.
  const int64_t at = lseek(fd, 0, SEEK_CUR);
  int64_t written = HookedPlatform::Write(fd, buffer, count);
  if (written > 0) Changed(InodeOf(fd).value(), at < 0 ? 0 : at, count);
  return written;
}

// Bytes copied in the system are, until the destination is flushed, as unsure as written ones.
int64_t PowerLossPlatform::CopyRange(int destination, int source, int64_t count) {
  const int64_t at = lseek(destination, 0, SEEK_CUR);
  int64_t copied = HookedPlatform::CopyRange(destination, source, count);
  if (copied > 0) Changed(InodeOf(destination).value(), at < 0 ? 0 : at, static_cast<size_t>(copied));
  return copied;
}

int PowerLossPlatform::Truncate(int fd, int64_t length) {
  int result = HookedPlatform::Truncate(fd, length);
  if (result == 0) Changed(InodeOf(fd).value(), length, SIZE_MAX);
  return result;
}

// Flushing a file settles its contents but not its name, and flushing a folder settles the names
// but not the contents. A failed flush settles nothing.
int PowerLossPlatform::Sync(int fd) {
  int result = HookedPlatform::Sync(fd);
  struct stat info;
  if (result != 0 || fstat(fd, &info) != 0) return result;
  const Inode inode{info.st_dev, info.st_ino};
  if (S_ISDIR(info.st_mode)) {
    for (Folder& folder : folders_) {
      if (folder.inode != inode) continue;
      for (auto& [name, entry] : folder.durable) entry = InodeOf(name.c_str(), false);
      folder.pending.clear();
    }
    return result;
  }
  // What the file holds now is what the disk holds.
  char self[32];
  // Reading through the descriptor's own entry finds the file even if it was renamed or unlinked,
  // and leaves the offset of fd alone.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  flushed_[inode] = ReadFileBytes(self).value();
  // All four records go together: a count left in changes_ would make the first change after this
  // flush look like a later one.
  changedSinceFlush_.erase(inode);
  lowestChange_.erase(inode);
  onlyChange_.erase(inode);
  changes_.erase(inode);
  return result;
}

int PowerLossPlatform::Rename(const char* from, const char* to) {
  // Looked up before the call, since afterwards the old name no longer leads to the file.
  std::optional<Inode> moved = InodeOf(from, false);
  int result = HookedPlatform::Rename(from, to);
  if (result != 0) return result;
  std::vector<Change> changes;
  if (Watched(from)) changes.push_back({from, std::nullopt});
  if (Watched(to)) changes.push_back({to, moved});
  Record(changes);
  return result;
}

int PowerLossPlatform::Link(const char* from, const char* to) {
  std::optional<Inode> linked = InodeOf(from, true);
  int result = HookedPlatform::Link(from, to);
  if (result == 0 && Watched(to)) Record({{to, linked}});
  return result;
}

// The flushed contents stay on record, because a power loss may undo the removal and bring the
// name back with them.
int PowerLossPlatform::Unlink(const char* path) {
  int result = HookedPlatform::Unlink(path);
  if (result == 0 && Watched(path)) Record({{path, std::nullopt}});
  return result;
}

}  // namespace daruze::hardening

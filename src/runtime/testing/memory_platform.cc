/*
 * Keeps a small POSIX-like file system in memory: inodes hold bytes or named entries, and
 * descriptors point at inodes with a position, flags and locks of their own. Paths go through
 * Locate, which fills a Place with the parent directory, the last name and the inode, if there is
 * one; handles go through Find. An inode lives while a name or a descriptor refers to it, and
 * Reclaim ends it. Resize keeps the used bytes in step with the files, and Tick stamps changes
 * from a made-up clock. Nothing is locked, so one thread at a time may call.
 */
#include "runtime/testing/memory_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace daruze::runtime {
namespace {

constexpr int kFirstDescriptor = 3;
constexpr uint64_t kDevice = 0x6D656D;
constexpr size_t kLongestName = 255;
constexpr uint64_t kDefaultFreeBytes = uint64_t{1} << 30;
constexpr int64_t kClockStart = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr unsigned kBlockSize = 4096;

int Failure(int error) {
  errno = error;
  return -1;
}

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

// The root is its own parent, so ".." there stays at the root and the climb in Rename ends.
// Entries and descriptors keep pointers to inodes, so inodes_ must not move its elements when
// others come or go.
MemoryPlatform::MemoryPlatform() : capacity_(kDefaultFreeBytes) {
  umask_ = SystemPlatform().CreationMask();
  root_ = &inodes_[nextInode_];
  root_->number = nextInode_++;
  root_->directory = true;
  root_->permissions = 0755;
  root_->names = 1;
  root_->parent = root_;
  Touch(*root_);
  // This goes straight to Link, so the umask does not take bits away from 01777.
  Link(Place{root_, "tmp"}, true, 01777);
}

// Resolves a name only when another follows it, so the last may be missing: for "/tmp/a" it looks
// up "tmp", then returns 0 with directory tmp, name "a" and a null inode if there is no such file.
// Callers have to test the inode themselves.
int MemoryPlatform::Locate(const char* path, Place& place) {
  std::string_view rest(path);
  if (rest.empty()) return ENOENT;
  // A relative path starts at the folder set by InFolder, or at the root when none is set; an
  // absolute path ignores start_.
  Inode* directory = start_ != nullptr && rest.front() != '/' ? start_ : root_;
  std::string_view name = ".";  // "/" alone names the root
  place.trailingSlash = rest.back() == '/';
  for (size_t start; (start = rest.find_first_not_of('/')) != std::string_view::npos;) {
    rest.remove_prefix(start);
    std::string_view component = rest.substr(0, rest.find('/'));
    rest.remove_prefix(component.size());
    // The name before this component must lead to a directory.
    Inode* next = Lookup(directory, name);
    if (next == nullptr) return ENOENT;
    if (!next->IsDirectory()) return ENOTDIR;
    directory = next;
    if (component.size() > kLongestName) return ENAMETOOLONG;
    name = component;
  }
  place.directory = directory;
  place.name = name;
  place.inode = Lookup(directory, name);
  // A trailing slash demands a directory. For a missing name the flag is left to the caller, since
  // MakeDirectory accepts it and Open does not.
  if (place.inode != nullptr && place.trailingSlash && !place.inode->IsDirectory()) return ENOTDIR;
  return 0;
}

MemoryPlatform::Inode* MemoryPlatform::Lookup(Inode* directory, std::string_view name) {
  if (name == ".") return directory;
  if (name == "..") return directory->parent;
  auto entry = directory->entries.find(name);
  return entry == directory->entries.end() ? nullptr : entry->second;
}

MemoryPlatform::OpenFile* MemoryPlatform::Find(int fd) {
  // Descriptor 5 is slot 2. For a number below 3 the index wraps to a huge value, but the first
  // test rejects it before the index is used.
  size_t index = static_cast<size_t>(fd - kFirstDescriptor);
  if (fd < kFirstDescriptor || index >= descriptors_.size() || descriptors_[index].inode == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return &descriptors_[index];
}

// Creates a new inode under a name the caller has found to be free, with permissions the caller
// has already masked. The directory is touched too, because its entries changed.
MemoryPlatform::Inode* MemoryPlatform::Link(const Place& place, bool directory, Permissions permissions) {
  Inode* node = &inodes_[nextInode_];
  node->number = nextInode_++;
  node->directory = directory;
  node->permissions = permissions;
  node->names = 1;
  node->parent = place.directory;
  Touch(*node);
  place.directory->entries.emplace(place.name, node);
  Touch(*place.directory);
  return node;
}

// A file that is unlinked while open keeps its bytes and its share of usedBytes_ until the last
// Close. The pointer may be dangling after this call, so it comes last.
void MemoryPlatform::Reclaim(Inode* inode) {
  if (inode->names > 0 || inode->opens > 0) return;
  usedBytes_ -= inode->bytes.size();
  inodes_.erase(inode->number);
}

// Changes to a file's size go through here so that usedBytes_ stays the sum of the sizes. New
// bytes are 0. With capacity 100, 90 used and a file of 20, a length of 30 fits and 35 fails with
// ENOSPC; shrinking cannot fail.
bool MemoryPlatform::Resize(Inode& node, uint64_t length) {
  uint64_t size = node.bytes.size();
  if (length > size && length - size > capacity_ - usedBytes_) {
    errno = ENOSPC;
    return false;
  }
  node.bytes.resize(static_cast<size_t>(length));
  usedBytes_ = usedBytes_ - size + length;
  return true;
}

// Each call moves the clock by one nanosecond, so of two changes the later gets the later time. A
// clock of 1000000001 gives one second and one nanosecond after the start.
FileTime MemoryPlatform::Tick() {
  ++clock_;
  return FileTime{kClockStart + static_cast<int64_t>(clock_ / 1000000000), static_cast<int32_t>(clock_ % 1000000000)};
}

int64_t MemoryPlatform::Now() { return kClockStart + static_cast<int64_t>(clock_ / 1000000000); }

void MemoryPlatform::Touch(Inode& node) { node.modified = node.changed = Tick(); }

void MemoryPlatform::Describe(const Inode& node, FileInfo& info) const {
  info = FileInfo{};
  info.kind = node.IsDirectory() ? FileKind::Folder : FileKind::Regular;
  info.device = kDevice;
  info.file = node.number;
  info.permissions = node.permissions;
  info.links = node.names;
  // A directory with two subdirectories and a file reports 4 links. One that was replaced while
  // open has no name left and reports 0.
  if (node.IsDirectory() && node.names > 0) {
    // Its name, its own ".", and the ".." of each directory in it.
    info.links = 2 + static_cast<uint32_t>(std::count_if(node.entries.begin(), node.entries.end(), [](const auto& entry) {
                   return entry.second->IsDirectory();
                 }));
  }
  info.size = node.IsDirectory() ? kBlockSize : static_cast<int64_t>(node.bytes.size());
  info.modified = node.modified;
  info.changed = node.changed;
}

int MemoryPlatform::OpenDescriptor(Inode* inode, OpenFlags flags) {
  // The lowest free slot is reused, so a closed number may come back with the next open.
  auto free = std::find_if(descriptors_.begin(), descriptors_.end(), [](const OpenFile& file) { return file.inode == nullptr; });
  if (free == descriptors_.end()) free = descriptors_.insert(free, OpenFile{});
  *free = OpenFile{inode, 0, flags, {}};
  ++inode->opens;
  ++openDescriptors_;
  return kFirstDescriptor + static_cast<int>(free - descriptors_.begin());
}

FileHandle MemoryPlatform::Open(const char* path, OpenFlags flags, Permissions permissions) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  const unsigned access = flags & kOpenAccess;
  const bool writing = access != kOpenRead;
  Inode* node = place.inode;
  if (node == nullptr) {
    if ((flags & kOpenCreate) == 0 || (flags & kOpenFolder) != 0) return Failure(ENOENT);
    if (place.trailingSlash) return Failure(EISDIR);
    // A new file skips the permission test below, so a file created read-only can still be written
    // through this descriptor.
    node = Link(place, false, permissions & kPermissionBits & ~umask_);
  } else {
    // Exclusive creation fails on whatever has the name, a directory included, so it is tested
    // before the kind.
    if ((flags & (kOpenCreate | kOpenExclusive)) == (kOpenCreate | kOpenExclusive)) return Failure(EEXIST);
    if (node->IsDirectory()) {
      if (writing || (flags & kOpenCreate) != 0) return Failure(EISDIR);
    } else if ((flags & kOpenFolder) != 0) {
      return Failure(ENOTDIR);
    }
    // Only the owner bits count; there are no users here.
    if ((access != kOpenWrite && (node->permissions & kOwnerRead) == 0) ||
        (writing && (node->permissions & kOwnerWrite) == 0)) {
      return Failure(EACCES);
    }
    // An empty file keeps its times. Shrinking to 0 cannot run out of space, so the result is not
    // looked at.
    if ((flags & kOpenTruncate) != 0 && writing && !node->bytes.empty()) {
      Resize(*node, 0);
      Touch(*node);
    }
  }
  return OpenDescriptor(node, flags);
}

int64_t MemoryPlatform::Read(FileHandle fd, void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  // ReadAt leaves the position alone, so it is moved here, by what was really read.
  int64_t n = ReadAt(fd, buffer, count, file->position);
  if (n > 0) file->position += n;
  return n;
}

int64_t MemoryPlatform::ReadAt(FileHandle fd, void* buffer, size_t count, int64_t offset) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & kOpenAccess) == kOpenWrite) return Failure(EBADF);
  const Inode& node = *file->inode;
  if (node.IsDirectory()) return Failure(EISDIR);
  if (offset < 0) return Failure(EINVAL);
  size_t size = node.bytes.size();
  size_t at = static_cast<size_t>(offset);
  size_t n = at < size ? std::min(count, size - at) : 0;
  if (n > 0) std::memcpy(buffer, node.bytes.data() + at, n);
  return static_cast<int64_t>(n);
}

int64_t MemoryPlatform::Write(FileHandle fd, const void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & kOpenAccess) == kOpenRead) return Failure(EBADF);
  if (count == 0) return 0;
  Inode& node = *file->inode;
  if ((file->flags & kOpenAppend) != 0) file->position = static_cast<int64_t>(node.bytes.size());
  // What fits is written, as a disk that fills up in the middle of a write leaves it.
  const uint64_t at = static_cast<uint64_t>(file->position);
  // The offset up to which the file can reach. With 10 bytes in the file and 5 free it is 15: a
  // write of 8 at 12 fits 3, zeros fill 10 and 11, and the position ends at 15.
  const uint64_t room = node.bytes.size() + (capacity_ - usedBytes_);
  const size_t fits = at < room ? static_cast<size_t>(std::min<uint64_t>(count, room - at)) : 0;
  if (fits > 0) {
    // Resize cannot fail here, because at + fits does not exceed room.
    if (at + fits > node.bytes.size()) Resize(node, at + fits);
    std::memcpy(node.bytes.data() + at, buffer, fits);
    file->position += static_cast<int64_t>(fits);
    Touch(node);
  }
  if (fits < count) return Failure(ENOSPC);
  return static_cast<int64_t>(count);
}

int64_t MemoryPlatform::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
  OpenFile* from = Find(source);
  if (from == nullptr) return -1;
  OpenFile* to = Find(destination);
  if (to == nullptr) return -1;
  if ((from->flags & kOpenAccess) == kOpenWrite || (to->flags & kOpenAccess) == kOpenRead ||
      (to->flags & kOpenAppend) != 0) {
    return Failure(EBADF);
  }
  if (from->inode->IsDirectory() || to->inode->IsDirectory()) return Failure(EISDIR);
  // One inode as both ends is refused; growing it could move the bytes being copied from.
  if (count < 0 || from->inode == to->inode) return Failure(EINVAL);
  const Inode& sourceNode = *from->inode;
  Inode& node = *to->inode;
  const uint64_t start = static_cast<uint64_t>(from->position);
  const uint64_t size = sourceNode.bytes.size();
  const uint64_t wanted = start < size ? std::min<uint64_t>(static_cast<uint64_t>(count), size - start) : 0;
  // The end of the source is tested before space, so a full disk still reports it as 0.
  if (wanted == 0) return 0;
  // What fits is copied, and the copy is short; a copy of which nothing fits fails.
  const uint64_t at = static_cast<uint64_t>(to->position);
  const uint64_t room = node.bytes.size() + (capacity_ - usedBytes_);
  const uint64_t fits = at < room ? std::min<uint64_t>(wanted, room - at) : 0;
  if (fits == 0) return Failure(ENOSPC);
  if (at + fits > node.bytes.size()) Resize(node, at + fits);
  std::memcpy(node.bytes.data() + at, sourceNode.bytes.data() + start, static_cast<size_t>(fits));
  from->position += static_cast<int64_t>(fits);
  to->position += static_cast<int64_t>(fits);
  Touch(node);
  return static_cast<int64_t>(fits);
}

int64_t MemoryPlatform::Seek(FileHandle fd, int64_t offset, SeekFrom from) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  int64_t base = 0;
  if (from == SeekFrom::Current) {
    base = file->position;
  } else if (from == SeekFrom::End) {
    base = static_cast<int64_t>(file->inode->bytes.size());
  } else if (from != SeekFrom::Start) {
    return Failure(EINVAL);
  }
  // A position is not negative, so only a negative offset can lead below 0. A position past the
  // end is allowed, and a later write fills the gap with zeros.
  if (offset < 0 && base + offset < 0) return Failure(EINVAL);
  file->position = base + offset;
  return file->position;
}

int MemoryPlatform::Close(FileHandle fd) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  // Kept aside because clearing the slot drops the pointer. Clearing also drops the locks taken
  // through this descriptor.
  Inode* inode = file->inode;
  *file = OpenFile{};
  --openDescriptors_;
  --inode->opens;
  Reclaim(inode);
  return 0;
}

int MemoryPlatform::Stat(const char* path, FileInfo& info) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  Describe(*place.inode, info);
  return 0;
}

int MemoryPlatform::FileStat(FileHandle fd, FileInfo& info) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  Describe(*file->inode, info);
  return 0;
}

int MemoryPlatform::FileSystemStat(const char* path, SpaceInfo& info) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  info.total = capacity_;
  info.available = capacity_ - usedBytes_;
  return 0;
}

int MemoryPlatform::Rename(const char* from, const char* to) {
  Place source;
  Place target;
  if (int error = Locate(from, source)) return Failure(error);
  if (source.inode == nullptr) return Failure(ENOENT);
  if (int error = Locate(to, target)) return Failure(error);
  if (IsDots(source.name) || IsDots(target.name)) return Failure(EINVAL);
  // Two names of one file, or the same name twice: nothing changes and both names stay.
  if (target.inode == source.inode) return 0;
  Inode* moved = source.inode;
  Inode* replaced = target.inode;
  const bool directory = moved->IsDirectory();
  // The checks all come before the first change, so a refused rename leaves the tree as it was.
  if (replaced != nullptr) {
    if (directory && !replaced->IsDirectory()) return Failure(ENOTDIR);
    if (!directory && replaced->IsDirectory()) return Failure(EISDIR);
    if (directory && !replaced->entries.empty()) return Failure(ENOTEMPTY);
  } else if (target.trailingSlash && !directory) {
    return Failure(ENOTDIR);
  }
  // Moving /a to /a/b/c climbs from b to a, meets the moved directory and fails; without this the
  // branch would be cut off from the root.
  if (directory) {
    // A directory cannot move into itself or below.
    for (Inode* above = target.directory; above != root_; above = above->parent) {
      if (above == moved) return Failure(EINVAL);
    }
  }
  source.directory->entries.erase(source.directory->entries.find(source.name));
  Touch(*source.directory);
  if (replaced != nullptr) {
    // The entry is pointed at the moved inode in place. It is looked up only now, after the erase
    // above, which may have been in the same directory.
    target.directory->entries.find(target.name)->second = moved;
    --replaced->names;
    replaced->changed = Tick();
    Reclaim(replaced);
  } else {
    target.directory->entries.emplace(target.name, moved);
  }
  Touch(*target.directory);
  // Keeps ".." leading to the new parent.
  if (directory) moved->parent = target.directory;
  moved->changed = Tick();
  return 0;
}

int MemoryPlatform::Unlink(const char* path) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  if (place.inode->IsDirectory()) return Failure(EISDIR);
  place.directory->entries.erase(place.directory->entries.find(place.name));
  Touch(*place.directory);
  --place.inode->names;
  place.inode->changed = Tick();
  Reclaim(place.inode);
  return 0;
}

int MemoryPlatform::Truncate(FileHandle fd, int64_t length) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & kOpenAccess) == kOpenRead || length < 0) return Failure(EINVAL);
  if (!Resize(*file->inode, static_cast<uint64_t>(length))) return -1;
  Touch(*file->inode);
  return 0;
}

int MemoryPlatform::Sync(FileHandle fd) { return Find(fd) == nullptr ? -1 : 0; }

FileHandle MemoryPlatform::MakeTemporary(char* pattern) {
  constexpr std::string_view kTemplate = "XXXXXX";
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t length = std::strlen(pattern);
  if (length < kTemplate.size() || std::string_view(pattern + length - kTemplate.size()) != kTemplate) {
    return Failure(EINVAL);
  }
  char* letters = pattern + length - kTemplate.size();
  while (true) {
    uint64_t name = ++temporaryNames_;
    // Writes the counter in base 62, lowest digit first: 1 gives BAAAAA and 62 gives ABAAAA. The -
    // 1 leaves out the terminating null.
    for (size_t i = 0; i < kTemplate.size(); ++i, name /= sizeof kLetters - 1) {
      letters[i] = kLetters[name % (sizeof kLetters - 1)];
    }
    int fd = Open(pattern, kOpenReadWrite | kOpenCreate | kOpenExclusive, 0600);
    // A name already taken leads to the next number; success and other errors end the loop.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

int MemoryPlatform::Link(const char* from, const char* to) {
  Place source;
  Place target;
  if (int error = Locate(from, source)) return Failure(error);
  if (source.inode == nullptr) return Failure(ENOENT);
  if (source.inode->IsDirectory()) return Failure(EPERM);
  if (int error = Locate(to, target)) return Failure(error);
  if (target.inode != nullptr) return Failure(EEXIST);
  if (IsDots(target.name) || target.trailingSlash) return Failure(ENOENT);
  target.directory->entries.emplace(target.name, source.inode);
  Touch(*target.directory);
  ++source.inode->names;
  source.inode->changed = Tick();
  return 0;
}

int MemoryPlatform::ReadLink(const char* path, std::string&) {
  // There are no symbolic links here: whatever the path names is none.
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  return Failure(place.inode == nullptr ? ENOENT : EINVAL);
}

FileHandle MemoryPlatform::OpenAnonymous(const char*, Permissions, std::string&) {
  // As a file system without O_TMPFILE: the library names its files instead.
  return Failure(EOPNOTSUPP);
}

int MemoryPlatform::LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if (start < 0 || length <= 0) return Failure(EINVAL);
  if ((kind == LockKind::Exclusive && (file->flags & kOpenAccess) == kOpenRead) ||
      (kind == LockKind::Shared && (file->flags & kOpenAccess) == kOpenWrite)) {
    return Failure(EBADF);
  }
  // Ranges are half open: a lock of 1 byte at 0 and one at 1 do not overlap.
  auto overlaps = [&](const RangeLock& lock) { return lock.start < start + length && start < lock.start + lock.length; };
  if (kind != LockKind::Unlock) {
    for (const OpenFile& other : descriptors_) {
      // Own locks do not conflict, so a descriptor can turn its shared lock into an exclusive one
      // when no other holds the range.
      if (&other == file || other.inode != file->inode) continue;
      for (const RangeLock& lock : other.locks) {
        // One process and one thread: a wait for another description would never end.
        if (overlaps(lock) && (kind == LockKind::Exclusive || lock.kind == LockKind::Exclusive)) {
          return Failure(wait ? EDEADLK : EAGAIN);
        }
      }
    }
  }
  // The description's own locks on the range give way to the new one (ranges are taken whole: the
  // library locks single bytes).
  std::erase_if(file->locks, overlaps);
  if (kind != LockKind::Unlock) file->locks.push_back(RangeLock{start, length, kind});
  return 0;
}

int MemoryPlatform::SetFileTimes(FileHandle fd, int64_t modified) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  file->inode->modified = {modified, 0};
  file->inode->changed = Tick();
  return 0;
}

int MemoryPlatform::ChangeMode(const char* path, Permissions permissions) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  place.inode->permissions = permissions & kPermissionBits;
  place.inode->changed = Tick();
  return 0;
}

int MemoryPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  if (!place.inode->IsDirectory()) return Failure(ENOTDIR);
  // Cleared only after the checks, so a failure leaves the caller's list alone. "." and ".." are
  // not listed, since Lookup answers them without entries.
  names.clear();
  for (const auto& entry : place.inode->entries) names.push_back(entry.first);
  return 0;
}

// Runs a path call with start_ set to the folder, so that Locate resolves a relative name there.
// start_ is cleared afterwards even if the call failed, or later relative paths would start in
// that folder.
template <typename Call>
int MemoryPlatform::InFolder(FileHandle directory, Call call) {
  OpenFile* folder = Find(directory);
  if (folder == nullptr) return -1;
  if (!folder->inode->IsDirectory()) return Failure(ENOTDIR);
  start_ = folder->inode;
  int result = call();
  start_ = nullptr;
  return result;
}

FileHandle MemoryPlatform::OpenDirectory(const char* path) { return Open(path, kOpenRead | kOpenFolder, 0); }

FileHandle MemoryPlatform::OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) {
  return InFolder(directory, [&] { return Open(name, flags, permissions); });
}

int MemoryPlatform::StatIn(FileHandle directory, const char* name, FileInfo& info) {
  return InFolder(directory, [&] { return Stat(name, info); });
}

int MemoryPlatform::RenameIn(FileHandle directory, const char* from, const char* to) {
  return InFolder(directory, [&] { return Rename(from, to); });
}

int MemoryPlatform::UnlinkIn(FileHandle directory, const char* name) {
  return InFolder(directory, [&] { return Unlink(name); });
}

int MemoryPlatform::MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) {
  return InFolder(directory, [&] { return MakeDirectory(name, permissions); });
}

FileHandle MemoryPlatform::OpenAnonymousIn(FileHandle directory, Permissions) {
  if (Find(directory) == nullptr) return -1;
  return Failure(EOPNOTSUPP);
}

int MemoryPlatform::PathInFolder(FileHandle directory, const char*, std::string&) {
  // No path leads to a folder but its names.
  if (Find(directory) == nullptr) return -1;
  return Failure(EOPNOTSUPP);
}

int MemoryPlatform::LinkIn(FileHandle fd, FileHandle directory, const char*) {
  // No file here is without a name.
  if (Find(fd) == nullptr || Find(directory) == nullptr) return -1;
  return Failure(EOPNOTSUPP);
}

int MemoryPlatform::FileChangeMode(FileHandle fd, Permissions permissions) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  file->inode->permissions = permissions & kPermissionBits;
  file->inode->changed = Tick();
  return 0;
}

void* MemoryPlatform::Allocate(size_t size) { return std::calloc(1, size); }
void MemoryPlatform::Release(void* block) { std::free(block); }
void MemoryPlatform::ShowFault(const char*, const char*) { ++faultsShown_; }

int MemoryPlatform::MakeDirectory(const char* path, Permissions permissions) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode != nullptr) return Failure(EEXIST);
  Link(place, true, permissions & kPermissionBits & ~umask_);
  return 0;
}

int MemoryPlatform::CheckFolderWritable(const char* path) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == nullptr) return Failure(ENOENT);
  if (!place.inode->IsDirectory()) return Failure(ENOTDIR);
  return (place.inode->permissions & kOwnerWrite) != 0 ? 0 : Failure(EACCES);
}

// Goes through Open and Write, so umask, permissions and free space apply as to other callers; on
// a full disk the file is left with the part that fit.
bool MemoryPlatform::WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = Open(path.c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, 0666);
  if (fd < 0) return false;
  bool written = Write(fd, data, size) == static_cast<int64_t>(size);
  // Close comes between the write and the return, so errno is carried over it.
  int error = errno;
  Close(fd);
  errno = error;
  return written;
}

std::optional<std::vector<uint8_t>> MemoryPlatform::ReadFile(const std::string& path) {
  int fd = Open(path.c_str(), kOpenRead, 0);
  if (fd < 0) return std::nullopt;
  // The bytes are copied before Close, which may free the inode.
  std::optional<std::vector<uint8_t>> bytes = Find(fd)->inode->bytes;
  Close(fd);
  return bytes;
}

// Capacity is set from what is used, so capacity_ - usedBytes_ does not go below 0.
// SetFreeBytes(0) with 300 used gives 300: files can be overwritten but not grow.
void MemoryPlatform::SetFreeBytes(uint64_t bytes) { capacity_ = usedBytes_ + bytes; }

}  // namespace daruze::runtime

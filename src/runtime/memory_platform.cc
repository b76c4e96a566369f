/*
 * Keeps a whole file system in memory: numbered inodes, directories that map names to inode
 * numbers, and a table of open descriptors. Calls on a path go through Locate, which yields a
 * Place, and calls on a descriptor through Find. Link creates an inode under a name; Reclaim frees
 * it once neither a name nor a descriptor holds it. Changes of file length go through Resize,
 * which keeps usedBytes_ within capacity_. Times come from a counter and not from the system
 * clock, so the same sequence of calls yields the same times.
 */
#include "runtime/memory_platform.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace daruze::runtime {
namespace {

// Must be the first number the constructor draws from nextInode_. 0 is never an inode: it means
// "nothing there" in a Place and "free" in the descriptor table.
constexpr ino_t kRoot = 1;
constexpr int kFirstDescriptor = 3;
constexpr dev_t kDevice = 0x6D656D;
constexpr uint64_t kDefaultFreeBytes = uint64_t{1} << 30;
constexpr time_t kClockStart = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr unsigned kBlockSize = 4096;

int Failure(int error) {
  errno = error;
  return -1;
}

// Rename must refuse these names: Lookup resolves them without a directory entry, so there would
// be none to erase or redirect.
bool IsDots(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

MemoryPlatform::MemoryPlatform() : capacity_(kDefaultFreeBytes), owner_(::geteuid()), group_(::getegid()) {
  // umask(2) tells the mask only while replacing it, so 0 is set for a moment and the old mask put
  // back.
  umask_ = ::umask(0);
  ::umask(umask_);
  // The root is built by hand because Link needs a directory to enter the name in. It is its own
  // parent, so ".." stops there.
  Inode& root = inodes_[nextInode_++];
  root.mode = S_IFDIR | 0755;
  root.names = 1;
  root.parent = kRoot;
  Touch(root);
  Link(Place{kRoot, "tmp"}, S_IFDIR | 01777);
}

// Returns an error number, not -1. Each component is looked up only when another follows, so the
// last may be missing: place.inode is then 0 and the result still 0, which lets callers create it.
// For "/tmp/a/b" the walk resolves "tmp" and "a", then leaves a's inode as the directory and "b"
// as the name. A path without a leading slash also starts at the root.
int MemoryPlatform::Locate(const char* path, Place& place) const {
  std::string_view rest(path);
  if (rest.empty()) return ENOENT;
  ino_t directory = kRoot;
  std::string_view name = ".";  // "/" alone names the root
  place.trailingSlash = rest.back() == '/';
  bool first = true;
  while (true) {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::string_view component = rest.substr(0, rest.find('/'));
    rest.remove_prefix(component.size());
    if (!first) {
      ino_t next = Lookup(directory, name);
      if (next == 0) return ENOENT;
      if (!S_ISDIR(At(next).mode)) return ENOTDIR;
      directory = next;
    }
    if (component.size() > NAME_MAX) return ENAMETOOLONG;
    name = component;
    first = false;
  }
  place.directory = directory;
  place.name = name;
  place.inode = Lookup(directory, name);
  // A trailing slash demands a directory: "/tmp/f/" fails when f is a regular file.
  if (place.inode != 0 && place.trailingSlash && !S_ISDIR(At(place.inode).mode)) return ENOTDIR;
  return 0;
}

// "." and ".." are answered here and not stored, so an empty directory really has no entries;
// Rename and ListDirectory rely on that.
ino_t MemoryPlatform::Lookup(ino_t directory, std::string_view name) const {
  if (name == ".") return directory;
  const Inode& node = At(directory);
  if (name == "..") return node.parent;
  auto entry = node.entries.find(name);
  return entry == node.entries.end() ? 0 : entry->second;
}

MemoryPlatform::OpenFile* MemoryPlatform::Find(int fd) {
  size_t index = static_cast<size_t>(fd - kFirstDescriptor);
  if (fd < kFirstDescriptor || index >= descriptors_.size() || descriptors_[index].inode == 0) {
    errno = EBADF;
    return nullptr;
  }
  return &descriptors_[index];
}

// Makes a new inode, not a second name for an old one. The caller must have found place.inode to
// be 0: emplace would leave an existing entry as it is.
ino_t MemoryPlatform::Link(const Place& place, mode_t mode) {
  ino_t inode = nextInode_++;
  Inode& node = inodes_[inode];
  node.mode = mode;
  node.names = 1;
  node.parent = place.directory;
  Touch(node);
  Inode& directory = At(place.directory);
  directory.entries.emplace(place.name, inode);
  Touch(directory);
  return inode;
}

// Call it after lowering a count, and use no reference to the inode afterwards. A file unlinked
// while open keeps its bytes, and its share of the space, until the last Close.
void MemoryPlatform::Reclaim(ino_t inode) {
  auto found = inodes_.find(inode);
  if (found->second.names > 0 || found->second.opens > 0) return;
  usedBytes_ -= found->second.bytes.size();
  inodes_.erase(found);
}

bool MemoryPlatform::Resize(Inode& node, uint64_t length) {
  uint64_t size = node.bytes.size();
  // With capacity 100 and 80 used, a file of 50 bytes may grow to 70 but not to 71. The
  // subtraction cannot wrap, as usedBytes_ never exceeds capacity_.
  if (length > size && length - size > capacity_ - usedBytes_) {
    errno = ENOSPC;
    return false;
  }
  node.bytes.resize(length);
  usedBytes_ = usedBytes_ - size + length;
  return true;
}

// Each call is one nanosecond later than the last, so two changes in quick succession still get
// different times.
struct timespec MemoryPlatform::Tick() {
  ++clock_;
  struct timespec moment;
  moment.tv_sec = kClockStart + static_cast<time_t>(clock_ / 1000000000);
  moment.tv_nsec = static_cast<long>(clock_ % 1000000000);
  return moment;
}

void MemoryPlatform::Touch(Inode& node) { node.modified = node.changed = Tick(); }

void MemoryPlatform::Describe(ino_t inode, struct stat* info) const {
  const Inode& node = At(inode);
  *info = {};
  info->st_dev = kDevice;
  info->st_ino = inode;
  info->st_mode = node.mode;
  info->st_nlink = node.names;
  // A root that holds only "tmp" thus reports 3 links. A directory that lost its name while open
  // reports 0.
  if (S_ISDIR(node.mode) && node.names > 0) {
    // Its name, its own ".", and the ".." of each directory in it.
    info->st_nlink = 2 + static_cast<nlink_t>(std::count_if(
        node.entries.begin(), node.entries.end(), [&](const auto& entry) { return S_ISDIR(At(entry.second).mode); }));
  }
  info->st_uid = owner_;
  info->st_gid = group_;
  info->st_size = S_ISDIR(node.mode) ? kBlockSize : static_cast<off_t>(node.bytes.size());
  info->st_blksize = kBlockSize;
  // Rounds up to 512-byte units: 0 bytes take 0 blocks, 1 byte takes 1, and 4096 take 8.
  info->st_blocks = (info->st_size + 511) / 512;
  info->st_atim = node.modified;
  info->st_mtim = node.modified;
  info->st_ctim = node.changed;
}

// Takes the lowest free slot, as POSIX has it: with 3, 4 and 5 open, closing 4 makes the next open
// return 4. Raising opens keeps Reclaim from freeing the inode.
int MemoryPlatform::OpenDescriptor(ino_t inode, int flags) {
  auto free = std::find_if(descriptors_.begin(), descriptors_.end(), [](const OpenFile& file) { return file.inode == 0; });
  if (free == descriptors_.end()) free = descriptors_.insert(free, OpenFile{});
  *free = OpenFile{inode, 0, flags};
  ++At(inode).opens;
  ++openDescriptors_;
  return kFirstDescriptor + static_cast<int>(free - descriptors_.begin());
}

int MemoryPlatform::Open(const char* path, int flags, mode_t mode) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  const int access = flags & O_ACCMODE;
  const bool writing = access != O_RDONLY;
  ino_t inode = place.inode;
  if (inode == 0) {
    if ((flags & O_CREAT) == 0 || (flags & O_DIRECTORY) != 0) return Failure(ENOENT);
    if (place.trailingSlash) return Failure(EISDIR);
    // 0666 under a mask of 022 gives 0644. The permission check below is for existing files only,
    // so a file created with mode 0400 can still be written through this descriptor.
    inode = Link(place, S_IFREG | (mode & 07777 & ~umask_));
  } else {
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return Failure(EEXIST);
    Inode& node = At(inode);
    if (S_ISDIR(node.mode)) {
      if (writing || (flags & O_CREAT) != 0) return Failure(EISDIR);
    } else if ((flags & O_DIRECTORY) != 0) {
      return Failure(ENOTDIR);
    }
    if ((access != O_WRONLY && (node.mode & S_IRUSR) == 0) || (writing && (node.mode & S_IWUSR) == 0)) {
      return Failure(EACCES);
    }
    // Truncation comes after every check, so a refused open leaves the contents alone. A file
    // already empty keeps its times.
    if ((flags & O_TRUNC) != 0 && writing && !node.bytes.empty()) {
      Resize(node, 0);
      Touch(node);
    }
  }
  return OpenDescriptor(inode, flags);
}

ssize_t MemoryPlatform::Read(int fd, void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  ssize_t n = ReadAt(fd, buffer, count, file->position);
  if (n > 0) file->position += n;
  return n;
}

ssize_t MemoryPlatform::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & O_ACCMODE) == O_WRONLY) return Failure(EBADF);
  const Inode& node = At(file->inode);
  if (S_ISDIR(node.mode)) return Failure(EISDIR);
  if (offset < 0) return Failure(EINVAL);
  size_t size = node.bytes.size();
  size_t at = static_cast<size_t>(offset);
  // With 10 bytes, reading 5 at offset 8 gives 2, and at offset 10 or beyond gives 0; testing `at`
  // first keeps size - at from wrapping.
  size_t n = at < size ? std::min(count, size - at) : 0;
  if (n > 0) std::memcpy(buffer, node.bytes.data() + at, n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryPlatform::Write(int fd, const void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & O_ACCMODE) == O_RDONLY) return Failure(EBADF);
  if (count == 0) return 0;
  Inode& node = At(file->inode);
  if ((file->flags & O_APPEND) != 0) file->position = static_cast<off_t>(node.bytes.size());
  // What fits is written, as a disk that fills up in the middle of a write leaves it.
  const uint64_t at = static_cast<uint64_t>(file->position);
  // The length the file could reach if it took all free space. With 10 bytes, 5 free and position
  // 12, room is 15, so 3 of 8 bytes fit; the gap at 10 and 11 is zero-filled and uses space too.
  const uint64_t room = node.bytes.size() + (capacity_ - usedBytes_);
  const size_t fits = at < room ? static_cast<size_t>(std::min<uint64_t>(count, room - at)) : 0;
  if (fits > 0) {
    if (at + fits > node.bytes.size()) Resize(node, at + fits);
    std::memcpy(node.bytes.data() + at, buffer, fits);
    file->position += static_cast<off_t>(fits);
    Touch(node);
  }
  // Reported even when part was written; the position and contents have then already moved on.
  if (fits < count) return Failure(ENOSPC);
  return static_cast<ssize_t>(count);
}

off_t MemoryPlatform::Seek(int fd, off_t offset, int whence) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->position;
  } else if (whence == SEEK_END) {
    base = static_cast<off_t>(At(file->inode).bytes.size());
  } else if (whence != SEEK_SET) {
    return Failure(EINVAL);
  }
  if (offset < 0 && base + offset < 0) return Failure(EINVAL);
  // A position past the end is allowed and changes nothing until a Write there fills the gap.
  file->position = base + offset;
  return file->position;
}

int MemoryPlatform::Close(int fd) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  // Copied first, since clearing the slot wipes the number that the count and Reclaim still need.
  ino_t inode = file->inode;
  *file = OpenFile{};
  --openDescriptors_;
  --At(inode).opens;
  Reclaim(inode);
  return 0;
}

int MemoryPlatform::Stat(const char* path, struct stat* info) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == 0) return Failure(ENOENT);
  Describe(place.inode, info);
  return 0;
}

int MemoryPlatform::FileStat(int fd, struct stat* info) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  Describe(file->inode, info);
  return 0;
}

int MemoryPlatform::FileSystemStat(const char* path, struct statvfs* info) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == 0) return Failure(ENOENT);
  // Fragments of one byte, so that the free space is exactly what SetFreeBytes gave.
  *info = {};
  info->f_bsize = kBlockSize;
  info->f_frsize = 1;
  info->f_blocks = capacity_;
  info->f_bfree = info->f_bavail = capacity_ - usedBytes_;
  info->f_files = info->f_ffree = info->f_favail = 1u << 20;
  info->f_fsid = kDevice;
  info->f_namemax = NAME_MAX;
  return 0;
}

int MemoryPlatform::Rename(const char* from, const char* to) {
  Place source;
  Place target;
  if (int error = Locate(from, source)) return Failure(error);
  if (source.inode == 0) return Failure(ENOENT);
  if (int error = Locate(to, target)) return Failure(error);
  if (IsDots(source.name) || IsDots(target.name)) return Failure(EINVAL);
  // Both paths reach the same inode, so there is nothing to do; going on would erase the entry.
  if (target.inode == source.inode) return 0;
  Inode& moved = At(source.inode);
  const bool directory = S_ISDIR(moved.mode);
  if (target.inode != 0) {
    const Inode& replaced = At(target.inode);
    if (directory && !S_ISDIR(replaced.mode)) return Failure(ENOTDIR);
    if (!directory && S_ISDIR(replaced.mode)) return Failure(EISDIR);
    if (directory && !replaced.entries.empty()) return Failure(ENOTEMPTY);
  } else if (target.trailingSlash && !directory) {
    return Failure(ENOTDIR);
  }
  if (directory) {
    // A directory cannot move into itself or below.
    for (ino_t above = target.directory; above != kRoot; above = At(above).parent) {
      // Moving /a to /a/b/c climbs from b to a and stops here; otherwise the directory would be
      // cut off from the root.
      if (above == source.inode) return Failure(EINVAL);
    }
  }
  Inode& sourceDirectory = At(source.directory);
  sourceDirectory.entries.erase(sourceDirectory.entries.find(source.name));
  Touch(sourceDirectory);
  Inode& targetDirectory = At(target.directory);
  if (target.inode != 0) {
    targetDirectory.entries.find(target.name)->second = source.inode;
    Inode& replaced = At(target.inode);
    --replaced.names;
    replaced.changed = Tick();
    // Comes last because it may erase the replaced inode; if a descriptor still holds that file,
    // it lives on without a name.
    Reclaim(target.inode);
  } else {
    targetDirectory.entries.emplace(target.name, source.inode);
  }
  Touch(targetDirectory);
  // Only a directory's parent is ever read, by ".." and by the climb above, so files need no
  // update.
  if (directory) moved.parent = target.directory;
  moved.changed = Tick();
  return 0;
}

int MemoryPlatform::Unlink(const char* path) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == 0) return Failure(ENOENT);
  Inode& node = At(place.inode);
  if (S_ISDIR(node.mode)) return Failure(EISDIR);
  Inode& directory = At(place.directory);
  directory.entries.erase(directory.entries.find(place.name));
  Touch(directory);
  --node.names;
  node.changed = Tick();
  Reclaim(place.inode);
  return 0;
}

int MemoryPlatform::Truncate(int fd, off_t length) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if ((file->flags & O_ACCMODE) == O_RDONLY || length < 0) return Failure(EINVAL);
  Inode& node = At(file->inode);
  // Growth adds zero bytes and counts against the free space; on failure Resize has set errno and
  // the file is unchanged.
  if (!Resize(node, static_cast<uint64_t>(length))) return -1;
  Touch(node);
  return 0;
}

int MemoryPlatform::Sync(int fd) { return Find(fd) == nullptr ? -1 : 0; }

int MemoryPlatform::MakeTemporary(char* pattern) {
  constexpr std::string_view kTemplate = "XXXXXX";
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t length = std::strlen(pattern);
  if (length < kTemplate.size() || std::string_view(pattern + length - kTemplate.size()) != kTemplate) {
    return Failure(EINVAL);
  }
  char* letters = pattern + length - kTemplate.size();
  while (true) {
    uint64_t name = ++temporaryNames_;
    // Writes the counter in base 62, lowest digit first: 1 gives "BAAAAA" and 62 gives "ABAAAA".
    // The 1 is taken off for the terminating null of kLetters.
    for (size_t i = 0; i < kTemplate.size(); ++i, name /= sizeof kLetters - 1) {
      letters[i] = kLetters[name % (sizeof kLetters - 1)];
    }
    int fd = Open(pattern, O_RDWR | O_CREAT | O_EXCL, 0600);
    // Only a name already taken is worth another try; other errors would come back for the next
    // name too.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

int MemoryPlatform::SetFileTimes(int fd, time_t modified) {
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  Inode& node = At(file->inode);
  node.modified = {modified, 0};
  // The change time still moves on, so setting an old modification time does not hide the change
  // from a comparison of both.
  node.changed = Tick();
  return 0;
}

int MemoryPlatform::ChangeMode(const char* path, mode_t mode) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == 0) return Failure(ENOENT);
  Inode& node = At(place.inode);
  // The file type bits are kept and the creation mask is not applied. Descriptors already open
  // keep their access, which Open alone checks against the mode.
  node.mode = (node.mode & S_IFMT) | (mode & 07777);
  node.changed = Tick();
  return 0;
}

int MemoryPlatform::ListDirectory(const char* path, std::vector<std::string>& names) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode == 0) return Failure(ENOENT);
  const Inode& node = At(place.inode);
  if (!S_ISDIR(node.mode)) return Failure(ENOTDIR);
  names.clear();
  for (const auto& entry : node.entries) names.push_back(entry.first);
  return 0;
}

void* MemoryPlatform::Allocate(size_t size) { return std::calloc(1, size); }
void MemoryPlatform::Release(void* block) { std::free(block); }
void MemoryPlatform::ShowFault(const char*, const char*) { ++faultsShown_; }

int MemoryPlatform::MakeDirectory(const char* path, mode_t mode) {
  Place place;
  if (int error = Locate(path, place)) return Failure(error);
  if (place.inode != 0) return Failure(EEXIST);
  Link(place, S_IFDIR | (mode & 07777 & ~umask_));
  return 0;
}

bool MemoryPlatform::WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  bool written = Write(fd, data, size) == static_cast<ssize_t>(size);
  // Close may set errno, so the error of a failed Write is saved across it.
  int error = errno;
  Close(fd);
  errno = error;
  return written;
}

std::optional<std::vector<uint8_t>> MemoryPlatform::ReadFile(const std::string& path) {
  int fd = Open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = At(Find(fd)->inode).bytes;
  Close(fd);
  return bytes;
}

// Capacity includes what is in use: with 300 bytes stored, SetFreeBytes(0) makes it 300, so files
// cannot grow until something is deleted or shortened.
void MemoryPlatform::SetFreeBytes(uint64_t bytes) { capacity_ = usedBytes_ + bytes; }

}  // namespace daruze::runtime

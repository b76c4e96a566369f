// A whole file system in memory behind the Platform interface, for tests and fuzz targets: no call
// reaches the machine, so a scenario runs at the speed of the library's own code and leaves nothing
// behind.
//
// What holds:
// - One tree of directories and regular files. "/" is the working directory, so a relative path
//   resolves against it; "/" and "/tmp" exist from the start. "." and ".." mean what they mean on
//   POSIX; a file may have several names (Link), and there are no symbolic links. A folder opened
//   with OpenDirectory is reached by the calls on an open folder wherever it is moved.
// - There are no files without a name (OpenAnonymous fails with EOPNOTSUPP, as on a file system
//   without O_TMPFILE). Open file description locks conflict between the descriptors open on one
//   file; one that would have to wait fails with EDEADLK, since one thread serves the platform.
// - Each file is an inode with a count of the names that lead to it and of the descriptors open on
//   it; it lives while either is above 0, so an unlinked file stays readable through its
//   descriptors, and a renamed-over file's descriptors keep its old contents.
// - Descriptors are greater than 0 (the lowest free one from 3 on, as in a process with its three
//   standard streams); each has its own position and open flags.
// - Every change to a file or directory takes the next moment of a counter clock (one nanosecond
//   each, from a fixed start), so two states of a file never share a stamp, and a run is the same
//   every time. Now tells the counter clock's moment.
// - Every byte of every file counts against the space (no sparse files): a write or an extension
//   beyond the free space fails with ENOSPC, having written what fitted. The free space is 1 GiB
//   unless SetFreeBytes says otherwise.
// - Permission bits are those of an ordinary user who owns every file: an open for reading needs
//   the owner's read bit, an open for writing the owner's write bit (EACCES otherwise). A new file
//   gets its permissions less the creation mask, the process's umask as it was when the platform
//   was made.
// - Failures give the error numbers POSIX (Linux) gives for them.
// - Not thread-safe: one platform serves one thread.
//
// Adding a call to the Platform interface: a call on a path starts with Locate(), which gives the
// directory, the last name and the inode there (none when absent); a call on a descriptor starts
// with Find(). An inode is freed by Reclaim() once no name and no descriptor holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/platform.h"

namespace daruze::runtime {

class MemoryPlatform final : public Platform {
 public:
  MemoryPlatform();
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) override;
  int64_t Read(FileHandle fd, void* buffer, size_t count) override;
  int64_t ReadAt(FileHandle fd, void* buffer, size_t count, int64_t offset) override;
  int64_t Write(FileHandle fd, const void* buffer, size_t count) override;
  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override;
  int64_t Seek(FileHandle fd, int64_t offset, SeekFrom from) override;
  int Close(FileHandle fd) override;
  int Stat(const char* path, FileInfo& info) override;
  int FileStat(FileHandle fd, FileInfo& info) override;
  int FileSystemStat(const char* path, SpaceInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int ReadLink(const char* path, std::string& target) override;
  int Truncate(FileHandle fd, int64_t length) override;
  int Sync(FileHandle fd) override;
  FileHandle MakeTemporary(char* pattern) override;
  FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) override;
  int LockRange(FileHandle fd, LockKind kind, int64_t start, int64_t length, bool wait) override;
  int SetFileTimes(FileHandle fd, int64_t modified) override;
  int ChangeMode(const char* path, Permissions permissions) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  FileHandle OpenDirectory(const char* path) override;
  FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) override;
  int StatIn(FileHandle directory, const char* name, FileInfo& info) override;
  int RenameIn(FileHandle directory, const char* from, const char* to) override;
  int UnlinkIn(FileHandle directory, const char* name) override;
  int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) override;
  FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) override;
  int LinkIn(FileHandle file, FileHandle directory, const char* name) override;
  int PathInFolder(FileHandle directory, const char* name, std::string& path) override;
  int FileChangeMode(FileHandle file, Permissions permissions) override;
  Permissions CreationMask() override { return umask_; }
  // The counter clock's moment, without a tick: a run is the same every time.
  int64_t Now() override;
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  // Counts the fault and shows nothing.
  void ShowFault(const char* text, const char* caption) override;

  // Tests set up folders with it too (0755 when they name no permissions).
  int MakeDirectory(const char* path, Permissions permissions = 0755) override;
  // A folder whose owner's write bit is set.
  int CheckFolderWritable(const char* path) override;

  // Setting up and looking in, for tests; none of these is a Platform call.
  // Makes or replaces a file with these bytes (through Open and Write); false with errno set.
  bool WriteFile(const std::string& path, const void* data, size_t size);
  // A file's bytes, or nothing when it cannot be opened for reading.
  std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);
  // From now on, `bytes` more may be written before writes fail with ENOSPC.
  void SetFreeBytes(uint64_t bytes);
  size_t OpenDescriptors() const { return openDescriptors_; }
  uint64_t FaultsShown() const { return faultsShown_; }

 private:
  struct Inode {
    uint64_t number = 0;
    bool directory = false;
    Permissions permissions = 0;
    uint32_t names = 0;                                  // directory entries that lead to it
    int opens = 0;                                       // descriptors open on it
    Inode* parent = nullptr;                             // a directory's own (the root's is itself)
    std::vector<uint8_t> bytes;                          // a regular file's contents
    std::map<std::string, Inode*, std::less<>> entries;  // a directory's names
    FileTime modified;
    FileTime changed;
    bool IsDirectory() const { return directory; }
  };
  // An open file description's lock on `length` bytes from `start`.
  struct RangeLock {
    int64_t start = 0;
    int64_t length = 0;
    LockKind kind = LockKind::Shared;
  };
  struct OpenFile {
    Inode* inode = nullptr;  // nullptr: the descriptor is free
    int64_t position = 0;
    OpenFlags flags = kOpenRead;
    std::vector<RangeLock> locks;
  };
  // Where a path leads: the directory that holds its last name, the name, and the inode it names
  // (nullptr when there is none).
  struct Place {
    Inode* directory = nullptr;
    std::string_view name;
    Inode* inode = nullptr;
    bool trailingSlash = false;  // the path must name a directory
  };

  // 0, or the error number of a path whose directories cannot be walked. A relative path starts
  // from the working directory, or from the open folder of the call in progress (`start_`).
  int Locate(const char* path, Place& place);
  // Runs `call` (a call on paths) with its relative paths starting from the open folder `directory`.
  template <typename Call>
  int InFolder(FileHandle directory, Call call);
  static Inode* Lookup(Inode* directory, std::string_view name);
  // The open descriptor, or nullptr (errno EBADF).
  OpenFile* Find(int fd);
  // A new inode entered under the place's name.
  Inode* Link(const Place& place, bool directory, Permissions permissions);
  // Frees the inode once no name and no descriptor holds it.
  void Reclaim(Inode* inode);
  // Sets a file's length; false (ENOSPC) when the growth does not fit.
  bool Resize(Inode& node, uint64_t length);
  FileTime Tick();
  void Touch(Inode& node);
  void Describe(const Inode& node, FileInfo& info) const;
  int OpenDescriptor(Inode* inode, OpenFlags flags);

  // Every inode, by number; an element's address stays put while it lives.
  std::unordered_map<uint64_t, Inode> inodes_;
  uint64_t nextInode_ = 1;
  Inode* root_ = nullptr;
  Inode* start_ = nullptr;  // where relative paths start while a call on an open folder runs
  std::vector<OpenFile> descriptors_;  // descriptor kFirstDescriptor + i
  size_t openDescriptors_ = 0;
  uint64_t usedBytes_ = 0;
  uint64_t capacity_ = 0;  // the bytes all files may hold together
  uint64_t clock_ = 0;
  uint64_t temporaryNames_ = 0;
  uint64_t faultsShown_ = 0;
  Permissions umask_ = 0;
};

}  // namespace daruze::runtime

// The one door to the machine. Every call the library makes to the operating system goes through a
// Platform, so tests can put a fault-injecting one (or a whole file system in memory) in its place
// and reach every failure path without filling a disk, and another operating system is served by
// another platform without touching the layers above.
//
// The interface speaks in the library's own types. Paths are UTF-8 with "/" between folders. A call
// that fails returns -1 (or nullptr) and leaves errno set to the <cerrno> number of what went wrong
// (ENOENT, EACCES, ENOSPC, EEXIST, EMFILE, EXDEV, EAGAIN, ...): a platform for a system with other
// error codes maps its own to these, so that every layer above tells failures apart the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace daruze::runtime {

// An open file as the platform gives it: a number greater than 0, passed back to the platform's
// calls on that file. 0 stands for no file.
using FileHandle = int;

// How Open opens a file: one of the three accesses, with any of the rest.
enum OpenFlags : unsigned {
  kOpenRead = 0,
  kOpenWrite = 1,
  kOpenReadWrite = 2,
  kOpenAccess = 3,        // the bits of the access
  kOpenCreate = 4,        // a file that is not there is made
  kOpenExclusive = 8,     // with kOpenCreate: fails with EEXIST when the file is there
  kOpenTruncate = 16,     // a file opened for writing is emptied
  kOpenAppend = 32,       // every write goes to the end
  kOpenFolder = 64,       // the path must name a folder (EISDIR/ENOTDIR otherwise), for Sync
  kOpenNonBlocking = 128, // an open of a pipe or device does not wait
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Permission bits in their usual octal notation: owner, group and others, read 4, write 2 and
// execute 1 each, under the set-id and sticky bits. A system without them keeps what it can (the
// owner's write bit as a read-only attribute).
using Permissions = uint32_t;
constexpr Permissions kOwnerRead = 0400;
constexpr Permissions kOwnerWrite = 0200;
constexpr Permissions kPermissionBits = 07777;

enum class FileKind : uint8_t { Regular, Folder, Link, Other };

// A moment as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What Stat and FileStat tell of a file.
struct FileInfo {
  FileKind kind = FileKind::Other;
  int64_t size = 0;
  Permissions permissions = 0;
  FileTime modified;
  FileTime changed;      // the last change of contents or of what is told here
  uint64_t device = 0;   // the file system that holds the file
  uint64_t file = 0;     // the file within it: two infos with both equal are of one file
  uint32_t links = 0;    // the names that lead to the file
  bool IsRegular() const { return kind == FileKind::Regular; }
  bool IsFolder() const { return kind == FileKind::Folder; }
  bool SameFile(const FileInfo& other) const { return device == other.device && file == other.file; }
};

// What FileSystemStat tells of the file system that holds a path.
struct SpaceInfo {
  uint64_t available = 0;  // the bytes an ordinary user may still write there
  uint64_t total = 0;
};

// What LockRange takes: a lock that others may share, one they may not, or none.
enum class LockKind : uint8_t { Shared, Exclusive, Unlock };

enum class SeekFrom : uint8_t { Start, Current, End };

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens (or with kOpenCreate makes) a file; a new file gets `permissions` less the creation mask.
  // The handle is not inherited by programs the process starts.
  virtual FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) = 0;
  // Reads until `count` bytes, the end of the file or an error, going on after short reads and
  // interruptions. Returns the bytes read (fewer than `count` only at the end of the file) or -1.
  virtual int64_t Read(FileHandle file, void* buffer, size_t count) = 0;
  // Reads at `offset` without moving the file position, with Read's looping and result.
  virtual int64_t ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) = 0;
  // Writes all `count` bytes, going on after short writes. Returns `count` or -1.
  virtual int64_t Write(FileHandle file, const void* buffer, size_t count) = 0;
  // Copies up to `count` bytes from the position of `source` to the position of `destination`
  // within the system, without passing them through the process: where the file system shares
  // blocks between files, a whole file copied into an empty one shares the source's blocks. Both
  // positions move on by the bytes copied, which are returned: fewer than `count` when the system
  // copied only a part (a further call goes on with the rest), 0 at the end of the source; or -1.
  // Fails with EXDEV, EOPNOTSUPP, EINVAL or ENOSYS where the system cannot copy between these two
  // files, which the caller then copies through memory.
  virtual int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) = 0;
  // Moves the file position; returns the new one or -1.
  virtual int64_t Seek(FileHandle file, int64_t offset, SeekFrom from) = 0;
  // The handle is given up even when the call fails.
  virtual int Close(FileHandle file) = 0;
  virtual int Stat(const char* path, FileInfo& info) = 0;
  virtual int FileStat(FileHandle file, FileInfo& info) = 0;
  virtual int FileSystemStat(const char* path, SpaceInfo& info) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file there.
  virtual int Rename(const char* from, const char* to) = 0;
  // `to` becomes another name of the file `from` names, a final symbolic link followed (the path of
  // an anonymous file included). Fails with EEXIST when `to` exists.
  virtual int Link(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  // The target of the symbolic link `path`. Fails with EINVAL when it is none.
  virtual int ReadLink(const char* path, std::string& target) = 0;
  virtual int Truncate(FileHandle file, int64_t length) = 0;
  // Waits until the file's contents (a folder's: its names) are on the disk.
  virtual int Sync(FileHandle file) = 0;
  // `pattern` ends in XXXXXX, which is replaced by six characters to make a new, empty file (owner
  // read and write only) that no file had the name of. Returns its handle (read and write) or -1.
  virtual FileHandle MakeTemporary(char* pattern) = 0;
  // A new file without a name on the file system of `directory`, open for reading and writing: it
  // goes with its last handle unless Link names it first. `path` receives a path that reaches the
  // file while the handle is open. Fails with EOPNOTSUPP where the file system (or the machine) has
  // no such files.
  virtual FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) = 0;
  // A lock of `kind` on `length` bytes from `start` of an open file, or with LockKind::Unlock its
  // removal; with `wait` the call waits for a conflicting lock to go. A lock belongs to the handle:
  // two handles of one file conflict even in one process, and a lock goes when its handle closes,
  // never when another handle of the file closes. Fails with EAGAIN while another handle holds a
  // conflicting lock (and `wait` is false).
  virtual int LockRange(FileHandle file, LockKind kind, int64_t start, int64_t length, bool wait) = 0;
  // Sets access and modification time of an open file to `modified` (seconds since 1970).
  virtual int SetFileTimes(FileHandle file, int64_t modified) = 0;
  virtual int ChangeMode(const char* path, Permissions permissions) = 0;
  // Makes the folder `path`, which gets `permissions` less the creation mask. Fails with EEXIST
  // when anything stands at the path.
  virtual int MakeDirectory(const char* path, Permissions permissions) = 0;
  // 0 when the process may make, rename and remove files in the folder `path`; else -1, with
  // EACCES, EPERM or EROFS when it may not, or the error that kept the folder from being looked at.
  virtual int CheckFolderWritable(const char* path) = 0;
  // The names in a directory ("." and ".." left out). Returns 0 or -1.
  virtual int ListDirectory(const char* path, std::vector<std::string>& names) = 0;
  // The folder `path` names, opened (read only) so that the calls below reach files in it by their
  // names; a link at `path` is followed, once. A rename of the folder or of one above it, or a link
  // put in its place, does not change what they reach.
  virtual FileHandle OpenDirectory(const char* path) = 0;
  // Open of `name` in the open folder `directory`; a symbolic link at the name fails with ELOOP
  // instead of being followed.
  virtual FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) = 0;
  // Stat of `name` in the open folder, a symbolic link described as itself (FileKind::Link).
  virtual int StatIn(FileHandle directory, const char* name, FileInfo& info) = 0;
  // Rename of `from` to `to`, both in the open folder.
  virtual int RenameIn(FileHandle directory, const char* from, const char* to) = 0;
  // Removes the file `name` in the open folder.
  virtual int UnlinkIn(FileHandle directory, const char* name) = 0;
  // Makes the folder `name` in the open folder.
  virtual int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) = 0;
  // OpenAnonymous in the open folder: a file without a name, read and write, that LinkIn names.
  // Fails with EOPNOTSUPP where the file system has no such files.
  virtual FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) = 0;
  // Gives the file without a name open as `file` the name `name` in the open folder. Fails with
  // EEXIST when the name is taken.
  virtual int LinkIn(FileHandle file, FileHandle directory, const char* name) = 0;
  // ChangeMode of an open file.
  virtual int FileChangeMode(FileHandle file, Permissions permissions) = 0;
  // A path that reaches `name` in the open folder `directory` for the calls that take paths, as the
  // calls on the folder do: wherever the folder is moved, and whatever is put in its place. Fails
  // with EOPNOTSUPP where the system gives no such path.
  virtual int PathInFolder(FileHandle directory, const char* name, std::string& path) = 0;
  // The permission bits that a new file does not get (the process's umask): read, never set.
  virtual Permissions CreationMask() = 0;
  // The moment it is, in seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t Now() = 0;
  // Memory blocks whose lack the library reports as out of memory (the coder's root table, header
  // blocks, move buffers), zero-filled. Returns nullptr when none is available.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;
  // Shows a fault to the user and returns when it has been shown.
  virtual void ShowFault(const char* text, const char* caption) = 0;
};

// The platform of the machine the library runs on, for the life of the process.
Platform& SystemPlatform();

// Forwards every call to another platform, so that a platform made for tests overrides only the
// calls it changes.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& Target() const { return target_; }

  FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) override {
    return target_.Open(path, flags, permissions);
  }
  int64_t Read(FileHandle file, void* buffer, size_t count) override { return target_.Read(file, buffer, count); }
  int64_t ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) override {
    return target_.ReadAt(file, buffer, count, offset);
  }
  int64_t Write(FileHandle file, const void* buffer, size_t count) override {
    return target_.Write(file, buffer, count);
  }
  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override {
    return target_.CopyRange(destination, source, count);
  }
  int64_t Seek(FileHandle file, int64_t offset, SeekFrom from) override { return target_.Seek(file, offset, from); }
  int Close(FileHandle file) override { return target_.Close(file); }
  int Stat(const char* path, FileInfo& info) override { return target_.Stat(path, info); }
  int FileStat(FileHandle file, FileInfo& info) override { return target_.FileStat(file, info); }
  int FileSystemStat(const char* path, SpaceInfo& info) override { return target_.FileSystemStat(path, info); }
  int Rename(const char* from, const char* to) override { return target_.Rename(from, to); }
  int Link(const char* from, const char* to) override { return target_.Link(from, to); }
  int Unlink(const char* path) override { return target_.Unlink(path); }
  int ReadLink(const char* path, std::string& target) override { return target_.ReadLink(path, target); }
  int Truncate(FileHandle file, int64_t length) override { return target_.Truncate(file, length); }
  int Sync(FileHandle file) override { return target_.Sync(file); }
  FileHandle MakeTemporary(char* pattern) override { return target_.MakeTemporary(pattern); }
  FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) override {
    return target_.OpenAnonymous(directory, permissions, path);
  }
  int LockRange(FileHandle file, LockKind kind, int64_t start, int64_t length, bool wait) override {
    return target_.LockRange(file, kind, start, length, wait);
  }
  int SetFileTimes(FileHandle file, int64_t modified) override { return target_.SetFileTimes(file, modified); }
  int ChangeMode(const char* path, Permissions permissions) override { return target_.ChangeMode(path, permissions); }
  int MakeDirectory(const char* path, Permissions permissions) override {
    return target_.MakeDirectory(path, permissions);
  }
  int CheckFolderWritable(const char* path) override { return target_.CheckFolderWritable(path); }
  int ListDirectory(const char* path, std::vector<std::string>& names) override {
    return target_.ListDirectory(path, names);
  }
  FileHandle OpenDirectory(const char* path) override { return target_.OpenDirectory(path); }
  FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) override {
    return target_.OpenIn(directory, name, flags, permissions);
  }
  int StatIn(FileHandle directory, const char* name, FileInfo& info) override {
    return target_.StatIn(directory, name, info);
  }
  int RenameIn(FileHandle directory, const char* from, const char* to) override {
    return target_.RenameIn(directory, from, to);
  }
  int UnlinkIn(FileHandle directory, const char* name) override { return target_.UnlinkIn(directory, name); }
  int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) override {
    return target_.MakeDirectoryIn(directory, name, permissions);
  }
  FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) override {
    return target_.OpenAnonymousIn(directory, permissions);
  }
  int LinkIn(FileHandle file, FileHandle directory, const char* name) override {
    return target_.LinkIn(file, directory, name);
  }
  int PathInFolder(FileHandle directory, const char* name, std::string& path) override {
    return target_.PathInFolder(directory, name, path);
  }
  int FileChangeMode(FileHandle file, Permissions permissions) override {
    return target_.FileChangeMode(file, permissions);
  }
  Permissions CreationMask() override { return target_.CreationMask(); }
  int64_t Now() override { return target_.Now(); }
  void* Allocate(size_t size) override { return target_.Allocate(size); }
  void Release(void* block) override { target_.Release(block); }
  void ShowFault(const char* text, const char* caption) override { target_.ShowFault(text, caption); }

 private:
  Platform& target_;
};

}  // namespace daruze::runtime

// The one door to the machine. Every call the library makes to the operating system goes through a
// Platform, so tests can put a fault-injecting one in its place and reach every failure path without
// filling a disk. Each method returns what the POSIX call returns and leaves errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace daruze::runtime {

class Platform {
 public:
  virtual ~Platform() = default;

  // open(2) with O_CLOEXEC added. The descriptor returned is always greater than 0.
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  // Reads until `count` bytes, the end of the file or an error; loops over short reads and EINTR.
  // Returns the bytes read (fewer than `count` only at the end of the file) or -1.
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  // Reads at `offset` without moving the file position (pread(2)), with Read's looping and result.
  virtual ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) = 0;
  // Writes all `count` bytes, looping over short writes and EINTR. Returns `count` or -1.
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual int Close(int fd) = 0;
  virtual int Stat(const char* path, struct stat* info) = 0;
  virtual int FileStat(int fd, struct stat* info) = 0;
  virtual int FileSystemStat(const char* path, struct statvfs* info) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  // linkat(2) following a final symbolic link: `to` becomes another name of the file `from` names
  // (the path of an anonymous file included). Fails with EEXIST when `to` exists.
  virtual int Link(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  // readlink(2): the target of the symbolic link `path`. Fails with EINVAL when it is none.
  virtual int ReadLink(const char* path, std::string& target) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  virtual int Sync(int fd) = 0;
  // mkstemp(3): `pattern` ends in XXXXXX and receives the name made. Returns the descriptor or -1.
  virtual int MakeTemporary(char* pattern) = 0;
  // A new file without a name on the file system of `directory` (open(2) with O_TMPFILE, read and
  // write): it goes with its last descriptor unless Link names it first. `path` receives a path
  // that reaches the file while the descriptor is open. Fails with EOPNOTSUPP where the file system
  // (or the machine) has no such files.
  virtual int OpenAnonymous(const char* directory, mode_t mode, std::string& path) = 0;
  // An open file description lock (fcntl(2) F_OFD_SETLK, or F_OFD_SETLKW when `wait`) of `type`
  // F_RDLCK, F_WRLCK or F_UNLCK on `length` bytes from `start`. Such a lock belongs to the open
  // file description, so two opens of one file conflict even in one process; it goes when the
  // description's last descriptor closes. Fails with EAGAIN while another description holds a
  // conflicting lock (and `wait` is false).
  virtual int LockRange(int fd, short type, off_t start, off_t length, bool wait) = 0;
  // Sets access and modification time of an open file.
  virtual int SetFileTimes(int fd, time_t modified) = 0;
  virtual int ChangeMode(const char* path, mode_t mode) = 0;
  // The names in a directory ("." and ".." left out). Returns 0 or -1.
  virtual int ListDirectory(const char* path, std::vector<std::string>& names) = 0;
  // The folder `path` names, opened so that the calls below reach files in it by their names
  // (open(2) with O_DIRECTORY, read only; a link at `path` is followed, once). A rename of the
  // folder or of one above it, or a link put in its place, does not change what they reach.
  virtual int OpenDirectory(const char* path) = 0;
  // openat(2) of `name` in the open folder `directory`, O_CLOEXEC and O_NOFOLLOW added: a symbolic
  // link at the name fails with ELOOP instead of being followed.
  virtual int OpenIn(int directory, const char* name, int flags, mode_t mode) = 0;
  // fstatat(2) of `name` in the open folder, a symbolic link described as itself.
  virtual int StatIn(int directory, const char* name, struct stat* info) = 0;
  // renameat(2) of `from` to `to`, both in the open folder.
  virtual int RenameIn(int directory, const char* from, const char* to) = 0;
  // unlinkat(2) of the file `name` in the open folder.
  virtual int UnlinkIn(int directory, const char* name) = 0;
  // mkdirat(2) of `name` in the open folder.
  virtual int MakeDirectoryIn(int directory, const char* name, mode_t mode) = 0;
  // OpenAnonymous in the open folder: a file without a name, read and write, that LinkIn names.
  // Fails with EOPNOTSUPP where the file system has no such files.
  virtual int OpenAnonymousIn(int directory, mode_t mode) = 0;
  // Gives the file without a name open at `fd` the name `name` in the open folder. Fails with
  // EEXIST when the name is taken.
  virtual int LinkIn(int fd, int directory, const char* name) = 0;
  // fchmod(2).
  virtual int FileChangeMode(int fd, mode_t mode) = 0;
  // Memory blocks whose lack the library reports as out of memory (the coder's root table, header
  // blocks, move buffers), zero-filled. Returns nullptr when none is available.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;
  // Shows a fault to the user and returns when it has been shown.
  virtual void ShowFault(const char* text, const char* caption) = 0;
};

// The machine itself. Its ShowFault writes "CAPTION: TEXT" as one line to standard error.
class PosixPlatform final : public Platform {
 public:
  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Close(int fd) override;
  int Stat(const char* path, struct stat* info) override;
  int FileStat(int fd, struct stat* info) override;
  int FileSystemStat(const char* path, struct statvfs* info) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int ReadLink(const char* path, std::string& target) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int MakeTemporary(char* pattern) override;
  int OpenAnonymous(const char* directory, mode_t mode, std::string& path) override;
  int LockRange(int fd, short type, off_t start, off_t length, bool wait) override;
  int SetFileTimes(int fd, time_t modified) override;
  int ChangeMode(const char* path, mode_t mode) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  int OpenDirectory(const char* path) override;
  int OpenIn(int directory, const char* name, int flags, mode_t mode) override;
  int StatIn(int directory, const char* name, struct stat* info) override;
  int RenameIn(int directory, const char* from, const char* to) override;
  int UnlinkIn(int directory, const char* name) override;
  int MakeDirectoryIn(int directory, const char* name, mode_t mode) override;
  int OpenAnonymousIn(int directory, mode_t mode) override;
  int LinkIn(int fd, int directory, const char* name) override;
  int FileChangeMode(int fd, mode_t mode) override;
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  void ShowFault(const char* text, const char* caption) override;
};

// Forwards every call to another platform, so that a platform made for tests overrides only the
// calls it changes.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& Target() const { return target_; }

  int Open(const char* path, int flags, mode_t mode) override { return target_.Open(path, flags, mode); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return target_.Read(fd, buffer, count); }
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override {
    return target_.ReadAt(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return target_.Write(fd, buffer, count);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return target_.Seek(fd, offset, whence); }
  int Close(int fd) override { return target_.Close(fd); }
  int Stat(const char* path, struct stat* info) override { return target_.Stat(path, info); }
  int FileStat(int fd, struct stat* info) override { return target_.FileStat(fd, info); }
  int FileSystemStat(const char* path, struct statvfs* info) override {
    return target_.FileSystemStat(path, info);
  }
  int Rename(const char* from, const char* to) override { return target_.Rename(from, to); }
  int Link(const char* from, const char* to) override { return target_.Link(from, to); }
  int Unlink(const char* path) override { return target_.Unlink(path); }
  int ReadLink(const char* path, std::string& target) override { return target_.ReadLink(path, target); }
  int Truncate(int fd, off_t length) override { return target_.Truncate(fd, length); }
  int Sync(int fd) override { return target_.Sync(fd); }
  int MakeTemporary(char* pattern) override { return target_.MakeTemporary(pattern); }
  int OpenAnonymous(const char* directory, mode_t mode, std::string& path) override {
    return target_.OpenAnonymous(directory, mode, path);
  }
  int LockRange(int fd, short type, off_t start, off_t length, bool wait) override {
    return target_.LockRange(fd, type, start, length, wait);
  }
  int SetFileTimes(int fd, time_t modified) override { return target_.SetFileTimes(fd, modified); }
  int ChangeMode(const char* path, mode_t mode) override { return target_.ChangeMode(path, mode); }
  int ListDirectory(const char* path, std::vector<std::string>& names) override {
    return target_.ListDirectory(path, names);
  }
  int OpenDirectory(const char* path) override { return target_.OpenDirectory(path); }
  int OpenIn(int directory, const char* name, int flags, mode_t mode) override {
    return target_.OpenIn(directory, name, flags, mode);
  }
  int StatIn(int directory, const char* name, struct stat* info) override {
    return target_.StatIn(directory, name, info);
  }
  int RenameIn(int directory, const char* from, const char* to) override {
    return target_.RenameIn(directory, from, to);
  }
  int UnlinkIn(int directory, const char* name) override { return target_.UnlinkIn(directory, name); }
  int MakeDirectoryIn(int directory, const char* name, mode_t mode) override {
    return target_.MakeDirectoryIn(directory, name, mode);
  }
  int OpenAnonymousIn(int directory, mode_t mode) override { return target_.OpenAnonymousIn(directory, mode); }
  int LinkIn(int fd, int directory, const char* name) override { return target_.LinkIn(fd, directory, name); }
  int FileChangeMode(int fd, mode_t mode) override { return target_.FileChangeMode(fd, mode); }
  void* Allocate(size_t size) override { return target_.Allocate(size); }
  void Release(void* block) override { target_.Release(block); }
  void ShowFault(const char* text, const char* caption) override { target_.ShowFault(text, caption); }

 private:
  Platform& target_;
};


}  // namespace daruze::runtime

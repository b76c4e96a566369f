// The platform of a POSIX machine. Its ShowFault writes "CAPTION: TEXT" as one line to standard
// error.
//
// Built with DARUZE_PORTABLE, it uses only what POSIX promises: locks are the process's own fcntl
// locks, which the platform keeps apart per handle itself (see LockTable in posix_platform.cc); there
// are no anonymous files (OpenAnonymous fails with EOPNOTSUPP, and the library names its files);
// the creation mask is learnt from a file made for the purpose. Otherwise it uses what Linux adds:
// open file description locks, O_TMPFILE reached through /proc/self/fd, the umask in
// /proc/self/status.
#pragma once

#include "runtime/platform.h"

namespace daruze::runtime {

class PosixPlatform final : public Platform {
 public:
  FileHandle Open(const char* path, OpenFlags flags, Permissions permissions) override;
  int64_t Read(FileHandle file, void* buffer, size_t count) override;
  int64_t ReadAt(FileHandle file, void* buffer, size_t count, int64_t offset) override;
  int64_t Write(FileHandle file, const void* buffer, size_t count) override;
  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override;
  int64_t Seek(FileHandle file, int64_t offset, SeekFrom from) override;
  int Close(FileHandle file) override;
  int Stat(const char* path, FileInfo& info) override;
  int FileStat(FileHandle file, FileInfo& info) override;
  int FileSystemStat(const char* path, SpaceInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int ReadLink(const char* path, std::string& target) override;
  int Truncate(FileHandle file, int64_t length) override;
  int Sync(FileHandle file) override;
  FileHandle MakeTemporary(char* pattern) override;
  FileHandle OpenAnonymous(const char* directory, Permissions permissions, std::string& path) override;
  int LockRange(FileHandle file, LockKind kind, int64_t start, int64_t length, bool wait) override;
  int SetFileTimes(FileHandle file, int64_t modified) override;
  int ChangeMode(const char* path, Permissions permissions) override;
  int MakeDirectory(const char* path, Permissions permissions) override;
  int CheckFolderWritable(const char* path) override;
  int ListDirectory(const char* path, std::vector<std::string>& names) override;
  FileHandle OpenDirectory(const char* path) override;
  FileHandle OpenIn(FileHandle directory, const char* name, OpenFlags flags, Permissions permissions) override;
  int StatIn(FileHandle directory, const char* name, FileInfo& info) override;
  int RenameIn(FileHandle directory, const char* from, const char* to) override;
  int UnlinkIn(FileHandle directory, const char* name) override;
  int MakeDirectoryIn(FileHandle directory, const char* name, Permissions permissions) override;
  FileHandle OpenAnonymousIn(FileHandle directory, Permissions permissions) override;
  int LinkIn(FileHandle file, FileHandle directory, const char* name) override;
  int FileChangeMode(FileHandle file, Permissions permissions) override;
  int PathInFolder(FileHandle directory, const char* name, std::string& path) override;
  Permissions CreationMask() override;
  int64_t Now() override;
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  void ShowFault(const char* text, const char* caption) override;
};

}  // namespace daruze::runtime

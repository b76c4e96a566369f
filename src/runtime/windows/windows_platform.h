// The platform of a Windows machine, on the Win32 API.
//
// Paths are UTF-8 at the interface and UTF-16 at the system (the ...W calls); "/" and "\" both
// separate folders, and a path too long for the old limit is given to the system in its long form
// (\\?\). Offsets and sizes are 64-bit. A handle is a file descriptor of the C run time over the
// system's handle, so that a host reads through it (_lseek, _read) as it reads a catalog's blocks
// through the handle the library gives it. Files are opened with every kind of sharing, as POSIX
// files are: another handle may read, write, rename or delete a file that is open.
//
// - Locks: LockFileEx on the handle, shared or exclusive; a lock belongs to the handle and goes
//   when it closes, and two handles of one file conflict even in one process. A lock taken again on
//   the same range by the same handle replaces the one held there, as POSIX record locks do (the
//   system would stack them). They are mandatory on Windows, but the library locks bytes far beyond
//   a catalog's end, which no one reads or writes.
// - Anonymous files: a temporary file in the folder, opened to be deleted when its last handle
//   closes (FILE_FLAG_DELETE_ON_CLOSE), so that a killed process leaves it behind no longer than the
//   system keeps the process; Link names it with a hard link, which outlives the handle. A file
//   system without hard links has no anonymous files (EOPNOTSUPP).
// - Rename: MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH, which returns
//   once the new name is on the disk; a read-only file in the way is replaced, as on POSIX.
// - Sync: FlushFileBuffers. A folder's names are flushed by the rename itself, so syncing a folder
//   does nothing.
// - Free space: GetDiskFreeSpaceExW, the bytes available to the caller.
// - Folders opened for the calls on names in them (OpenIn, RenameIn, ...) are opened without leave
//   to delete, so that neither they nor a folder above them can be renamed while they are open.
// - Names: a file is made (created, renamed or linked to) only under a name Windows holds as a
//   file (IsWindowsFileName): a device's name or a final dot or space fails with EINVAL, and nothing
//   is made.
// - Permissions: the owner's write bit is the read-only attribute; a file reads as 0666 or 0444, a
//   folder as 0777. There is no creation mask.
// - Errors: every system error is given as the errno value that the POSIX platform gives for the
//   same case (see ErrnoOf in windows_platform.cc): not found ENOENT, access denied or a file in
//   use by another process EACCES, disk full ENOSPC, too many open files EMFILE, a path too long
//   ENAMETOOLONG, another drive EXDEV, a lock held by another handle EAGAIN.
#pragma once

#include <string>

#include "runtime/platform.h"

namespace daruze::runtime {

class WindowsPlatform final : public Platform {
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

// The system's temporary folder (GetTempPathW), in UTF-8 without its final separator; empty when
// the system names none.
std::string WindowsTemporaryDirectory();

// The errno value that stands for a Win32 error code.
int ErrnoOf(unsigned long error);

}  // namespace daruze::runtime

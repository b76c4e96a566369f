// File services built on a Platform: temporary names, MS-DOS time stamps and attributes, free space
// and the "same drive" test, as the library's MS-DOS heritage asks for them on POSIX.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/platform.h"

namespace daruze::runtime {

// The directory that temporary files go to: $TMPDIR when it names a directory, else /tmp.
std::string TemporaryDirectory(Platform& platform);

// Makes a new, empty file (mode 0600) named "TOV" plus six characters in `directory` and returns its
// full path; an empty string when none could be made (errno set).
std::string MakeTemporaryFileIn(Platform& platform, const std::string& directory);

// A file of the library's own: a working copy in the temporary directory, or a replacement made
// beside a caller's file. Where the file system allows it the file is anonymous: it has no name, so
// it goes with the process however that ends, unless it is linked under one; `keeper` is the
// descriptor that holds it, and `path` reaches it while the keeper is open. Elsewhere the file is
// named as MakeTemporaryFileIn names it, and `keeper` is 0.
struct OwnFile {
  std::string path;
  int keeper = 0;
  bool Anonymous() const { return keeper > 0; }
};
// Makes a new, empty own file (mode 0600) in `directory`. False (errno set) when none can be made.
bool MakeOwnFile(Platform& platform, const std::string& directory, OwnFile& file);
// Gives the file up: an anonymous one goes with its keeper, a named one is deleted. False (errno set)
// when the deletion fails.
bool DropOwnFile(Platform& platform, OwnFile& file);

// Gives the file `from` names a second name, "TOV" and six characters, in `directory` (which must be
// on its file system) and returns it in `name`. False (errno set) when no name could be given.
bool LinkUnderFreshName(Platform& platform, const std::string& from, const std::string& directory,
                        std::string& name);

// The directory that holds `path`: everything up to its last "/", or "." when it has none.
std::string DirectoryOf(const std::string& path);

// The file `path` names once the symbolic links of its last component are followed (a relative
// target counts from the link's folder), so that the file can be replaced while the links stay.
// A path that is no link, or names nothing yet, is itself; a link to nothing resolves to its target.
// False (errno set) when a link cannot be read, or after 40 links (ELOOP).
bool FollowLinks(Platform& platform, const std::string& path, std::string& resolved);

// The two queries below look at the nearest of a path and the folders above it that exists: the path
// itself, else the folder that holds it, else that folder's folder, and so on. A folder that is gone
// (removed or renamed) thus still has a file system: that of the folder it was in. A lookup that
// fails otherwise than by finding nothing there fails the query.

// Free bytes for unprivileged users on the file system that holds `path`.
bool FreeBytes(Platform& platform, const std::string& path, uint64_t& bytes);

// Whether the existing `file` can be renamed to `destination` as far as file systems go: it lies on
// the file system of the folder that holds `destination`. False also when either cannot be examined.
bool SameFileSystem(Platform& platform, const std::string& file, const std::string& destination);

// What tells one state of a file from another without reading it: the file, its size and the
// times of its last change. An index kept of a file is trusted only while its stamp is the same.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  int64_t size = -1;
  FileTime modified;
  FileTime changed;
  bool operator==(const FileStamp& other) const = default;
};
FileStamp StampOf(const FileInfo& info);

// MS-DOS packed date and time of a moment, in local time with 2-second resolution. Moments before
// 1980 pack as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
struct DosStamp {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosStamp PackDosStamp(time_t moment);
// The moment a packed date and time stand for, read as local time.
time_t UnpackDosStamp(DosStamp stamp);

// MS-DOS attributes: 0x20 (archive) for a regular file, plus 0x01 (read-only) when its owner may not
// write it.
constexpr uint8_t kDosReadOnly = 0x01;
constexpr uint8_t kDosArchive = 0x20;
uint8_t DosAttributeOf(const FileInfo& info);

// The permission bits a file created with 0666 gets: 0666 less the platform's creation mask.
Permissions NewFileMode(Platform& platform);

// Makes a new, empty file in `directory` under a name no file has there ("TOV" and six characters),
// with the permission bits any new file gets (0666 less the umask), for a file that is written
// whole and then renamed over another. Returns its path, or an empty string (errno set); with `fd`,
// the file stays open for reading and writing and `fd` receives its descriptor.
std::string MakeFileIn(Platform& platform, const std::string& directory, FileHandle* fd = nullptr);

// MakeFileIn in the open folder `directory` (see Platform::OpenDirectory): the file is made there
// whatever has become of the folder's path, open for reading and writing in `fd`. Returns its name
// in the folder, or an empty string (errno set).
std::string MakeFileInFolder(Platform& platform, FileHandle directory, FileHandle& fd);
// Gives the file without a name open at `fd` a name "TOV" and six characters in the open folder
// `directory`, returned in `name`. False (errno set) when no name could be given.
bool LinkInFolderUnderFreshName(Platform& platform, FileHandle fd, FileHandle directory, std::string& name);

}  // namespace daruze::runtime

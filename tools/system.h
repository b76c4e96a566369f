// What the program asks of the system where POSIX and Windows name it differently. Paths are UTF-8
// on both: the Windows program runs in the UTF-8 code page (its manifest, daruze.manifest), so the
// system's narrow calls take and give UTF-8.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

namespace daruze::tools {

#ifdef _WIN32
// Files in binary, never handed to another program. No open of a file waits on Windows.
inline constexpr int kOpenPrivate = O_BINARY | O_NOINHERIT;
inline constexpr int kOpenNoWait = 0;
inline int MakeFolder(const char* path) { return _mkdir(path); }
// Whether the process may make and rename files in the folder at `path` (errno set when not).
inline bool FolderWritable(const char* path) { return _access(path, 2) == 0; }
// The file at `path`, a final link not followed. The library follows no link on Windows either
// (no name there is a POSIX link), so both see the same file.
inline int StatNoFollow(const char* path, struct stat* info) { return stat(path, info); }
// The error of an open of `path` that failed with `error`: Windows refuses to open a folder as
// access denied, which POSIX tells as EISDIR.
inline int NotAFileError(const char* path, int error) {
  struct stat info;
  return error == EACCES && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : error;
}
// Writes at most `count` bytes, as write(2) does; Windows takes an unsigned int.
inline long long WriteSome(int fd, const void* bytes, size_t count) {
  return _write(fd, bytes, static_cast<unsigned>(count < 0x40000000u ? count : 0x40000000u));
}
#else
inline constexpr int kOpenPrivate = O_CLOEXEC;
inline constexpr int kOpenNoWait = O_NONBLOCK;
inline int MakeFolder(const char* path) { return mkdir(path, 0777); }
inline bool FolderWritable(const char* path) { return access(path, W_OK | X_OK) == 0; }
inline int StatNoFollow(const char* path, struct stat* info) { return lstat(path, info); }
inline int NotAFileError(const char*, int error) { return error; }
inline long long WriteSome(int fd, const void* bytes, size_t count) { return write(fd, bytes, count); }
#endif

// Sets the program's standard streams up before anything is read or written: on Windows they carry
// bytes as they are (no CR before LF) and the console shows UTF-8. Nothing to do elsewhere.
void PrepareStandardStreams();

}  // namespace daruze::tools

// What a program around the library asks of the machine, served on the system's platform and its
// console.
#include "daruze/host.hpp"

#include <cerrno>
#include <string>

#include "runtime/console.h"
#include "runtime/platform.h"

namespace daruze::host {
namespace {

runtime::Platform& Machine() { return runtime::SystemPlatform(); }

// An error of 0 becomes EIO, so a failure status always carries a nonzero error.
Status HostError(int error) { return Status::Of(Status::Kind::HostError, 0, error != 0 ? error : EIO); }

constexpr size_t kChunk = size_t{1} << 16;

// Appends what `read` gives (a count of bytes, 0 at the end, or -1) to `bytes` until the end.
template <typename Read>
Status ReadToEnd(std::vector<uint8_t>& bytes, uint64_t limit, Read read) {
  // Whatever the caller had in `bytes` is dropped, even when the first read fails.
  bytes.clear();
  for (;;) {
    const size_t had = bytes.size();
    bytes.resize(had + kChunk);
    const int64_t got = read(bytes.data() + had, kChunk);
    if (got < 0) {
      // errno is taken before anything else runs that could replace it.
      const int error = errno;
      // Takes back the room added for the failed read; what earlier reads gave stays in `bytes`.
      bytes.resize(had);
      return HostError(error);
    }
    bytes.resize(had + static_cast<size_t>(got));
    // Checked after the bytes are appended: input of exactly `limit` bytes passes, since the next
    // read gives 0, while one byte more ends in EFBIG with the excess still in `bytes`.
    if (bytes.size() > limit) return HostError(EFBIG);
    if (got == 0) return Status::Ok();
  }
}

}  // namespace

Status ReadFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit) {
  runtime::Platform& machine = Machine();
  const runtime::FileHandle file = machine.Open(path.c_str(), runtime::kOpenRead, 0);
  if (file < 0) return HostError(errno);
  Status status = ReadToEnd(bytes, limit, [&](void* at, size_t count) { return machine.Read(file, at, count); });
  machine.Close(file);
  return status;
}

Status ReadStandardInput(std::vector<uint8_t>& bytes, uint64_t limit) {
  return ReadToEnd(bytes, limit, runtime::ReadStandardInput);
}

Status RegularFileSize(const std::string& path, uint64_t& size) {
  runtime::Platform& machine = Machine();
  // Without the non-blocking flag, opening a named pipe to read would wait until a writer came.
  const runtime::FileHandle file = machine.Open(path.c_str(), runtime::kOpenRead | runtime::kOpenNonBlocking, 0);
  if (file < 0) return HostError(errno);
  runtime::FileInfo info;
  // Anything but a regular file, a pipe or a device too, is reported as EISDIR. The error is
  // settled before the close, which may change errno.
  const int error = machine.FileStat(file, info) != 0 ? errno : !info.IsRegular() ? EISDIR : 0;
  size = static_cast<uint64_t>(info.size);
  machine.Close(file);
  return error == 0 ? Status::Ok() : HostError(error);
}

Folder::Holds WhatIs(const std::string& path) {
  runtime::FileInfo info;
  // Every failure of Stat counts as Nothing, a denied permission as much as a missing path.
  if (Machine().Stat(path.c_str(), info) != 0) return Folder::Holds::Nothing;
  if (info.IsRegular()) return Folder::Holds::File;
  if (info.IsFolder()) return Folder::Holds::Folder;
  return Folder::Holds::Other;
}

// Works from the end of the path upwards: for "a/b/c" with only "a" there, the call for "a/b/c"
// calls itself for "a/b", which finds "a", makes "a/b" and returns, and then "c" is made.
Status MakeFolders(const std::string& path) {
  // Slashes at the end would make the last part empty: "a/b//" is taken as "a/b", while "/" stays
  // whole.
  std::string folder = path;
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  runtime::Platform& machine = Machine();
  runtime::FileInfo info;
  if (machine.Stat(folder.c_str(), info) == 0) return info.IsFolder() ? Status::Ok() : HostError(EEXIST);
  if (errno != ENOENT) return HostError(errno);
  const size_t slash = folder.rfind('/');
  // A name without a slash lies in the current folder and "/a" in the root, so neither has a
  // parent to make.
  if (slash != std::string::npos && slash > 0) {
    // A file above the folder is no place for it (ENOTDIR), which POSIX's stat says itself and
    // Windows' does not (it finds nothing at the path).
    if (Status status = MakeFolders(folder.substr(0, slash)); !status.ok()) {
      return status.error() == EEXIST ? HostError(ENOTDIR) : status;
    }
  }
  // EEXIST counts as success because another process may have made the folder since the Stat
  // above.
  return machine.MakeDirectory(folder.c_str(), 0777) == 0 || errno == EEXIST ? Status::Ok() : HostError(errno);
}

Status CheckFolderWritable(const std::string& path) {
  return Machine().CheckFolderWritable(path.c_str()) == 0 ? Status::Ok() : HostError(errno);
}

void PrepareProcess() { runtime::PrepareConsole(); }

Status WriteStandardOutput(ByteView bytes) {
  return runtime::WriteStandardOutput(bytes.data(), bytes.size()) < 0 ? HostError(errno) : Status::Ok();
}

bool StandardErrorIsTerminal() { return runtime::StandardErrorIsTerminal(); }

void WatchInterrupts() { runtime::WatchInterrupts(); }

bool Interrupted() { return runtime::Interrupted(); }

}  // namespace daruze::host

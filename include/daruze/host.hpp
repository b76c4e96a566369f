// What a program built around the library asks of the machine besides its libraries: whole files
// read, what stands at a path, folders made, whether a folder takes new files, the standard streams,
// the terminal and interrupts. The library serves them on its own platform, so that such a program
// (the daruze command is one) makes no system call of its own and is built for every system the
// library is built for. Paths are UTF-8 with "/" between folders, as the library takes them.
//
// A failure is a Status of kind HostError with the system's error number (status.error()), in the
// numbers of <cerrno> on every system.
#ifndef DARUZE_HOST_HPP
#define DARUZE_HOST_HPP

#include <daruze/daruze.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace daruze::host {

// The bytes of the file at `path`, refused (EFBIG) beyond `limit`.
DARUZE_API Status ReadFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit = UINT64_MAX);
// The bytes of standard input to its end, refused (EFBIG) beyond `limit`.
DARUZE_API Status ReadStandardInput(std::vector<uint8_t>& bytes, uint64_t limit = UINT64_MAX);
// Whether the file at `path` is a regular file that this process may open to read, and its size:
// EISDIR for anything else (a folder, a pipe, a device), which is opened without waiting.
DARUZE_API Status RegularFileSize(const std::string& path, uint64_t& size);
// What stands at `path`, a final link followed: Nothing where nothing can be found.
DARUZE_API Folder::Holds WhatIs(const std::string& path);
// Makes `path` a folder, with the folders above it that are missing (a "/" at its end is left out).
// EEXIST when something other than a folder stands at it, ENOTDIR when a file stands above it.
DARUZE_API Status MakeFolders(const std::string& path);
// Whether the process may make, rename and remove files in the folder `path`.
DARUZE_API Status CheckFolderWritable(const std::string& path);

// Sets the process up before anything is read or written: the standard streams carry bytes as they
// are (on Windows, where the console is told to show UTF-8), and a write past the process's
// file-size limit fails with EFBIG instead of ending the process.
DARUZE_API void PrepareProcess();
// Writes all of `bytes` to standard output.
DARUZE_API Status WriteStandardOutput(ByteView bytes);
// Whether standard error is a terminal.
DARUZE_API bool StandardErrorIsTerminal();
// From now on an interrupt (Ctrl+C, a request to end the process, a hang-up where there is one)
// does not end the process; Interrupted() tells whether one has come since.
DARUZE_API void WatchInterrupts();
DARUZE_API bool Interrupted();

}  // namespace daruze::host

#endif  // DARUZE_HOST_HPP

// Files for fuzz targets: a file system in memory for the whole process, with one scratch directory
// that is also the temporary directory, and whole-file reads and writes in it. The library reaches
// files only by path, so every input is written to a file before it is handed over; in memory that
// costs no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/testing/memory_platform.h"

namespace daruze::fuzz {

// The process's file system. $TMPDIR is pointed at the scratch directory, so working copies land
// there.
runtime::MemoryPlatform& Machine();
// The scratch directory (in Machine()).
const std::string& ScratchDirectory();
// ScratchDirectory() + "/" + name.
std::string ScratchPath(const char* name);

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);
// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void RemoveFile(const std::string& path);
// The names of the files in the scratch directory.
std::vector<std::string> ScratchNames();
// Removes every file in the scratch directory (sub-directories are not made by the targets).
void ClearScratch();

// The descriptors the library has open in Machine(), to see that none leaks.
int OpenDescriptorCount();

// Ends the process with a message when a property of the library does not hold.
[[noreturn]] void Fail(const char* file, int line, const char* what);

}  // namespace daruze::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::daruze::fuzz::Fail(__FILE__, __LINE__, #condition))

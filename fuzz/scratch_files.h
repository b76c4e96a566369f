// Files for fuzz targets: one scratch directory per process (on a RAM disk when there is one),
// removed at exit, and whole-file reads and writes in it. The library reaches files only by path,
// so every input is written to a file before it is handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace daruze::fuzz {

// The scratch directory, made on first use; $TMPDIR is pointed at it so working copies land there.
const std::string& ScratchDirectory();
// ScratchDirectory() + "/" + name.
std::string ScratchPath(const char* name);

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// The names of the files in the scratch directory.
std::vector<std::string> ScratchNames();
// Removes every file in the scratch directory (sub-directories are not made by the targets).
void ClearScratch();

// The descriptors this process has open (as /proc/self/fd lists them), to see that none leaks.
int OpenDescriptorCount();

// Ends the process with a message when a property of the library does not hold.
[[noreturn]] void Fail(const char* file, int line, const char* what);

}  // namespace daruze::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::daruze::fuzz::Fail(__FILE__, __LINE__, #condition))

/*
 * Gives the fuzz targets one in-memory file system per process, built on the first call to
 * Machine(), which every file helper here goes through. A failed write ends the process through
 * Fail, while a failed read comes back as empty data.
 */
#include "scratch_files.h"

#include <cstdio>
#include <cstdlib>

namespace daruze::fuzz {
namespace {

// Far more than any input can make the library write; a runaway output fails its write instead
// of exhausting the process's memory.
constexpr uint64_t kFreeBytes = uint64_t{64} << 20;

}  // namespace

runtime::MemoryPlatform& Machine() {
  static runtime::MemoryPlatform* machine = [] {
    // Never deleted, so it stays usable while static objects are being destroyed at exit.
    auto* made = new runtime::MemoryPlatform;
    made->SetFreeBytes(kFreeBytes);
    // Takes effect only at the first Machine() call; code that reads TMPDIR earlier sees the old
    // value. The path must match ScratchDirectory().
    setenv("TMPDIR", "/tmp", 1);
    return made;
  }();
  return *machine;
}

const std::string& ScratchDirectory() {
  static const std::string directory = "/tmp";
  return directory;
}

std::string ScratchPath(const char* name) { return ScratchDirectory() + "/" + name; }

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  if (!Machine().WriteFile(path, data, size)) Fail(__FILE__, __LINE__, "write");
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  return Machine().ReadFile(path).value_or(std::vector<uint8_t>{});
}

void RemoveFile(const std::string& path) { Machine().Unlink(path.c_str()); }

std::vector<std::string> ScratchNames() {
  std::vector<std::string> names;
  Machine().ListDirectory(ScratchDirectory().c_str(), names);
  return names;
}

void ClearScratch() {
  // ScratchNames() returns its own list, so removing files does not disturb the loop.
  for (const std::string& name : ScratchNames()) RemoveFile(ScratchPath(name.c_str()));
}

void Fail(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  abort();
}

int OpenDescriptorCount() { return static_cast<int>(Machine().OpenDescriptors()); }

}  // namespace daruze::fuzz

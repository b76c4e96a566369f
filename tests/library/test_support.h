// What the library's tests share: scratch directories, whole-file helpers, catalog records built
// by hand, and a platform whose free space can be chosen.
#pragma once


#include <cstdint>
#include <ios>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "library/capi/word.h"
#include "library/status.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/platform.h"

namespace daruze::testing {

using Bytes = std::vector<unsigned char>;

// A fresh directory under `parent` (by default, the system's temporary folder), removed with
// everything in it at the end of the test.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& parent = "");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Points the temporary folder ($TMPDIR; TMP and TEMP on Windows) at a directory for the life of the
// object.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const std::string& directory);
  ~TemporaryDirectoryOverride();

 private:
  std::optional<std::string> saved_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
unsigned PermissionBits(const std::string& path);

// One catalog record as the format lays it out.
Bytes Record(const std::string& name, const Bytes& block1, const Bytes& block2, uint32_t imageSize);
Bytes Concat(const std::vector<Bytes>& parts);
// A block 1 of kind 1 with `payload` behind its 16-byte head; bytes 12-15 hold `payloadPosition`.
Bytes Kind1Block(const Bytes& payload, uint32_t payloadPosition);
// A block 1 of kind 2 with caller data behind the kind.
Bytes Kind2Block(const Bytes& data);
uint32_t Load32(const Bytes& bytes, size_t at);

// Answers free-space queries with a chosen figure and passes every other call on.
class SpacePlatform final : public runtime::PlatformWrapper {
 public:
  explicit SpacePlatform(runtime::Platform& inner) : PlatformWrapper(inner) {}
  // From now on every free-space query reports `bytes` available.
  void SetFreeBytes(uint64_t bytes) { freeBytes_ = bytes; }

  int FileSystemStat(const char* path, runtime::SpaceInfo& info) override;

 private:
  std::optional<uint64_t> freeBytes_;
};

}  // namespace daruze::testing

namespace daruze::library {
using capi::StatusWord;
}  // namespace daruze::library

namespace daruze::runtime {

// The engine's tests speak in the words of the C interface, whose sessions they drive: a status is
// its word when compared and shown, and starts from one (capi::StatusFrom) as a C call's does.
inline bool operator==(const EngineStatus& status, int word) { return capi::WordOf(status) == word; }
inline bool operator==(const StatusFields& fields, int word) { return capi::PackWord(fields) == word; }
inline bool operator==(const EngineStatus& status, const StatusFields& fields) { return status.fields() == fields; }
inline std::ostream& operator<<(std::ostream& out, const StatusFields& fields) {
  return out << "0x" << std::hex << capi::PackWord(fields) << std::dec;
}
inline std::ostream& operator<<(std::ostream& out, const EngineStatus& status) {
  return out << "0x" << std::hex << capi::WordOf(status) << std::dec;
}
inline void PrintTo(const EngineStatus& status, std::ostream* out) { *out << status; }

}  // namespace daruze::runtime

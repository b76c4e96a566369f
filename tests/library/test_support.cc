/*
 * Implements the tests' helpers for scratch folders, whole files, hand-built catalog bytes and a
 * chosen free-space figure. The folder and environment helpers undo their work in destructors, so
 * cleanup also happens when a failed assertion leaves a test early. Record, Kind1Block and
 * Kind2Block append to byte vectors through Put16 and Put32, which write the low byte first, and
 * Load32 reads the same order back.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "../scratch_folder.h"

namespace daruze::testing {
namespace {

namespace fs = std::filesystem;

// Removes the tree at `path`, folders a test left without leave to enter or change made open first,
// and files left read-only (which Windows will not delete) made writable.
void RemoveTree(const fs::path& path) {
  // Errors go into this code instead of being thrown, since an exception leaving the destructor
  // that calls this would end the program.
  std::error_code ignored;
  // A symbolic link is looked at itself, not followed, so the link is removed and its target's
  // contents stay.
  const fs::file_status status = fs::symlink_status(path, ignored);
  if (fs::is_directory(status)) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const fs::directory_entry& child : fs::directory_iterator(path, ignored)) RemoveTree(child.path());
  } else if (fs::is_regular_file(status)) {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  // Comes last because a folder can be removed only once it is empty.
  fs::remove(path, ignored);
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& parent) : path_(MakeScratchFolder("daruze_test", parent).string()) {
  // With an empty path, operator/ would turn "x" into "/x" and the test would work in the root
  // folder.
  if (path_.empty()) std::abort();
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

// Directory iteration has no fixed order, so sorting lets tests compare whole lists. A folder that
// cannot be read gives an empty list.
std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The old value is saved in the initializer, before the body replaces it. Nested overrides must
// end in reverse order to restore the right value.
TemporaryDirectoryOverride::TemporaryDirectoryOverride(const std::string& directory) : saved_(TemporaryVariable()) {
  SetTemporaryVariable(directory);
}

TemporaryDirectoryOverride::~TemporaryDirectoryOverride() { SetTemporaryVariable(saved_); }

// A file that cannot be opened reads as empty; FileExists tells the two apart.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// stat follows links, so a link whose target is gone counts as absent.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A result of 0 means either no permission bits or a failed lookup.
unsigned PermissionBits(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

namespace {

void Put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

Bytes Record(const std::string& name, const Bytes& block1, const Bytes& block2, uint32_t imageSize) {
  Bytes out;
  out.reserve(14 + name.size() + block1.size() + block2.size());
  // The stored length counts the terminating zero: "A.BMP" is written as 6, then its five
  // characters and the zero.
  Put16(out, static_cast<uint16_t>(name.size() + 1));
  for (char c : name) out.push_back(static_cast<unsigned char>(c));
  out.push_back(0);
  Put32(out, static_cast<uint32_t>(block1.size()));
  out.insert(out.end(), block1.begin(), block1.end());
  Put32(out, static_cast<uint32_t>(block2.size()));
  out.insert(out.end(), block2.begin(), block2.end());
  Put32(out, imageSize);
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Kind1Block(const Bytes& payload, uint32_t payloadPosition) {
  Bytes out;
  Put16(out, 1);
  // The letters a to j fill bytes 2 to 11, which puts the position at byte 12.
  for (unsigned char c = 'a'; c < 'a' + 10; ++c) out.push_back(c);
  Put32(out, payloadPosition);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Kind2Block(const Bytes& data) {
  Bytes out = {2, 0};
  for (unsigned char byte : data) out.push_back(byte);
  return out;
}

// The caller must make sure that four bytes exist from `at`. Each byte is widened before shifting,
// so a high top byte does not reach an int's sign bit.
uint32_t Load32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

int SpacePlatform::FileSystemStat(const char* path, runtime::SpaceInfo& info) {
  int result = PlatformWrapper::FileSystemStat(path, info);
  // A failed query keeps its failure, and the other figures stay the inner platform's. A chosen 0
  // counts as a figure, since the optional tells it from none chosen.
  if (result == 0 && freeBytes_) info.available = *freeBytes_;
  return result;
}

}  // namespace daruze::testing

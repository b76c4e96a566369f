#include "test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace daruze::testing {
namespace {

void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string child = path + "/" + entry->d_name;
      struct stat info;
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        chmod(child.c_str(), 0700);
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& parent) {
  std::string pattern = parent + "/daruze_testXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) std::abort();
  path_ = name.data();
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path_.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TemporaryDirectoryOverride::TemporaryDirectoryOverride(const std::string& directory) {
  if (const char* old = std::getenv("TMPDIR")) saved_ = old;
  setenv("TMPDIR", directory.c_str(), 1);
}

TemporaryDirectoryOverride::~TemporaryDirectoryOverride() {
  if (saved_) {
    setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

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

uint32_t Load32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

int SpacePlatform::FileSystemStat(const char* path, runtime::SpaceInfo& info) {
  int result = PlatformWrapper::FileSystemStat(path, info);
  if (result == 0 && freeBytes_) info.available = *freeBytes_;
  return result;
}

}  // namespace daruze::testing

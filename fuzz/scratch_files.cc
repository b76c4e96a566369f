#include "scratch_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace daruze::fuzz {
namespace {

std::string* scratch = nullptr;

void RemoveScratch() {
  ClearScratch();
  rmdir(scratch->c_str());
}

}  // namespace

const std::string& ScratchDirectory() {
  if (scratch == nullptr) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/daruze-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp");
    scratch = new std::string(pattern);
    setenv("TMPDIR", scratch->c_str(), 1);
    atexit(RemoveScratch);
  }
  return *scratch;
}

std::string ScratchPath(const char* name) { return ScratchDirectory() + "/" + name; }

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(__FILE__, __LINE__, "open for writing");
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) Fail(__FILE__, __LINE__, "write");
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  close(fd);
  return bytes;
}

std::vector<std::string> ScratchNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(ScratchDirectory().c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

void ClearScratch() {
  for (const std::string& name : ScratchNames()) {
    std::string path = *scratch + "/" + name;
    // A target may have made a file read-only (an extracted member's attribute).
    chmod(path.c_str(), 0600);
    unlink(path.c_str());
  }
}

void Fail(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  abort();
}

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace daruze::fuzz

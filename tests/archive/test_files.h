// Files for the member archive tests: a scratch directory per test, whole-file reads and writes,
// the fixtures, and a count of open descriptors to show that every file was closed.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_status.h"
#include "runtime/status.h"

namespace daruze::archive::testing {

// An archive operation's answer in words a failed expectation shows: "ok", "no such member", or
// the failure (damage or another) with its fields; the error number is left out, since the tests
// compare what failed and where, not the system's reason.
inline std::string Outcome(const runtime::EngineStatus& status) {
  using Kind = runtime::EngineStatus::Kind;
  if (status.ok()) return "ok";
  if (status.kind == Kind::NoSuchMember) return "no such member";
  std::string text = runtime::IsDamage(status) ? "damage" : "failure";
  text += ": subject " + std::to_string(static_cast<unsigned>(runtime::SubjectOf(status)));
  text += ", medium " + std::to_string(static_cast<unsigned>(runtime::MediumOf(status)));
  text += ", operation " + std::to_string(static_cast<unsigned>(runtime::OperationOf(status)));
  text += ", condition " + std::to_string(static_cast<unsigned>(runtime::ConditionOf(status)));
  if (status.kind != Kind::Failed) text += ", kind " + std::to_string(static_cast<unsigned>(status.kind));
  if (status.file != runtime::StatusSubject::None) {
    text += ", file " + std::to_string(static_cast<unsigned>(status.file));
  }
  return text;
}

// The archive tests' own fixtures; those under "peer/" are shared with other tests.
inline std::string Fixture(const std::string& name) {
  if (name.starts_with("peer/")) return std::string(DARUZE_SHARED_FIXTURES) + "/" + name;
  return std::string(DARUZE_TEST_FIXTURES) + "/" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A fresh directory under /tmp, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/archive_testXXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
    EXPECT_FALSE(path_.empty());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace daruze::archive::testing

// A scratch folder of a test's own in the system's temporary folder, and the temporary folder the
// library is to use while a test runs (TMPDIR on POSIX; on Windows TMP and TEMP, which
// GetTempPathW reads).
#ifndef DARUZE_TESTS_SCRATCH_FOLDER_H
#define DARUZE_TESTS_SCRATCH_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace daruze::testing {

// A new folder named `prefix` and a unique ending, in `parent` or by default in the system's
// temporary folder; empty when none can be made.
inline std::filesystem::path MakeScratchFolder(const std::string& prefix, const std::string& parent = "") {
#ifdef _WIN32
  static unsigned made = 0;
  std::error_code error;
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(error) : parent;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder =
        base / (prefix + std::to_string(_getpid()) + "-" + std::to_string(made++));
    if (std::filesystem::create_directory(folder, error)) return folder;
  }
  return {};
#else
  std::string pattern = (parent.empty() ? "/tmp" : parent) + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
#endif
}

// The variable the library's temporary folder is read from, as it stands: TMPDIR on POSIX, TMP on
// Windows (GetTempPathW reads TMP, then TEMP); nothing when it is not set.
inline std::optional<std::string> TemporaryVariable() {
#ifdef _WIN32
  const char* value = std::getenv("TMP");
#else
  const char* value = std::getenv("TMPDIR");
#endif
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Sets that variable (on Windows TMP and TEMP both), or clears it when `value` is nothing.
inline void SetTemporaryVariable(const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s("TMP", value ? value->c_str() : "");
  _putenv_s("TEMP", value ? value->c_str() : "");
#else
  if (value) {
    setenv("TMPDIR", value->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
#endif
}

// Points the library's temporary folder at `folder`; an empty one puts the system's back.
inline void UseTemporaryFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  static const std::string tmp = std::getenv("TMP") != nullptr ? std::getenv("TMP") : "";
  static const std::string temp = std::getenv("TEMP") != nullptr ? std::getenv("TEMP") : "";
  _putenv_s("TMP", folder.empty() ? tmp.c_str() : folder.string().c_str());
  _putenv_s("TEMP", folder.empty() ? temp.c_str() : folder.string().c_str());
#else
  static const char* const original = std::getenv("TMPDIR");
  static const std::string saved = original != nullptr ? original : "";
  if (!folder.empty()) {
    setenv("TMPDIR", folder.c_str(), 1);
  } else if (original != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
#endif
}

}  // namespace daruze::testing

#endif  // DARUZE_TESTS_SCRATCH_FOLDER_H

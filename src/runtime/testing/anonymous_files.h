// Whether the machine's platform makes files without a name here (Linux with O_TMPFILE does; a
// portable POSIX build, or a file system without them, does not): tests of what such files spare
// (names left by a killed process, names of working copies) ask it first.
#pragma once

#include <string>

#include "runtime/platform.h"

namespace daruze::runtime {

inline bool AnonymousFilesHere(const char* directory = "/tmp") {
  Platform& machine = SystemPlatform();
  std::string path;
  FileHandle file = machine.OpenAnonymous(directory, 0600, path);
  if (file <= 0) return false;
  machine.Close(file);
  return true;
}

}  // namespace daruze::runtime

#include "exit_code.h"

#include <cstdio>

namespace daruze::tools {

ExitCode Fail(const std::string& what, const Status& status) {
  if (InUse(status)) {
    std::fprintf(stderr, "daruze: %s: the library is in use by another process\n", what.c_str());
    return kExitAccess;
  }
  std::fprintf(stderr, "daruze: %s: %s\n", what.c_str(), status.Describe().c_str());
  return ExitCodeOf(status);
}

ExitCode Fail(const std::string& message, ExitCode code) {
  std::fprintf(stderr, "daruze: %s\n", message.c_str());
  return code;
}

}  // namespace daruze::tools

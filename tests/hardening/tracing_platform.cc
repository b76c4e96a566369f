#include "tracing_platform.h"

#include <signal.h>
#include <unistd.h>

namespace daruze::hardening {

using runtime::Call;

std::string TracingPlatform::Describe(uint64_t nth) const {
  if (nth == 0 || nth > trace_.size()) return "none";
  const Entry& entry = trace_[nth - 1];
  return std::string(runtime::CallName(entry.call)) + "(" + entry.subject + ")";
}

int TracingPlatform::Before(Call call, const char* path, int64_t fd) {
  std::string subject = path != nullptr          ? std::string(path)
                        : call == Call::Allocate ? std::to_string(fd) + " bytes"
                                                 : "fd " + std::to_string(fd);
  trace_.push_back(Entry{call, std::move(subject)});
  if (trace_.size() == killAt_) kill(getpid(), SIGKILL);
  return 0;
}

}  // namespace daruze::hardening

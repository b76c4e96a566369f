/*
 * Logs each call with its subject before it is passed on, numbered from 1, which is the numbering
 * Describe takes.
 */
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

int TracingPlatform::Before(const runtime::CallSite& site) {
  std::string subject = site.path != nullptr          ? std::string(site.path)
                        : site.call == Call::Allocate ? std::to_string(site.fd) + " bytes"
                                                      : "fd " + std::to_string(site.fd);
  trace_.push_back(Entry{site.call, std::move(subject), site.target != nullptr ? site.target : ""});
  // The entry is logged first, so a killAt_ of 3 ends the process at the third call, before that
  // call is made.
  if (trace_.size() == killAt_) kill(getpid(), SIGKILL);
  return 0;
}

}  // namespace daruze::hardening

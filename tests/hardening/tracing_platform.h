// A Platform that passes every call to another one and writes down each call it passes (its kind
// and the path or descriptor it names), counted the way FaultPlatform counts them (Release and
// ShowFault left out), so a sweep can say which call its Nth fault fell on. It can also end the
// process with SIGKILL just before a chosen call, to stand for a crash at that point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/testing/fault_platform.h"
#include "runtime/platform.h"

namespace daruze::hardening {

class TracingPlatform final : public runtime::HookedPlatform {
 public:
  struct Entry {
    runtime::Call call;
    std::string subject;  // the path, or "fd N"
    std::string target;   // the new name of Rename and Link
  };

  explicit TracingPlatform(runtime::Platform& real) : HookedPlatform(real) {}

  // The process is killed with SIGKILL when call number `nth` (counted from 1) is about to be made.
  void KillAt(uint64_t nth) { killAt_ = nth; }
  const std::vector<Entry>& Trace() const { return trace_; }
  // "Kind(subject)" of call number `nth`, or "none" past the end of the trace.
  std::string Describe(uint64_t nth) const;

 private:
  int Before(const runtime::CallSite& site) override;

  uint64_t killAt_ = 0;
  std::vector<Entry> trace_;
};

}  // namespace daruze::hardening

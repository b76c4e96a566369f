/*
 * Counts calls and decides which of them fail. Before runs the countdown rules and returns the
 * error to inject, or 0 for none, while the overrides below it track memory blocks, shorten copies
 * and count shown faults. Clear removes the rules and the fired flag but keeps the counts.
 */
#include "runtime/testing/fault_platform.h"

#include <cerrno>

namespace daruze::runtime {

void FaultPlatform::FailNth(Call call, uint64_t nth, int error) {
  rules_[static_cast<size_t>(call)] = Rule{nth, false, error};
}

void FaultPlatform::FailAlways(Call call, int error) {
  rules_[static_cast<size_t>(call)] = Rule{0, true, error};
}

void FaultPlatform::FailNthOfAny(uint64_t nth, int error) { anyRule_ = Rule{nth, false, error}; }

void FaultPlatform::Clear() {
  rules_ = {};
  anyRule_ = {};
  fired_ = false;
}

int FaultPlatform::Before(const CallSite& site) {
  const Call call = site.call;
  ++counts_[static_cast<size_t>(call)];
  ++total_;
  int error = 0;
  Rule& rule = rules_[static_cast<size_t>(call)];
  // A countdown that reaches 0 fires and is then spent, since 0 means no rule: 3 fires on the
  // third call.
  if (rule.always) {
    error = rule.error;
  } else if (rule.nth != 0 && --rule.nth == 0) {
    error = rule.error;
  }
  if (anyRule_.nth != 0 && --anyRule_.nth == 0) error = anyRule_.error;
  if (error != 0) fired_ = true;
  return error;
}

int64_t FaultPlatform::CopyRange(FileHandle destination, FileHandle source, int64_t count) {
  if (copyLimit_ > 0 && count > copyLimit_) count = copyLimit_;
  return HookedPlatform::CopyRange(destination, source, count);
}

void* FaultPlatform::Allocate(size_t size) {
  void* block = HookedPlatform::Allocate(size);
  if (block != nullptr) ++outstandingBlocks_;
  return block;
}

void FaultPlatform::Release(void* block) {
  if (block != nullptr) --outstandingBlocks_;
  HookedPlatform::Release(block);
}

void FaultPlatform::ShowFault(const char*, const char*) { ++faultsShown_; }

}  // namespace daruze::runtime

// A platform for tests, benchmarks and fuzz targets that makes chosen calls fail: the Nth call of
// one kind, every call of one kind, or the Nth call of any kind (for sweeps that fail each call of a
// scenario in turn).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/hooked_platform.h"

namespace daruze::runtime {

class FaultPlatform final : public HookedPlatform {
 public:
  explicit FaultPlatform(Platform& real) : HookedPlatform(real) {}

  // The `nth` call of `call` from now on (1 is the next one) fails with `error`.
  void FailNth(Call call, uint64_t nth, int error);
  // Every call of `call` fails with `error` until Clear().
  void FailAlways(Call call, int error);
  // The `nth` call of any kind from now on fails with `error` (calls to Release and ShowFault are
  // not counted: they cannot fail).
  void FailNthOfAny(uint64_t nth, int error);
  // Every CopyRange from now on copies at most `most` bytes (0: as many as asked), as a system that
  // copies in parts does; Clear() leaves it.
  void ShortenCopies(int64_t most) { copyLimit_ = most; }
  void Clear();

  uint64_t Count(Call call) const { return counts_[static_cast<size_t>(call)]; }
  uint64_t TotalCount() const { return total_; }
  // Whether an injected failure has been delivered since the last Clear().
  bool Fired() const { return fired_; }
  uint64_t FaultsShown() const { return faultsShown_; }
  // Memory obtained through Allocate and not yet released.
  int64_t OutstandingBlocks() const { return outstandingBlocks_; }

  int64_t CopyRange(FileHandle destination, FileHandle source, int64_t count) override;
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  void ShowFault(const char* text, const char* caption) override;

 private:
  int Before(const CallSite& site) override;

  struct Rule {
    uint64_t nth = 0;  // 0: no rule
    bool always = false;
    int error = 0;
  };

  std::array<Rule, static_cast<size_t>(Call::kCount)> rules_{};
  std::array<uint64_t, static_cast<size_t>(Call::kCount)> counts_{};
  Rule anyRule_{};
  uint64_t total_ = 0;
  bool fired_ = false;
  uint64_t faultsShown_ = 0;
  int64_t outstandingBlocks_ = 0;
  int64_t copyLimit_ = 0;
};

}  // namespace daruze::runtime

// The maintenance work of the C++ interface on a failing disk: a parallel batch update, a
// verification and a salvage run on the file system in memory while every call they make to it
// fails in turn, once per run. After each run the library is as it was or as a run without the
// failure leaves it (for a salvage: the new library is absent or whole), the damaged or verified
// library is untouched, and no file handle or memory block is left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/library_engine.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/testing/locked_platform.h"
#include "runtime/testing/memory_platform.h"

namespace daruze {
namespace {

using Bytes = std::vector<uint8_t>;
using runtime::FaultPlatform;
using runtime::LockedPlatform;
using runtime::MemoryPlatform;

constexpr const char* kCatalog = "/lib/LIB.CLB";
constexpr const char* kArchive = "/lib/LIB.CLH";
constexpr const char* kSalvaged = "/out/NEW.CLB";
constexpr const char* kSalvagedArchive = "/out/NEW.CLH";
constexpr int kErrors[] = {EIO, ENOSPC};
constexpr unsigned kThreads = 4;

Bytes Image(unsigned seed, size_t size) {
  Bytes bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Runs and noise, so that the coder finds matches and literals both.
    bytes[i] = (i / 64) % 2 == 0 ? static_cast<uint8_t>('a' + (i / 7) % 5) : static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

struct Pair {
  std::optional<Bytes> catalog;
  std::optional<Bytes> archive;
  bool operator==(const Pair&) const = default;
};

Pair PairOf(MemoryPlatform& memory, const char* catalog, const char* archive) {
  return {memory.ReadFile(catalog), memory.ReadFile(archive)};
}

Options On(runtime::Platform& platform) {
  Options options;
  options.platform = &platform;
  options.threads = kThreads;
  return options;
}

// The library every run starts from: three entries, committed.
void MakeLibrary(MemoryPlatform& memory) {
  ASSERT_EQ(memory.MakeDirectory("/lib"), 0);
  ASSERT_EQ(memory.MakeDirectory("/out"), 0);
  Library library;
  LibraryEngine::Use(library, On(memory));
  ASSERT_TRUE(library.Create(kCatalog).ok());
  const Bytes block = {2, 0, 1, 2, 3};  // a block 1 of kind 2
  for (unsigned i = 0; i < 3; ++i) {
    const Bytes image = Image(i, 3000 + 700 * i);
    Status status = library.AddBytes("OLD" + std::to_string(i) + ".BMP", image, {block, {}});
    ASSERT_TRUE(status.ok()) << status.Describe();
  }
  ASSERT_TRUE(library.Close().ok());
}

// A batch of five images, one of them replacing an entry, on several threads, then the commit.
Status UpdateInBatch(runtime::Platform& platform) {
  static const std::vector<Bytes> images = {Image(10, 9000), Image(11, 1), Image(12, 20000), Image(13, 4096),
                                            Image(14, 700)};
  static const Bytes block = {2, 0, 9, 9};
  std::vector<daruze::Image> batch;
  const char* names[] = {"NEW0.BMP", "NEW1.BMP", "OLD1.BMP", "NEW3.BMP", "NEW4.BMP"};
  for (size_t i = 0; i < images.size(); ++i) batch.push_back({names[i], "", images[i], {block, block}});
  Library library;
  LibraryEngine::Use(library, On(platform));
  Status status = library.Open(kCatalog, Mode::Update);
  if (status.ok()) status = library.Add(batch, BatchOptions(kThreads)).status;
  if (status.ok()) return library.Close();
  (void)library.Abort();
  return status;
}

// Runs `run` with the `nth` call failing with `error`, on a fresh copy of the library; false when
// the run made fewer calls than that.
template <typename Run, typename Check>
bool RunFailing(uint64_t nth, int error, Run run, Check check) {
  MemoryPlatform memory;
  MakeLibrary(memory);
  FaultPlatform fault(memory);
  LockedPlatform locked(fault);
  fault.FailNthOfAny(nth, error);
  run(locked, memory);
  const bool fired = fault.Fired();
  check(memory, fault, fired);
  EXPECT_EQ(memory.OpenDescriptors(), 0u) << "call " << nth;
  EXPECT_EQ(fault.OutstandingBlocks(), 0) << "call " << nth;
  return fired;
}

TEST(MaintenanceFaultSweep, AParallelBatchUpdateLeavesTheLibraryAsItWasOrUpdated) {
  MemoryPlatform clean;
  MakeLibrary(clean);
  const Pair before = PairOf(clean, kCatalog, kArchive);
  LockedPlatform cleanLocked(clean);  // the batch's threads, one call at a time
  ASSERT_TRUE(UpdateInBatch(cleanLocked).ok());
  const Pair after = PairOf(clean, kCatalog, kArchive);
  ASSERT_NE(before, after);

  for (int error : kErrors) {
    uint64_t runs = 0;
    for (uint64_t nth = 1;; ++nth) {
      Status status;
      bool more = RunFailing(
          nth, error, [&](runtime::Platform& platform, MemoryPlatform&) { status = UpdateInBatch(platform); },
          [&](MemoryPlatform& memory, FaultPlatform&, bool fired) {
            const Pair now = PairOf(memory, kCatalog, kArchive);
            EXPECT_TRUE(now == before || now == after) << "call " << nth << " failing with " << error;
            if (status.ok() || !fired) {
              EXPECT_EQ(now, after) << "call " << nth << ": " << status.Describe();
            }
          });
      if (!more) break;
      ++runs;
    }
    EXPECT_GT(runs, 50u);
  }
}

TEST(MaintenanceFaultSweep, VerificationLeavesTheLibraryAsItWas) {
  MemoryPlatform clean;
  MakeLibrary(clean);
  const Pair before = PairOf(clean, kCatalog, kArchive);
  for (int error : kErrors) {
    uint64_t runs = 0;
    for (uint64_t nth = 1;; ++nth) {
      Status status;
      VerifyReport report;
      bool more = RunFailing(
          nth, error,
          [&](runtime::Platform& platform, MemoryPlatform&) {
            Library library;
            LibraryEngine::Use(library, On(platform));
            status = library.Open(kCatalog, Mode::Read);
            if (status.ok()) status = library.Verify(report, kThreads);
          },
          [&](MemoryPlatform& memory, FaultPlatform&, bool fired) {
            EXPECT_EQ(PairOf(memory, kCatalog, kArchive), before) << "call " << nth;
            // A read that fails is the machine's refusal, not damage of a sound library.
            if (status.ok()) {
              EXPECT_TRUE(report.sound()) << "call " << nth << " failing: " << report.faults[0].what;
            }
            if (!fired) {
              EXPECT_TRUE(status.ok() && report.entries == 3 && report.members == 3);
            }
          });
      if (!more) break;
      ++runs;
    }
    EXPECT_GT(runs, 10u);
  }
}

SalvageOptions Threads() {
  SalvageOptions options;
  options.threads = kThreads;
  return options;
}

// The library with its catalog cut inside the second record, for salvage to recover.
void Damage(MemoryPlatform& memory) {
  Bytes catalog = *memory.ReadFile(kCatalog);
  catalog.resize(catalog.size() / 2);
  ASSERT_TRUE(memory.WriteFile(kCatalog, catalog.data(), catalog.size()));
}

TEST(MaintenanceFaultSweep, SalvageLeavesTheDamagedLibraryAloneAndWritesAWholeNewOneOrNone) {
  MemoryPlatform clean;
  MakeLibrary(clean);
  Damage(clean);
  const Pair damaged = PairOf(clean, kCatalog, kArchive);
  SalvageReport expected;
  LockedPlatform cleanLocked(clean);  // the salvage's threads, one call at a time
  ASSERT_TRUE(LibraryEngine::Salvage(On(cleanLocked), kCatalog, kSalvaged, expected, Threads()).ok());
  ASSERT_EQ(expected.recovered(), 3u);
  const Pair salvaged = PairOf(clean, kSalvaged, kSalvagedArchive);
  ASSERT_TRUE(salvaged.catalog && salvaged.archive);

  for (int error : kErrors) {
    uint64_t runs = 0;
    for (uint64_t nth = 1;; ++nth) {
      Status status;
      SalvageReport report;
      bool more = RunFailing(
          nth, error,
          [&](runtime::Platform& platform, MemoryPlatform& memory) {
            Damage(memory);
            status = LibraryEngine::Salvage(On(platform), kCatalog, kSalvaged, report, Threads());
          },
          [&](MemoryPlatform& memory, FaultPlatform&, bool fired) {
            EXPECT_EQ(PairOf(memory, kCatalog, kArchive), damaged) << "call " << nth;
            const Pair now = PairOf(memory, kSalvaged, kSalvagedArchive);
            if (status.ok()) {
              EXPECT_TRUE(now.catalog && now.archive) << "call " << nth;
              // What was written is whole: what a failure cost is told as lost.
              EXPECT_EQ(report.recovered() + report.lost, report.entries.size());
              if (report.complete()) {
                EXPECT_EQ(now, salvaged) << "call " << nth << " failing with " << error;
              }
            } else {
              EXPECT_FALSE(now.catalog || now.archive) << "call " << nth << ": " << status.Describe();
            }
            if (!fired) {
              EXPECT_EQ(now, salvaged);
            }
          });
      if (!more) break;
      ++runs;
    }
    EXPECT_GT(runs, 20u);
  }
}

}  // namespace
}  // namespace daruze

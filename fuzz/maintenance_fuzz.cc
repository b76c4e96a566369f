// Reads any bytes as a library (the first two bytes give the catalog's length, the catalog's bytes
// follow, the rest is the archive) and runs the maintenance work of the C++ interface on it, on
// two threads: a verification, a salvage into a new library, and a batch update of two entries.
// Whatever the bytes: no crash, no read or write out of bounds, no leaked descriptor or memory
// block; a salvage that succeeded wrote a library that opens and verifies sound with one live entry
// for each one it recovered; an update whose commit succeeded reads its two entries back byte for
// byte, unless a nameless header hides them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/library_engine.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/testing/locked_platform.h"
#include "scratch_files.h"

namespace {

constexpr unsigned kThreads = 2;
constexpr char kAddedNames[2][13] = {"ZZADDED.BIN", "ZZOTHER.BIN"};

daruze::Options On(daruze::runtime::Platform& platform) {
  daruze::Options options;
  options.platform = &platform;
  options.threads = kThreads;
  options.faultHandler = [](std::string_view, std::string_view) {};
  return options;
}

std::vector<uint8_t> Added(unsigned which) {
  std::vector<uint8_t> bytes(300 + 200 * which);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>("abcab"[i % 5] + which * (i / 97));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t catalogLength = std::min<size_t>(size - 2, data[0] | (size_t{data[1]} << 8));
  const std::string catalog = daruze::fuzz::ScratchPath("LIB.CLB");
  const std::string salvaged = daruze::fuzz::ScratchPath("NEW.CLB");
  daruze::fuzz::ClearScratch();
  daruze::fuzz::WriteWholeFile(catalog, data + 2, catalogLength);
  daruze::fuzz::WriteWholeFile(daruze::fuzz::ScratchPath("LIB.CLH"), data + 2 + catalogLength,
                               size - 2 - catalogLength);
  const int descriptors = daruze::fuzz::OpenDescriptorCount();
  daruze::runtime::FaultPlatform counting(daruze::fuzz::Machine());  // no faults: it counts memory blocks
  daruze::runtime::LockedPlatform platform(counting);                // the batches' threads, one call at a time
  {
    daruze::Library library;
    daruze::LibraryEngine::Use(library, On(platform));
    if (library.Open(catalog, daruze::Mode::Read).ok()) {
      daruze::VerifyReport report;
      (void)library.Verify(report, kThreads);
      (void)library.Abort();
    }

    daruze::SalvageReport salvage;
    daruze::SalvageOptions salvageOptions;
    salvageOptions.threads = kThreads;
    if (daruze::LibraryEngine::Salvage(On(platform), catalog, salvaged, salvage, salvageOptions).ok()) {
      daruze::LibraryEngine::Use(library, On(platform));
      FUZZ_CHECK(library.Open(salvaged, daruze::Mode::Read).ok());
      daruze::VerifyReport report;
      FUZZ_CHECK(library.Verify(report, kThreads).ok());
      FUZZ_CHECK(report.sound());
      FUZZ_CHECK(report.entries == salvage.recovered());
      (void)library.Abort();
    }

    daruze::LibraryEngine::Use(library, On(platform));
    if (library.Open(catalog, daruze::Mode::Update).ok()) {
      const std::vector<uint8_t> images[2] = {Added(0), Added(1)};
      std::vector<daruze::Image> batch;
      for (unsigned i = 0; i < 2; ++i) batch.push_back({kAddedNames[i], "", images[i], {}});
      const bool added = library.Add(batch, daruze::BatchOptions(kThreads)).ok();
      if (added && library.Close().ok()) {
        FUZZ_CHECK(library.Open(catalog, daruze::Mode::Read).ok());
        // A nameless header hides every member behind it from a search, the added ones too: the
        // archive has always been read so. Behind none, both read back.
        daruze::ArchiveScan scan;
        FUZZ_CHECK(library.Scan(scan).ok());
        const bool hidden = std::any_of(scan.members.begin(), scan.members.end(),
                                        [](const daruze::Member& member) { return member.name.empty(); });
        for (unsigned i = 0; i < 2 && !hidden; ++i) {
          auto read = library.Read(kAddedNames[i]);
          FUZZ_CHECK(read.ok());
          FUZZ_CHECK(read.value().size() == images[i].size() &&
                     std::memcmp(read.value().data(), images[i].data(), images[i].size()) == 0);
        }
      }
      (void)library.Abort();
    }
  }
  FUZZ_CHECK(daruze::fuzz::OpenDescriptorCount() == descriptors);
  FUZZ_CHECK(counting.OutstandingBlocks() == 0);
  return 0;
}

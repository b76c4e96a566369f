// Salvage, measured. First, randomly damaged copies of a 20-entry library (one to three damages
// each: a flipped byte in either file, the archive cut short, a zeroed 4 KB block, the catalog cut
// short, the end byte taken off, garbage appended), each salvaged: the share of the entries whose
// member bytes the damage left whole that come back, and how many come back with a wrong byte or
// in a new library that `check` does not find sound (both must be 0). Then the time to salvage a
// library of 10,000 entries, against the time of `check` (Library::Verify) on the same library.
//
//   salvage_bench [--copies 200] [--entries 10000] [--seed 1]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "daruze/daruze.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void Fail(const std::string& what, const daruze::Status& status) {
  std::fprintf(stderr, "salvage_bench: %s: %s\n", what.c_str(), status.Describe().c_str());
  std::exit(1);
}

unsigned Below(std::mt19937& random, uint64_t bound) { return static_cast<unsigned>(random() % bound); }

// A picture-like image: runs and repeats over a little noise, its size and texture by seed.
Bytes Picture(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  const unsigned period = 3 + Below(random, 40);
  const unsigned noise = 2 + Below(random, 6);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = i >= period && random() % noise != 0 ? bytes[i - period] : static_cast<uint8_t>(random());
  }
  return bytes;
}

std::string EntryName(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG%05zu.BMP", i);
  return name;
}

// A library of `count` pictures at `catalog`, with a kind-2 block 1 and a block 2 for every entry.
void MakeLibrary(const std::string& catalog, size_t count, size_t largest, std::vector<Bytes>& images) {
  images.clear();
  std::vector<Bytes> block1s, block2s;
  std::vector<daruze::Image> batch;
  for (size_t i = 0; i < count; ++i) {
    images.push_back(Picture(static_cast<unsigned>(i), 200 + (i * 7919) % largest));
    std::string caption = std::string("\x02\x00", 2) + "caption of " + EntryName(i);
    block1s.emplace_back(caption.begin(), caption.end());
    block2s.emplace_back(i % 3, static_cast<uint8_t>(i));
  }
  for (size_t i = 0; i < count; ++i) batch.push_back({EntryName(i), "", images[i], {block1s[i], block2s[i]}});
  daruze::Library lib;
  if (daruze::Status s = lib.Create(catalog); !s.ok()) Fail(catalog, s);
  if (daruze::Status s = lib.Add(batch).status; !s.ok()) Fail(catalog, s);
  if (daruze::Status s = lib.Close(); !s.ok()) Fail(catalog, s);
}

struct Span {
  uint64_t from = 0, to = 0;  // [from, to)
};

// Damages the two files in one of the ways the issue names; marks the members whose bytes it
// touches.
void Damage(std::mt19937& random, Bytes& catalog, Bytes& archive, const std::vector<Span>& members,
            std::vector<bool>& touched) {
  auto touch = [&](uint64_t from, uint64_t to) {
    for (size_t i = 0; i < members.size(); ++i) {
      if (from < members[i].to && members[i].from < to) touched[i] = true;
    }
  };
  auto anywhere = [&](const Bytes& bytes) { return bytes.empty() ? 0 : random() % bytes.size(); };
  switch (random() % 8) {
    case 0:
    case 1: {  // a flipped byte in the archive, the commonest damage
      if (archive.empty()) return;
      const uint64_t at = anywhere(archive);
      archive[at] ^= static_cast<uint8_t>(1 + random() % 255);
      touch(at, at + 1);
      break;
    }
    case 2:  // a flipped byte in the catalog
      if (!catalog.empty()) catalog[anywhere(catalog)] ^= static_cast<uint8_t>(1 + random() % 255);
      break;
    case 3: {  // the archive cut short
      const uint64_t at = anywhere(archive);
      archive.resize(at);
      touch(at, UINT64_MAX);
      break;
    }
    case 4: {  // a zeroed 4 KB block
      const uint64_t at = anywhere(archive);
      const uint64_t end = std::min<uint64_t>(at + 4096, archive.size());
      std::fill(archive.begin() + static_cast<ptrdiff_t>(at), archive.begin() + static_cast<ptrdiff_t>(end), 0);
      touch(at, end);
      break;
    }
    case 5:  // the catalog cut short
      catalog.resize(anywhere(catalog));
      break;
    case 6:  // the end byte taken off
      if (!archive.empty() && archive.back() == 0) archive.pop_back();
      break;
    case 7:  // garbage appended
      for (unsigned n = 1 + Below(random, 4000); n > 0; --n) archive.push_back(static_cast<uint8_t>(random()));
      break;
  }
}

void DamagedCopies(const fs::path& root, size_t copies, unsigned seed) {
  const std::string catalog = (root / "sound.clb").string();
  std::vector<Bytes> images;
  MakeLibrary(catalog, 20, 12000, images);
  daruze::Library lib;
  daruze::ArchiveScan scan;
  if (daruze::Status s = lib.Open(catalog, daruze::Mode::Read); !s.ok()) Fail(catalog, s);
  if (daruze::Status s = lib.Scan(scan); !s.ok()) Fail(catalog, s);
  (void)lib.Abort();
  std::vector<Span> members;
  for (const daruze::Member& member : scan.members) members.push_back({member.offset, member.DataOffset() + member.packedSize});
  const Bytes soundCatalog = ReadFile(catalog), soundArchive = ReadFile(root / "sound.CLH");

  std::mt19937 random(seed);
  size_t intact = 0, intactRecovered = 0, beyond = 0, wrong = 0, unsound = 0, damages = 0;
  const auto start = Clock::now();
  for (size_t copy = 0; copy < copies; ++copy) {
    Bytes damagedCatalog = soundCatalog, damagedArchive = soundArchive;
    std::vector<bool> touched(members.size(), false);
    for (unsigned n = 1 + Below(random, 3); n > 0; --n, ++damages) Damage(random, damagedCatalog, damagedArchive, members, touched);
    WriteFile(root / "damaged.clb", damagedCatalog);
    WriteFile(root / "damaged.CLH", damagedArchive);
    const std::string salvaged = (root / "salvaged.clb").string();
    fs::remove(salvaged);
    fs::remove(root / "salvaged.CLH");
    daruze::SalvageReport report;
    if (daruze::Status s = daruze::Library::Salvage((root / "damaged.clb").string(), salvaged, report); !s.ok()) {
      Fail("copy " + std::to_string(copy), s);
    }
    daruze::VerifyReport verified;
    if (daruze::Status s = daruze::Library::Verify(salvaged, verified); !s.ok()) Fail("check", s);
    unsound += !verified.sound();
    daruze::Library got;
    if (daruze::Status s = got.Open(salvaged, daruze::Mode::Read); !s.ok()) Fail(salvaged, s);
    for (size_t i = 0; i < members.size(); ++i) {
      daruze::Result<std::vector<std::byte>> read = got.Read(EntryName(i));
      const bool recovered = read.ok();
      if (recovered && !std::ranges::equal(daruze::ByteView(*read).u8(), images[i])) ++wrong;
      intact += !touched[i];
      intactRecovered += !touched[i] && recovered;
      beyond += touched[i] && recovered;
    }
  }
  std::printf("damaged copies of a 20-entry library: %zu (%zu damages), %.1f ms each\n", copies, damages,
              1000 * Seconds(start) / static_cast<double>(copies));
  std::printf("  entries whose member bytes are intact: %zu, recovered: %zu (%.2f%%)\n", intact, intactRecovered,
              intact > 0 ? 100.0 * static_cast<double>(intactRecovered) / static_cast<double>(intact) : 100.0);
  std::printf("  recovered although their member was damaged: %zu\n", beyond);
  std::printf("  recovered with a wrong byte: %zu; new libraries not sound: %zu\n", wrong, unsound);
}

// The best of three runs of `work`.
template <typename Work>
double Best(Work work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, Seconds(start));
  }
  return best;
}

void LargeLibrary(const fs::path& root, size_t entries) {
  const std::string catalog = (root / "large.clb").string();
  std::vector<Bytes> images;
  MakeLibrary(catalog, entries, 2048, images);
  images.clear();
  uint64_t archiveSize = fs::file_size(root / "large.CLH");
  const double check = Best([&] {
    daruze::VerifyReport report;
    if (daruze::Status s = daruze::Library::Verify(catalog, report); !s.ok() || !report.sound()) Fail("check", s);
  });
  daruze::SalvageOptions replace;
  replace.replace = true;
  const std::string salvaged = (root / "large-salvaged.clb").string();
  const double salvage = Best([&] {
    daruze::SalvageReport report;
    if (daruze::Status s = daruze::Library::Salvage(catalog, salvaged, report, replace); !s.ok() || !report.complete()) {
      Fail("salvage", s);
    }
  });
  std::printf("a library of %zu entries (archive %.1f MB), on %u threads:\n", entries,
              static_cast<double>(archiveSize) / 1e6, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("  check %.3f s, salvage %.3f s: salvage takes %.2f times as long\n", check, salvage, salvage / check);
}

}  // namespace

int main(int argc, char** argv) {
  size_t copies = 200, entries = 10000;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--copies") == 0) copies = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  std::string pattern = (fs::temp_directory_path() / "salvage-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  DamagedCopies(root, copies, seed);
  LargeLibrary(root, entries);
  fs::remove_all(root);
  return 0;
}

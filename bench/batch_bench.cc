// Batches on every core: adding 1,000 images of 100 KB to a new library and extracting them all,
// on one thread and on all of them, through the C++ interface. Prints the times, the speed-up, and
// whether the files made on one thread and on all of them are the same bytes.
//
//   batch_bench [--images N] [--size BYTES] [--threads N]
#include <daruze/daruze.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The steady clock does not jump when the system time is set, so a difference can't come out
// negative.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A file that cannot be opened reads as no bytes, so a missing extracted file differs from an
// image that has content.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 24-bit picture's worth of bytes: gradients with noise and flat areas, different for each seed.
Bytes Picture(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  // The bytes count as rows of 300, or 100 pixels of 3 bytes. Blocks 60 bytes wide and 40 rows
  // high are flat where their block numbers add up to a multiple of 3; the others hold the
  // gradient plus noise of 0 to 5. With seed 0, byte 0 is 0x80, and byte 60 has base 60 * 1 / 4 =
  // 15, so it falls in 15 to 20.
  for (size_t i = 0; i < size; ++i) {
    size_t x = i % 300;
    size_t y = i / 300;
    uint8_t base = static_cast<uint8_t>((x * (seed % 7 + 1) + y * 3) / 4);
    bytes[i] = (x / 60 + y / 40) % 3 == 0 ? 0x80 : static_cast<uint8_t>(base + random() % 6);
  }
  return bytes;
}

// std::exit does not unwind main, so the working folder stays on disk after a failure.
[[noreturn]] void Fail(const std::string& what, const daruze::Status& status) {
  std::fprintf(stderr, "batch_bench: %s: %s\n", what.c_str(), status.Describe().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000;
  size_t size = 100 * 1024;
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 covers that.
  unsigned all = std::max(1u, std::thread::hardware_concurrency());
  // Options are read in pairs, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--images") == 0) count = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--size") == 0) size = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--threads") == 0) all = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps runs at the same time out of each other's folders.
  fs::path root = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("batch_bench." + std::to_string(getpid()));
  fs::create_directories(root / "images");
  std::vector<daruze::Image> images;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    // The remainder keeps the number to seven digits and the name to the 8.3 form: image 42 is
    // P0000042.BMP.
    std::snprintf(name, sizeof name, "P%07zu.BMP", i % 10000000);
    fs::path path = root / "images" / name;
    Bytes bytes = Picture(static_cast<unsigned>(i), size);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // library is given its path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    images.push_back(daruze::Image{name, path.string(), {}, {}});
  }
  std::vector<std::string> names;
  for (const daruze::Image& image : images) names.push_back(image.name);

  std::printf("%zu images of %zu bytes, %u threads against 1\n", count, size, all);
  double add[2] = {0, 0};
  double extract[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    const unsigned threads = run == 0 ? 1 : all;
    const std::string catalog = (root / (run == 0 ? "ONE.CLB" : "ALL.CLB")).string();
    Clock::time_point start = Clock::now();
    daruze::Library lib;
    if (daruze::Status s = lib.Create(catalog); !s.ok()) Fail("create", s);
    if (daruze::Status s = lib.Add(images, daruze::BatchOptions(threads)).status; !s.ok()) Fail("add", s);
    // Closing comes before the clock is read, so the commit counts in the add time.
    if (daruze::Status s = lib.Close(); !s.ok()) Fail("commit", s);
    add[run] = Seconds(start);

    const fs::path out = root / (run == 0 ? "out1" : "outN");
    // Made before the clock restarts, so the folder's creation is not timed.
    fs::create_directories(out);
    start = Clock::now();
    daruze::Library read;
    if (daruze::Status s = read.Open(catalog, daruze::Mode::Read); !s.ok()) Fail("open", s);
    if (daruze::Status s = read.ExtractTo(names, out.string(), daruze::BatchOptions(threads)).status; !s.ok()) Fail("extract", s);
    extract[run] = Seconds(start);
  }
  const bool same = ReadFile(root / "ONE.CLB") == ReadFile(root / "ALL.CLB") &&
                    ReadFile(root / "ONE.CLH") == ReadFile(root / "ALL.CLH");
  bool extracted = true;
  for (const std::string& name : names) {
    extracted = extracted && ReadFile(root / "out1" / name) == ReadFile(root / "images" / name) &&
                ReadFile(root / "outN" / name) == ReadFile(root / "images" / name);
  }
  // Decimal megabytes: the defaults give 1000 * 102400 bytes, or 102.4 MB.
  const double megabytes = static_cast<double>(count * size) / 1e6;
  std::printf("%-8s %10s %10s %10s\n", "", "1 thread", "all", "speed-up");
  std::printf("%-8s %9.2fs %9.2fs %9.1fx   (%.1f MB/s on all)\n", "add", add[0], add[1], add[0] / add[1],
              megabytes / add[1]);
  std::printf("%-8s %9.2fs %9.2fs %9.1fx   (%.1f MB/s on all)\n", "extract", extract[0], extract[1],
              extract[0] / extract[1], megabytes / extract[1]);
  std::printf("catalogs and archives the same bytes: %s; every image extracted whole: %s\n", same ? "yes" : "NO",
              extracted ? "yes" : "NO");
  fs::remove_all(root);
  // Only the byte comparisons decide the exit status; a poor speed-up does not fail the run.
  return same && extracted ? 0 : 1;
}

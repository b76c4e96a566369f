// What each call of the C interface costs as a library grows: libraries of 100, 1,000, 10,000 and
// 60,000 entries of small images (about 1 KB each), built and used through the exported functions.
// Prints, per size, the time per add, look-up by name, read by ordinal, replace, remove and
// extract (replace and remove in update mode, and in direct mode), the time to open, of the first
// change after the open (it walks the archive's headers once for the index), and to commit, and
// the calls into the platform (each one system call or more) per add in the largest library.
//
//   scale_bench [--sizes 100,1000,10000,60000] [--sample N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "runtime/testing/fault_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string EntryName(size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "%07zu.BMP", i);
  return name;
}

// A small picture-like image: a header, a gradient and some noise, different for each entry.
std::vector<uint8_t> Image(size_t i) {
  std::vector<uint8_t> bytes(1024);
  std::mt19937 random(static_cast<unsigned>(i));
  for (size_t j = 0; j < bytes.size(); ++j) {
    bytes[j] = static_cast<uint8_t>(j < 54 ? j : (j / 7 + i) % 251 + (random() % 8 == 0 ? random() % 5 : 0));
  }
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  close(fd);
}

[[noreturn]] void Fail(const char* what, StatusWord word) {
  std::fprintf(stderr, "scale_bench: %s failed (status 0x%04X)\n", what, word);
  std::exit(1);
}

struct Figures {
  size_t size = 0;
  double add = 0, lookUp = 0, ordinal = 0, replace = 0, remove = 0, extract = 0;
  double directReplace = 0, directRemove = 0, open = 0, commit = 0, index = 0;
  double callsPerAdd = 0;
};

class Bench {
 public:
  Bench(std::string root, size_t sample) : root_(std::move(root)), sample_(sample), counter_(machine_) {
    daruze::ResetModule(&counter_);
  }

  Figures Run(size_t size) {
    Figures f;
    f.size = size;
    std::string dir = root_ + "/" + std::to_string(size);
    mkdir(dir.c_str(), 0755);
    for (size_t i = images_; i < size; ++i) WriteFile(images_dir_ + "/" + EntryName(i), Image(i));
    images_ = std::max(images_, size);
    std::string catalog = dir + "/LIB.CLB";
    std::string out = dir + "/out";
    mkdir(out.c_str(), 0755);

    // Every entry added in one update-mode session, then committed.
    StatusWord word = 0;
    int handle = DARUZE_CREATE(catalog.c_str(), &word);
    if (handle == 0) Fail("create", word);
    uint64_t calls = 0;
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < size; ++i) {
      // The calls of the last adds, when the library is largest.
      if (i + sample_ == size) calls = counter_.TotalCount();
      Add(handle, EntryName(i));
    }
    f.add = Seconds(start) / static_cast<double>(size);
    f.callsPerAdd = static_cast<double>(counter_.TotalCount() - calls) / static_cast<double>(std::min(size, sample_));
    start = Clock::now();
    if (!DARUZE_CLOSE(handle, &word)) Fail("commit", word);
    f.commit = Seconds(start);

    std::mt19937 random(static_cast<unsigned>(size));
    auto some = [&] { return static_cast<size_t>(random() % size); };

    start = Clock::now();
    handle = Open(catalog, 2);
    f.open = Seconds(start);
    f.lookUp = PerCall([&] {
      uint16_t index = 0;
      if (!DARUZE_ENTRYEXISTS(handle, EntryName(some()).c_str(), &index, &word)) Fail("look-up", word);
    });
    f.ordinal = PerCall([&] {
      EntryInfo info;
      if (!DARUZE_ENTRYGETBYID(handle, static_cast<uint16_t>(some()), &info, &word)) Fail("read by ordinal", word);
    });
    start = Clock::now();
    Add(handle, EntryName(some()));
    f.index = Seconds(start);
    f.replace = PerCall([&] { Add(handle, EntryName(some())); });
    std::vector<size_t> removed;
    f.remove = PerCall([&] {
      // Each entry once: a second removal would find nothing.
      size_t i = some();
      while (std::find(removed.begin(), removed.end(), i) != removed.end()) i = (i + 1) % size;
      removed.push_back(i);
      if (!DARUZE_ENTRYREMOVE(handle, EntryName(i).c_str(), &word)) Fail("remove", word);
    }, std::min(sample_, size / 2));
    if (!DARUZE_CLOSE(handle, &word)) Fail("commit", word);

    // Each extracted file is removed again, so that every size writes into a directory as small.
    f.extract = PerCall([&] {
      std::string name = EntryName(some());
      if (DARUZE_ENTRYEXTRACT(catalog.c_str(), out.c_str(), name.c_str(), &word)) unlink((out + "/" + name).c_str());
    });

    // In direct mode each change is made in the caller's files at once: a removal moves the bytes
    // behind the member.
    handle = Open(catalog, 1);
    f.directReplace = PerCall([&] { Add(handle, EntryName(some())); }, std::min<size_t>(sample_, 50));
    f.directRemove = PerCall([&] {
      // Some were removed already: those find nothing, the others move the tail.
      DARUZE_ENTRYREMOVE(handle, EntryName(some()).c_str(), &word);
    }, std::min<size_t>(sample_, 50));
    if (!DARUZE_CLOSEABORT(handle, &word)) Fail("close", word);
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return f;
  }

  void Prepare() {
    images_dir_ = root_ + "/images";
    mkdir(images_dir_.c_str(), 0755);
  }

 private:
  void Add(int handle, const std::string& name) {
    StatusWord word = 0;
    EntryData data{0, nullptr, 0, nullptr, 0};
    if (!DARUZE_ENTRYUPDATE(handle, &data, images_dir_.c_str(), name.c_str(), &word)) Fail("add", word);
  }

  int Open(const std::string& catalog, int16_t mode) {
    StatusWord word = 0;
    uint16_t count = 0;
    int handle = DARUZE_OPEN(catalog.c_str(), mode, &count, &word);
    if (handle == 0) Fail("open", word);
    return handle;
  }

  // The time of one call among `times` calls, once the first has been made: the first call on an
  // archive builds its index (a walk of its headers, timed in `index`).
  // The calls are made in rounds and the fastest round gives the figure: on a shared machine the
  // others are slowed by what else runs, not by the library.
  double PerCall(const std::function<void()>& call, size_t times = 0) {
    if (times == 0) times = sample_;
    call();
    const size_t rounds = std::max<size_t>(1, std::min<size_t>(5, times / 10));
    double best = 0;
    for (size_t round = 0, done = 0; round < rounds; ++round) {
      const size_t these = (times - done) / (rounds - round);
      Clock::time_point start = Clock::now();
      for (size_t i = 0; i < these; ++i) call();
      const double each = Seconds(start) / static_cast<double>(these);
      if (round == 0 || each < best) best = each;
      done += these;
    }
    return best;
  }

  std::string root_;
  std::string images_dir_;
  size_t images_ = 0;
  size_t sample_;
  daruze::runtime::Platform& machine_ = daruze::runtime::SystemPlatform();
  // Passes every call on and counts it.
  daruze::runtime::FaultPlatform counter_;
};

std::vector<size_t> ParseSizes(const char* text) {
  std::vector<size_t> sizes;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    sizes.push_back(std::strtoull(at, &end, 10));
    at = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {100, 1000, 10000, 60000};
  size_t sample = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = ParseSizes(argv[i + 1]);
    if (std::strcmp(argv[i], "--sample") == 0) sample = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/scale_bench." + std::to_string(getpid());
  mkdir(root.c_str(), 0755);
  Bench bench(root, sample);
  bench.Prepare();
  std::printf("%8s %9s %9s %9s %9s %9s %9s %10s %10s %9s %9s %9s %10s\n", "entries", "add", "look-up", "ordinal",
              "replace", "remove", "extract", "d.replace", "d.remove", "open", "1st chg", "commit", "calls/add");
  for (size_t size : sizes) {
    Figures f = bench.Run(size);
    auto us = [](double s) { return s * 1e6; };
    std::printf("%8zu %7.1fus %7.1fus %7.1fus %7.1fus %7.1fus %7.1fus %8.1fus %8.1fus %7.1fms %7.1fms %7.1fms %10.1f\n",
                f.size, us(f.add), us(f.lookUp), us(f.ordinal), us(f.replace), us(f.remove), us(f.extract),
                us(f.directReplace), us(f.directRemove), f.open * 1e3, f.index * 1e3, f.commit * 1e3, f.callsPerAdd);
    std::fflush(stdout);
  }
  std::string command = "rm -rf '" + root + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

// Throughput and memory of the "-lh1-" coder on a deterministic corpus of about 8 MB: a 24-bit
// picture (gradients, flat areas and noise, in BMP form) and text-like data. Prints, each the best
// of a few runs:
//   - compress and expand speed in this process, the compression ratio and the peak memory of each;
//   - whole processes, as a host sees them: a process of this program that makes a library of the
//     corpus files through the C interface (DARUZE_CREATE, DARUZE_ENTRYUPDATE, DARUZE_CLOSE, so
//     the commit included) against `gzip -6` over their concatenation, and one that extracts them
//     again into an emptied folder (DARUZE_ENTRYEXTRACT) against lhasa doing the same with the
//     same archive, where lhasa is installed; and the host's extraction over the files it made.
//     Each is timed in turns with its yardstick.
//
//   coder_bench                       all of the above
//   coder_bench --keep                all of the above, keeping the corpus and its coded files (for
//                                     profiling the phases below) in the folder it names at the end
//   coder_bench compress|expand DIR   one phase over DIR's corpus files, printing its peak memory
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compression/stream_coder.h"
#include "dar_uze.h"
#include "runtime/stream.h"
#include "synthetic.h"

namespace {

using namespace daruze;
using Bytes = std::vector<uint8_t>;

constexpr int kRuns = 3;
constexpr int kProcessRuns = 5;

using bench::Put16;
using bench::Put32;
using bench::Xorshift;

// A picture in the manner of scanned and drawn images: shaded areas with sensor noise, flat
// panels, and hard-edged shapes.
Bytes Picture(unsigned width, unsigned height) {
  unsigned row = (width * 3 + 3) / 4 * 4;
  uint32_t pixels = row * height;
  Bytes bmp = {'B', 'M'};
  Put32(bmp, 54 + pixels);
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, width);
  Put32(bmp, height);
  Put16(bmp, 1);
  Put16(bmp, 24);
  Put32(bmp, 0);
  Put32(bmp, pixels);
  Put32(bmp, 2835);
  Put32(bmp, 2835);
  Put32(bmp, 0);
  Put32(bmp, 0);
  Xorshift random(11);
  for (unsigned y = 0; y < height; ++y) {
    size_t start = bmp.size();
    for (unsigned x = 0; x < width; ++x) {
      unsigned panel = (x / 160 + y / 128) % 4;
      double shade = 96 + 64 * std::sin(x / 90.0) * std::cos(y / 70.0);
      for (unsigned c = 0; c < 3; ++c) {
        unsigned v;
        if (panel == 0) {
          v = 240 - 20 * c;  // a flat panel
        } else if (panel == 1 && ((x / 8 + y / 8) % 5 == 0)) {
          v = 30 * c;  // line art
        } else {
          unsigned noise = panel == 3 ? static_cast<unsigned>(random.Next() % 9) : static_cast<unsigned>(random.Next() % 3);
          v = static_cast<unsigned>(shade) + x / 16 + c * 20 + y / 32 + noise;
        }
        bmp.push_back(static_cast<uint8_t>(v));
      }
    }
    bmp.resize(start + row, 0);
  }
  return bmp;
}

// Prose-like text: a vocabulary drawn with a skewed distribution, in sentences and lines.
Bytes Text(size_t size) {
  static const char* const kWords[] = {
      "the", "of", "and", "a", "to", "in", "is", "that", "it", "for", "as", "with", "was", "on",
      "be", "by", "this", "are", "from", "or", "image", "library", "entry", "catalog", "archive",
      "member", "header", "window", "match", "symbol", "weight", "tree", "node", "record", "file",
      "offset", "length", "name", "block", "status", "word", "ring", "position", "literal", "code",
      "compression", "expansion", "picture", "colour", "palette", "scanner", "drawing", "page"};
  const size_t count = sizeof(kWords) / sizeof(kWords[0]);
  Xorshift random(23);
  std::string text;
  size_t line = 0;
  bool capital = true;
  while (text.size() < size) {
    uint64_t r = random.Next();
    // Squaring a uniform draw favours the first words.
    double u = static_cast<double>(r % 1000000) / 1000000.0;
    std::string word = kWords[static_cast<size_t>(u * u * count)];
    if (capital) word[0] = static_cast<char>(word[0] - 32);
    capital = (r >> 40) % 9 == 0;
    word += capital ? ". " : ((r >> 50) % 7 == 0 ? ", " : " ");
    if (line + word.size() > 72) {
      text += '\n';
      line = 0;
    }
    text += word;
    line += word.size();
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

double Seconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// The peak resident memory of this process, in KB (VmHWM belongs to the address space made at
// exec, so nothing of a parent counts).
long OwnPeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Peak resident memory, in KB, of a fresh process of this program that runs one phase once.
long PeakKilobytes(const char* self, const char* phase, const std::string& dir) {
  std::string command = std::string("'") + self + "' " + phase + " '" + dir + "'";
  std::fflush(stdout);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long peak = -1;
  if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
  return pclose(child) == 0 ? peak : -1;
}

bool Run(const std::string& command) {
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

bool Installed(const char* tool) { return Run(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

// The corpus files, by the names an archive member keeps (peers list them in lower case).
const char* const kNames[] = {"picture.bmp", "text.txt"};
constexpr size_t kFiles = 2;

void Code(runtime::Platform& machine, compression::StreamCoder& coder, const std::string& from,
          const std::string& to, bool compress, uint32_t count) {
  runtime::Stream in(machine);
  runtime::Stream out(machine);
  if (!in.Open(from.c_str(), runtime::Stream::Style::Read) ||
      !out.Open(to.c_str(), runtime::Stream::Style::Create)) {
    std::fprintf(stderr, "cannot open %s or %s\n", from.c_str(), to.c_str());
    std::exit(1);
  }
  compression::CoderChannel channel;
  channel.inputStream = &in;
  channel.outputStream = &out;
  channel.originalCount = count;
  if (compress) {
    coder.CompressStream(channel);
  } else {
    coder.ExpandStream(channel);
  }
  out.Close();
}

// Compresses (or expands) every corpus file in `dir`, once or best of kRuns; the seconds taken.
double CodeCorpus(const std::string& dir, bool compress, bool once) {
  runtime::Platform& machine = runtime::SystemPlatform();
  compression::StreamCoder coder(machine);
  uint32_t sizes[kFiles];
  for (size_t i = 0; i < kFiles; ++i) {
    struct stat info{};
    stat((dir + "/" + kNames[i]).c_str(), &info);
    sizes[i] = static_cast<uint32_t>(info.st_size);
  }
  auto work = [&] {
    for (size_t i = 0; i < kFiles; ++i) {
      std::string path = dir + "/" + kNames[i];
      if (compress) {
        Code(machine, coder, path, path + ".lh1", true, 1);
      } else {
        Code(machine, coder, path + ".lh1", path + ".out", false, sizes[i]);
      }
    }
  };
  if (once) {
    work();
    return 0;
  }
  return Seconds(work);
}


// The library a host process makes of the corpus files in `dir`, beside them.
std::string CatalogPath(const std::string& dir) { return dir + "/library/BENCH.CLB"; }

// A host's whole work: a new library of the corpus files, committed when it is closed.
bool HostAdd(const std::string& dir) {
  StatusWord status = 0;
  int handle = DARUZE_CREATE(CatalogPath(dir).c_str(), &status);
  if (handle == 0) return false;
  for (const char* name : kNames) {
    EntryData data{};
    if (!DARUZE_ENTRYUPDATE(handle, &data, dir.c_str(), name, &status)) {
      DARUZE_CLOSEABORT(handle, &status);
      return false;
    }
  }
  return DARUZE_CLOSE(handle, &status) != 0;
}

// The corpus files recreated from the library into `into`.
bool HostExtract(const std::string& dir, const std::string& into) {
  StatusWord status = 0;
  for (const char* name : kNames) {
    if (!DARUZE_ENTRYEXTRACT(CatalogPath(dir).c_str(), into.c_str(), name, &status)) return false;
  }
  return true;
}

// A whole process to time: `command` prints its peak memory in KB, or nothing; `prepare` (a shell
// command, not timed) runs before each run where one is given.
struct Job {
  std::string command;
  std::string prepare;
  double seconds = 1e30;  // the best run's wall-clock time, negative once a run failed
  long peak = -1;         // what the last run printed
};

// Runs the jobs in turns, kProcessRuns times each, so that a burst of load on a shared machine
// falls on all of them alike.
void TimeInTurns(std::vector<Job>& jobs) {
  for (int i = 0; i < kProcessRuns; ++i) {
    for (Job& job : jobs) {
      if (job.seconds < 0) continue;
      if (!job.prepare.empty() && !Run(job.prepare)) {
        job.seconds = -1;
        continue;
      }
      std::fflush(stdout);
      auto start = std::chrono::steady_clock::now();
      FILE* child = popen(job.command.c_str(), "r");
      if (child == nullptr) {
        job.seconds = -1;
        continue;
      }
      if (std::fscanf(child, "%ld", &job.peak) != 1) job.peak = -1;
      bool ok = pclose(child) == 0;
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      job.seconds = !ok ? -1 : std::min(job.seconds, took.count());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "host-add") == 0) {
    if (!HostAdd(argv[2])) return 1;
    std::printf("%ld\n", OwnPeakKilobytes());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "host-extract") == 0) {
    if (!HostExtract(argv[2], argv[3])) return 1;
    std::printf("%ld\n", OwnPeakKilobytes());
    return 0;
  }
  if (argc == 3) {
    // A phase run on its own, for its peak memory.
    CodeCorpus(argv[2], std::strcmp(argv[1], "compress") == 0, true);
    std::printf("%ld\n", OwnPeakKilobytes());
    return 0;
  }
  const bool keep = argc == 2 && std::strcmp(argv[1], "--keep") == 0;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/coder_benchXXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  size_t total = 0;
  std::vector<std::string> paths;
  {
    const Bytes data[kFiles] = {Picture(1280, 1100), Text(3800000)};
    for (size_t i = 0; i < kFiles; ++i) {
      paths.push_back(dir + "/" + kNames[i]);
      WriteFile(paths.back(), data[i]);
      total += data[i].size();
    }
  }
  const double megabytes = static_cast<double>(total) / 1e6;
  std::printf("corpus: %.2f MB (a 24-bit picture and text), best of %d runs\n", megabytes, kRuns);

  double compressSeconds = CodeCorpus(dir, true, false);
  double expandSeconds = CodeCorpus(dir, false, false);
  size_t packed = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    Bytes original = ReadFile(paths[i]);
    size_t size = ReadFile(paths[i] + ".lh1").size();
    packed += size;
    if (ReadFile(paths[i] + ".out") != original) {
      std::fprintf(stderr, "expansion did not give back %s\n", kNames[i]);
      return 1;
    }
    std::printf("  %-12s %9zu -> %9zu bytes (%.1f%%)\n", kNames[i], original.size(), size,
                100.0 * static_cast<double>(size) / static_cast<double>(original.size()));
  }
  long compressPeak = PeakKilobytes(argv[0], "compress", dir);
  long expandPeak = PeakKilobytes(argv[0], "expand", dir);
  const double compressSpeed = megabytes / compressSeconds;
  const double expandSpeed = megabytes / expandSeconds;
  std::printf("coder state: %zu bytes in the object, %zu for the match trees while compressing, "
              "%zu per stream\n", sizeof(compression::StreamCoder), compression::MatchTrees::kBlockBytes,
              sizeof(runtime::Stream));
  std::printf("compress: %7.2f MB/s  ratio %.3f  peak RSS %ld KB\n", compressSpeed,
              static_cast<double>(packed) / static_cast<double>(total), compressPeak);
  std::printf("expand:   %7.2f MB/s               peak RSS %ld KB\n", expandSpeed, expandPeak);

  std::string files;
  for (const std::string& path : paths) files += " '" + path + "'";
  const std::string self = std::string("'") + argv[0] + "'";

  std::printf("whole processes, best of %d runs each, timed in turns with their yardsticks:\n",
              kProcessRuns);
  Run("mkdir -p '" + dir + "/library'");
  const bool gzip = Installed("gzip");
  std::vector<Job> add = {{self + " host-add '" + dir + "'", ""}};
  if (gzip) add.push_back({"cat" + files + " | gzip -6 -c > /dev/null", ""});
  TimeInTurns(add);
  if (add[0].seconds < 0) {
    std::fprintf(stderr, "the host could not make the library\n");
    return 1;
  }
  const std::string archivePath = dir + "/library/BENCH.CLH";
  size_t archiveSize = ReadFile(archivePath).size();
  std::printf("  host add:   %7.2f MB/s  (create, add the files, commit: %.3f s, archive %zu bytes, "
              "peak RSS %ld KB)\n", megabytes / add[0].seconds, add[0].seconds, archiveSize,
              add[0].peak);
  if (gzip && add[1].seconds > 0) {
    Run("cat" + files + " | gzip -6 -c > '" + dir + "/corpus.gz'");
    double gzipRatio = static_cast<double>(ReadFile(dir + "/corpus.gz").size()) / static_cast<double>(total);
    std::printf("  gzip -6:    %7.2f MB/s  ratio %.3f   host add / gzip -6 speed: %.2f\n",
                megabytes / add[1].seconds, gzipRatio, add[1].seconds / add[0].seconds);
  } else {
    std::printf("  gzip not installed: no compression yardstick\n");
  }

  // Both extract into an emptied folder each time, so that both make new files. Over the files of
  // an earlier run the host also syncs each file it replaces before the new one takes its place
  // (lhasa does not); that is timed on its own.
  const std::string extracted = dir + "/extracted";
  const std::string lhasaDir = dir + "/lhasa";
  auto emptied = [](const std::string& folder) {
    return "rm -rf '" + folder + "' && mkdir '" + folder + "'";
  };
  const std::string extract = self + " host-extract '" + dir + "' '" + extracted + "'";
  const bool lhasa = Installed("lhasa");
  std::vector<Job> expand = {{extract, emptied(extracted)}};
  if (lhasa) {
    expand.push_back(
        {"lhasa xfqw='" + lhasaDir + "' '" + archivePath + "' >/dev/null 2>&1", emptied(lhasaDir)});
  }
  TimeInTurns(expand);
  auto extractedAll = [&](const std::string& folder) {
    for (size_t i = 0; i < kFiles; ++i) {
      if (ReadFile(folder + "/" + kNames[i]) != ReadFile(paths[i])) return false;
    }
    return true;
  };
  std::vector<Job> replace = {{extract, ""}};
  if (expand[0].seconds > 0 && extractedAll(extracted)) TimeInTurns(replace);
  if (expand[0].seconds < 0 || replace[0].seconds < 0 || !extractedAll(extracted)) {
    std::fprintf(stderr, "the host did not extract the library correctly\n");
    return 1;
  }
  std::printf("  host extract: %5.2f MB/s  (%.3f s, peak RSS %ld KB; over the files already there, "
              "each synced before it replaces one: %.2f MB/s)\n", megabytes / expand[0].seconds,
              expand[0].seconds, expand[0].peak, megabytes / replace[0].seconds);
  if (lhasa) {
    if (expand[1].seconds < 0 || !extractedAll(lhasaDir)) {
      std::fprintf(stderr, "lhasa did not extract the archive correctly\n");
      return 1;
    }
    std::printf("  lhasa x:    %7.2f MB/s  (the same archive)   host extract / lhasa speed: %.2f, "
                "in-process expand / lhasa: %.2f\n", megabytes / expand[1].seconds,
                expand[1].seconds / expand[0].seconds,
                expandSpeed / (megabytes / expand[1].seconds));
  } else {
    std::printf("  lhasa not installed: no expansion yardstick\n");
  }
  if (keep) {
    std::printf("kept: %s\n", dir.c_str());
  } else {
    Run("rm -rf '" + dir + "'");
  }
  return 0;
}

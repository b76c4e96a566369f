// The compression levels side by side, on a corpus this program makes itself: 24-bit drawings with
// flat areas and thin lines, a photo (smooth shading under sensor noise), an 8-bit screenshot and a
// 24-bit sheet of icons with few colours, a small icon, and text. Prints, each the best of a few
// runs:
//   - the member size of every file at each level, against `gzip -6`;
//   - the coder's CPU time at each level in this process;
//   - whole processes: `daruze add --level L` of each file, and of all of them at once (the mix),
//     into a new library, against `gzip -6 -c` of the same files, wall-clock and CPU time;
//   - whole processes: `daruze extract` of the mix's library made at each level against `lhasa x`
//     of the same archive, each into an emptied folder;
//   - start-up: `daruze --version` against `lhasa` printing its usage, and the extraction of the
//     small icon from a library of it alone against `lhasa x` of that archive.
// Whole processes are timed in turns with their yardsticks, so that load on a shared machine falls
// on both; the start-up figures are the best of 200 runs.
//
//   level_bench [--keep]     --keep leaves the corpus and the libraries in the folder it names
//   level_bench --coder      the sizes and the coder's times only
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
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

#include "compression/huffman_coder.h"
#include "compression/position_code.h"
#include "compression/stream_coder.h"
#include "runtime/posix/posix_platform.h"
#include "runtime/stream.h"
#include "synthetic.h"

namespace {

using namespace daruze;
using Bytes = std::vector<uint8_t>;
using compression::Level;

constexpr int kRuns = 5;
constexpr int kStartRuns = 200;
const Level kLevels[] = {Level::Exact, Level::Fast, Level::Best};
const char* const kLevelNames[] = {"exact", "fast", "best"};

using bench::Put16;
using bench::Put32;
using bench::Xorshift;

struct Rgb {
  uint8_t r, g, b;
};

// A canvas of RGB pixels, written out as a BMP of 24 bits, or of 8 with a palette of the colours
// it uses (at most 256).
class Canvas {
 public:
  Canvas(unsigned width, unsigned height, Rgb fill) : width_(width), height_(height), pixels_(width * height, fill) {}
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  void Set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < static_cast<int>(width_) && y < static_cast<int>(height_)) pixels_[y * width_ + x] = c;
  }
  Rgb Get(unsigned x, unsigned y) const { return pixels_[y * width_ + x]; }
  void Rect(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Set(x, y, c);
  }
  void Disc(int cx, int cy, int radius, Rgb c) {
    for (int y = -radius; y <= radius; ++y)
      for (int x = -radius; x <= radius; ++x)
        if (x * x + y * y <= radius * radius) Set(cx + x, cy + y, c);
  }
  void Line(int x0, int y0, int x1, int y1, Rgb c) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
      Set(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  Bytes Bmp(unsigned bits) const {
    std::vector<Rgb> palette;
    std::vector<uint8_t> index(pixels_.size());
    if (bits == 8) {
      for (size_t i = 0; i < pixels_.size(); ++i) {
        const Rgb& p = pixels_[i];
        size_t k = 0;
        while (k < palette.size() && (palette[k].r != p.r || palette[k].g != p.g || palette[k].b != p.b)) ++k;
        if (k == palette.size()) palette.push_back(p);
        index[i] = static_cast<uint8_t>(k);
      }
      palette.resize(256, Rgb{0, 0, 0});
    }
    const unsigned row = (width_ * bits / 8 + 3) / 4 * 4;
    const uint32_t offset = 54 + static_cast<uint32_t>(palette.size()) * 4;
    Bytes bmp = {'B', 'M'};
    Put32(bmp, offset + row * height_);
    Put32(bmp, 0);
    Put32(bmp, offset);
    Put32(bmp, 40);
    Put32(bmp, width_);
    Put32(bmp, height_);
    Put16(bmp, 1);
    Put16(bmp, bits);
    Put32(bmp, 0);
    Put32(bmp, row * height_);
    Put32(bmp, 2835);
    Put32(bmp, 2835);
    Put32(bmp, static_cast<uint32_t>(palette.size()));
    Put32(bmp, 0);
    for (const Rgb& c : palette) bmp.insert(bmp.end(), {c.b, c.g, c.r, 0});
    for (unsigned y = height_; y-- > 0;) {
      const size_t start = bmp.size();
      for (unsigned x = 0; x < width_; ++x) {
        if (bits == 8) {
          bmp.push_back(index[y * width_ + x]);
        } else {
          const Rgb& c = pixels_[y * width_ + x];
          bmp.insert(bmp.end(), {c.b, c.g, c.r});
        }
      }
      bmp.resize(start + row, 0);
    }
    return bmp;
  }

 private:
  unsigned width_, height_;
  std::vector<Rgb> pixels_;
};

const Rgb kInk[] = {{0, 0, 0},       {200, 30, 30},  {30, 120, 200}, {40, 160, 60},  {240, 200, 40},
                    {120, 60, 160},  {250, 140, 20}, {90, 90, 90},   {180, 220, 240}, {230, 230, 200},
                    {20, 60, 110},   {160, 110, 70}};

// A drawing: flat filled shapes on white, outlined, crossed by thin lines and hatching.
Bytes Drawing(unsigned width, unsigned height, unsigned shapes, unsigned lines, uint64_t seed) {
  Xorshift random(seed);
  Canvas canvas(width, height, {255, 255, 255});
  for (unsigned i = 0; i < shapes; ++i) {
    const Rgb fill = kInk[1 + random.Below(11)];
    int x = static_cast<int>(random.Below(width)), y = static_cast<int>(random.Below(height));
    int w = 20 + static_cast<int>(random.Below(width / 4)), h = 20 + static_cast<int>(random.Below(height / 4));
    if (random.Below(2) == 0) {
      canvas.Rect(x, y, w, h, fill);
      canvas.Line(x, y, x + w - 1, y, kInk[0]);
      canvas.Line(x, y + h - 1, x + w - 1, y + h - 1, kInk[0]);
      canvas.Line(x, y, x, y + h - 1, kInk[0]);
      canvas.Line(x + w - 1, y, x + w - 1, y + h - 1, kInk[0]);
      if (random.Below(3) == 0) {
        for (int k = 6; k < w + h; k += 6) canvas.Line(x + std::min(k, w - 1), y + std::max(0, k - w + 1), x + std::max(0, k - h + 1), y + std::min(k, h - 1), kInk[0]);
      }
    } else {
      canvas.Disc(x, y, w / 3, fill);
    }
  }
  for (unsigned i = 0; i < lines; ++i) {
    canvas.Line(static_cast<int>(random.Below(width)), static_cast<int>(random.Below(height)),
                static_cast<int>(random.Below(width)), static_cast<int>(random.Below(height)), kInk[random.Below(3) == 0 ? 1 + random.Below(11) : 0]);
  }
  return canvas.Bmp(24);
}

// A photo: smooth shading of a few overlapping light sources, soft edges, and sensor noise.
Bytes Photo(unsigned width, unsigned height) {
  Xorshift random(7);
  Canvas canvas(width, height, {0, 0, 0});
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
      double base = 0.5 + 0.3 * std::sin(6.0 * u + 2.0 * v) * std::cos(4.0 * v - u) + 0.2 * std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 12);
      auto channel = [&](double tint) {
        double noise = (static_cast<double>(random.Below(1000)) / 1000.0 + static_cast<double>(random.Below(1000)) / 1000.0 - 1.0) * 14;
        return static_cast<uint8_t>(std::clamp(255 * base * tint + noise, 0.0, 255.0));
      };
      canvas.Set(static_cast<int>(x), static_cast<int>(y), {channel(1.0), channel(0.85), channel(0.7)});
    }
  }
  return canvas.Bmp(24);
}

// A glyph of a small font: 5 x 7 bits, one of 64, the same pattern whenever it recurs.
void Glyph(Canvas& canvas, int x, int y, unsigned glyph, Rgb ink) {
  Xorshift bits(1000 + glyph);
  for (int row = 0; row < 7; ++row) {
    unsigned pattern = static_cast<unsigned>(bits.Next() % 32);
    for (int col = 0; col < 5; ++col)
      if (pattern >> col & 1) canvas.Set(x + col, y + row, ink);
  }
}

// A screenshot: a desktop with windows, title bars, buttons, menus and lines of small text.
Bytes Screenshot(unsigned width, unsigned height) {
  Xorshift random(3);
  Canvas canvas(width, height, {58, 110, 165});
  for (unsigned w = 0; w < 6; ++w) {
    int x = static_cast<int>(random.Below(width / 2)), y = static_cast<int>(random.Below(height / 2));
    int ww = 200 + static_cast<int>(random.Below(width / 2)), wh = 150 + static_cast<int>(random.Below(height / 2));
    canvas.Rect(x, y, ww, wh, {212, 208, 200});
    canvas.Rect(x + 3, y + 3, ww - 6, 18, {10, 36, 106});
    for (int c = 0; c < ww / 8 && c < 30; ++c) Glyph(canvas, x + 8 + c * 6, y + 8, random.Below(64), {255, 255, 255});
    canvas.Rect(x + 6, y + 40, ww - 12, wh - 80, {255, 255, 255});
    for (int line = 0; line * 11 + 50 < wh - 40; ++line) {
      const int words = static_cast<int>(random.Below(12));
      int at = x + 10;
      for (int word = 0; word < words; ++word) {
        const int letters = 2 + static_cast<int>(random.Below(7));
        for (int c = 0; c < letters && at < x + ww - 16; ++c, at += 6) Glyph(canvas, at, y + 44 + line * 11, random.Below(64), {0, 0, 0});
        at += 6;
      }
    }
    for (int b = 0; b < 3; ++b) {
      int bx = x + ww - 90 * (b + 1), by = y + wh - 32;
      canvas.Rect(bx, by, 80, 24, {212, 208, 200});
      canvas.Line(bx, by, bx + 79, by, {255, 255, 255});
      canvas.Line(bx, by + 23, bx + 79, by + 23, {64, 64, 64});
    }
  }
  canvas.Rect(0, static_cast<int>(height) - 28, static_cast<int>(width), 28, {212, 208, 200});
  return canvas.Bmp(8);
}

// Icons of 32 x 32 with few colours, `across` x `down` of them on a sheet.
Bytes Icons(unsigned across, unsigned down, uint64_t seed) {
  Xorshift random(seed);
  Canvas canvas(across * 32, down * 32, {192, 192, 192});
  for (unsigned i = 0; i < across * down; ++i) {
    int x = static_cast<int>(i % across * 32), y = static_cast<int>(i / across * 32);
    const Rgb a = kInk[1 + random.Below(11)], b = kInk[1 + random.Below(11)];
    if (random.Below(2) == 0) {
      canvas.Rect(x + 4, y + 6, 24, 20, a);
      canvas.Rect(x + 8, y + 10, 16, 4, b);
    } else {
      canvas.Disc(x + 16, y + 16, 11, a);
      canvas.Disc(x + 13, y + 13, 4, b);
    }
    canvas.Line(x + 4, y + 27, x + 27, y + 27, kInk[0]);
    canvas.Line(x + 27, y + 6, x + 27, y + 27, kInk[0]);
  }
  return canvas.Bmp(24);
}

// Prose: words of a vocabulary of a few thousand, drawn by a Zipf-like law, in sentences, lines and
// paragraphs.
Bytes Text(size_t size) {
  Xorshift random(23);
  static const char* const kSyllables[] = {"ka", "re", "mon", "ti", "sa", "lo", "ver", "in", "de", "pra", "ul", "ex", "or",
                                           "ta", "gen", "ci", "al", "mi", "nu", "bre", "st", "ion", "ed", "ly", "th", "er"};
  std::vector<std::string> words = {"the", "of", "and", "a", "to", "in", "is", "that", "it", "for", "as", "with", "was", "on"};
  while (words.size() < 3000) {
    std::string word;
    for (unsigned k = 1 + random.Below(3); k > 0; --k) word += kSyllables[random.Below(26)];
    words.push_back(word);
  }
  std::string text;
  size_t line = 0;
  bool capital = true;
  while (text.size() < size) {
    double u = static_cast<double>(random.Below(1000000) + 1) / 1000000.0;
    std::string word = words[std::min<size_t>(words.size() - 1, static_cast<size_t>(std::pow(words.size(), u)) - 1)];
    if (capital) word[0] = static_cast<char>(word[0] - 32);
    const unsigned r = random.Below(100);
    capital = r < 7;
    word += capital ? ". " : r < 12 ? ", " : " ";
    if (line + word.size() > 72) {
      text += random.Below(12) == 0 ? "\n\n" : "\n";
      line = 0;
    }
    text += word;
    line += word.size();
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

struct File {
  const char* name;
  const char* kind;
  Bytes bytes;
};

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The coder over the file at `path` into a file beside it; the member's size.
uint32_t Compress(runtime::Platform& machine, compression::StreamCoder& coder, const std::string& path) {
  runtime::Stream in(machine);
  runtime::Stream out(machine);
  const std::string to = path + ".lh1";
  if (!in.Open(path.c_str(), runtime::Stream::Style::Read) || !out.Open(to.c_str(), runtime::Stream::Style::Create)) {
    std::fprintf(stderr, "cannot open %s or %s\n", path.c_str(), to.c_str());
    std::exit(1);
  }
  compression::CoderChannel channel;
  channel.inputStream = &in;
  channel.outputStream = &out;
  channel.originalCount = 1;
  coder.CompressStream(channel);
  out.Close();
  return channel.packedCount;
}

// CPU seconds of this process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What a stream's bits go to: its 60-byte matches (the longest the format has), which cover runs
// and repeats, and the rest.
struct Anatomy {
  uint64_t longItems = 0;      // matches of 60 bytes
  uint64_t longBytes = 0;      // the input they cover
  uint64_t longFloor = 0;      // bits they need at the least: their positions' codes, 1 bit of length
  uint64_t otherItems = 0;
};

Anatomy Dissect(runtime::Platform& machine, const Bytes& packed, uint32_t original) {
  runtime::Stream in(machine);
  in.OpenBytes(packed);
  std::vector<uint8_t> ignored;
  runtime::Stream out(machine);
  out.OpenSink(&ignored);
  compression::CoderChannel channel;
  channel.inputStream = &in;
  channel.outputStream = &out;
  compression::HuffmanCoder coder(machine);
  coder.ResetModel(channel);
  Anatomy anatomy;
  for (uint64_t produced = 0; produced < original;) {
    const unsigned symbol = coder.DecodeSymbol();
    if (symbol < 256) {
      ++produced;
      ++anatomy.otherItems;
      continue;
    }
    const unsigned position = coder.DecodePosition();
    const unsigned length = symbol - 253;
    produced += length;
    if (length == compression::MatchTrees::kMaxMatch) {
      ++anatomy.longItems;
      anatomy.longBytes += length;
      anatomy.longFloor += compression::kPositionCode.length[position >> 6] + 6u + 1u;
    } else {
      ++anatomy.otherItems;
    }
  }
  return anatomy;
}

bool Shell(const std::string& command) {
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

bool Installed(const char* tool) { return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

// A whole process to time: its arguments, the file its standard output goes to, and a shell
// command run (untimed) before each run.
struct Job {
  std::vector<std::string> argv;
  std::string prepare;
  std::string output = "/dev/null";
  double wall = 1e30;  // the best run's, in seconds; negative once a run failed
  double cpu = 1e30;   // user and system time of the best run by CPU
};

void RunOnce(Job& job) {
  if (!job.prepare.empty() && !Shell(job.prepare)) {
    job.wall = -1;
    return;
  }
  std::vector<char*> argv;
  for (std::string& arg : job.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int out = open(job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // lhasa without arguments prints its usage and exits with 1; every other job must succeed.
  const bool ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || job.argv.size() == 1);
  if (!ok) {
    job.wall = -1;
    return;
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  job.wall = std::min(job.wall, took.count());
  job.cpu = std::min(job.cpu, cpu);
}

// Runs the jobs in turns, `runs` times each.
void TimeInTurns(std::vector<Job*> jobs, int runs = kRuns) {
  for (int i = 0; i < runs; ++i) {
    for (Job* job : jobs) {
      if (job->wall >= 0) RunOnce(*job);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc == 2 && std::strcmp(argv[1], "--keep") == 0;
  const bool coderOnly = argc == 2 && std::strcmp(argv[1], "--coder") == 0;
  char dirTemplate[] = "/tmp/level_bench.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  const std::string program = DARUZE_PROGRAM;
  const bool lhasa = Installed("lhasa");

  std::vector<File> files;
  files.push_back({"drawing.bmp", "drawing", Drawing(800, 600, 40, 60, 1)});
  files.push_back({"diagram.bmp", "drawing", Drawing(560, 350, 12, 200, 2)});
  files.push_back({"photo.bmp", "photo", Photo(640, 480)});
  files.push_back({"screen.bmp", "few colours", Screenshot(1024, 768)});
  files.push_back({"icons.bmp", "few colours", Icons(16, 8, 5)});
  files.push_back({"icon.bmp", "few colours", Icons(1, 1, 9)});
  files.push_back({"prose.txt", "text", Text(400000)});
  uint64_t total = 0;
  for (const File& file : files) {
    WriteFile(dir + "/" + file.name, file.bytes);
    total += file.bytes.size();
  }
  const size_t count = files.size();
  std::printf("level_bench: %zu files, %.2f MB, in %s; best of %d runs\n\n", count, static_cast<double>(total) / 1e6,
              dir.c_str(), kRuns);

  // Sizes and CPU time in this process.
  runtime::Platform& machine = runtime::SystemPlatform();
  compression::StreamCoder coder(machine);
  std::vector<std::vector<uint32_t>> sizes(count, std::vector<uint32_t>(3));
  std::vector<std::vector<double>> cpu(count, std::vector<double>(3, 1e30));
  for (size_t i = 0; i < count; ++i) {
    for (size_t l = 0; l < 3; ++l) {
      coder.SetLevel(kLevels[l]);
      for (int run = 0; run < kRuns; ++run) {
        const double start = CpuSeconds();
        sizes[i][l] = Compress(machine, coder, dir + "/" + files[i].name);
        cpu[i][l] = std::min(cpu[i][l], CpuSeconds() - start);
      }
    }
  }
  std::vector<uint64_t> gzipSizes(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string path = dir + "/" + files[i].name;
    Shell("gzip -6 -c '" + path + "' > '" + path + ".gz'");
    struct stat info{};
    stat((path + ".gz").c_str(), &info);
    gzipSizes[i] = static_cast<uint64_t>(info.st_size);
  }

  std::printf("Sizes (bytes; best and fast against exact)\n");
  std::printf("%-12s %-12s %9s %9s %9s %9s %9s  %7s %7s\n", "file", "kind", "original", "exact", "fast", "best",
              "gzip -6", "fast", "best");
  std::vector<double> sums(4, 0);
  for (size_t i = 0; i < count; ++i) {
    std::printf("%-12s %-12s %9zu %9u %9u %9u %9llu  %+6.1f%% %+6.1f%%\n", files[i].name, files[i].kind,
                files[i].bytes.size(), sizes[i][0], sizes[i][1], sizes[i][2],
                static_cast<unsigned long long>(gzipSizes[i]), 100.0 * sizes[i][1] / sizes[i][0] - 100,
                100.0 * sizes[i][2] / sizes[i][0] - 100);
    for (size_t l = 0; l < 3; ++l) sums[l] += sizes[i][l];
    sums[3] += static_cast<double>(gzipSizes[i]);
  }
  std::printf("%-12s %-12s %9llu %9.0f %9.0f %9.0f %9.0f  %+6.1f%% %+6.1f%%\n\n", "mix", "",
              static_cast<unsigned long long>(total), sums[0], sums[1], sums[2], sums[3], 100.0 * sums[1] / sums[0] - 100,
              100.0 * sums[2] / sums[0] - 100);

  // How far a parse could go: a stretch of the input in 60-byte matches takes one item for each
  // 60 bytes whatever the parse, and each item takes its position's code (9 bits at the least) and
  // a length code (1 bit at the least).
  std::printf("Where best's bits go: the share of the input in 60-byte matches, the least those matches cost (as a\n"
              "share of best's output), and how much the rest would have to shrink for best to be 8%% below exact\n");
  for (size_t i = 0; i < count; ++i) {
    coder.SetLevel(Level::Best);
    const std::string path = dir + "/" + files[i].name;
    Compress(machine, coder, path);
    std::ifstream packedFile(path + ".lh1", std::ios::binary);
    const Bytes packed((std::istreambuf_iterator<char>(packedFile)), {});
    const Anatomy a = Dissect(machine, packed, static_cast<uint32_t>(files[i].bytes.size()));
    const double bits = 8.0 * static_cast<double>(packed.size());
    const double target = 0.92 * 8.0 * sizes[i][0];
    const double rest = bits - static_cast<double>(a.longFloor);
    const double cut = 100.0 * (1.0 - (target - static_cast<double>(a.longFloor)) / rest);
    char need[64];
    std::snprintf(need, sizeof need, cut <= 0 ? "best is 8%% below exact already" : "the rest: %.1f%% smaller", cut);
    std::printf("%-12s %5.1f%% of the input in %7llu matches of 60, at least %5.1f%% of the output; %s\n", files[i].name,
                100.0 * static_cast<double>(a.longBytes) / static_cast<double>(files[i].bytes.size()),
                static_cast<unsigned long long>(a.longItems), 100.0 * static_cast<double>(a.longFloor) / bits, need);
  }
  std::printf("\n");

  std::printf("The coder in this process (CPU ms)\n");
  std::printf("%-12s %9s %9s %9s  %12s %12s\n", "file", "exact", "fast", "best", "exact/fast", "best/exact");
  std::vector<double> cpuSums(3, 0);
  for (size_t i = 0; i < count; ++i) {
    std::printf("%-12s %9.2f %9.2f %9.2f  %11.2fx %11.2fx\n", files[i].name, cpu[i][0] * 1e3, cpu[i][1] * 1e3,
                cpu[i][2] * 1e3, cpu[i][0] / cpu[i][1], cpu[i][2] / cpu[i][0]);
    for (size_t l = 0; l < 3; ++l) cpuSums[l] += cpu[i][l];
  }
  std::printf("%-12s %9.2f %9.2f %9.2f  %11.2fx %11.2fx\n\n", "mix", cpuSums[0] * 1e3, cpuSums[1] * 1e3,
              cpuSums[2] * 1e3, cpuSums[0] / cpuSums[1], cpuSums[2] / cpuSums[0]);

  if (coderOnly) {
    Shell("rm -rf '" + dir + "'");
    return 0;
  }

  // Whole processes: add at each level against gzip -6, per file and for the mix.
  std::printf("Whole processes: daruze add into a new library against gzip -6 -c (wall / CPU ms; speed as gzip's time "
              "over ours, CPU)\n");
  std::printf("%-12s %15s %15s %15s %15s   %6s %6s %6s\n", "file", "gzip -6", "add exact", "add fast", "add best",
              "exact", "fast", "best");
  const std::string library = dir + "/library";
  for (size_t i = 0; i <= count; ++i) {
    std::vector<std::string> names;
    if (i < count) {
      names.push_back(dir + "/" + files[i].name);
    } else {
      for (const File& file : files) names.push_back(dir + "/" + file.name);
    }
    Job gzip;
    gzip.argv = {"gzip", "-6", "-c"};
    gzip.argv.insert(gzip.argv.end(), names.begin(), names.end());
    std::vector<Job> adds(3);
    for (size_t l = 0; l < 3; ++l) {
      adds[l].argv = {program, "add", library + "/L.CLB", "--level", kLevelNames[l]};
      adds[l].argv.insert(adds[l].argv.end(), names.begin(), names.end());
      adds[l].prepare = "rm -rf '" + library + "' && mkdir '" + library + "' && '" + program + "' create '" + library +
                        "/L.CLB' >/dev/null";
    }
    TimeInTurns({&gzip, &adds[0], &adds[1], &adds[2]});
    auto cell = [](const Job& job) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f / %.2f", job.wall * 1e3, job.cpu * 1e3);
      return std::string(job.wall < 0 ? "failed" : text);
    };
    std::printf("%-12s %15s %15s %15s %15s   %5.2fx %5.2fx %5.2fx\n", i < count ? files[i].name : "mix",
                cell(gzip).c_str(), cell(adds[0]).c_str(), cell(adds[1]).c_str(), cell(adds[2]).c_str(),
                gzip.cpu / adds[0].cpu, gzip.cpu / adds[1].cpu, gzip.cpu / adds[2].cpu);
  }
  std::printf("\n");

  if (!lhasa) {
    std::printf("lhasa is not installed: no expansion or start-up figures\n");
  } else {
    // Expansion of the mix's library, made at each level, against lhasa on the same archive.
    std::printf("Whole processes: expansion of the mix into an emptied folder (wall / CPU ms; speed as lhasa's "
                "wall-clock time over ours)\n");
    for (size_t l = 0; l < 3; ++l) {
      const std::string lib = dir + "/mix-" + kLevelNames[l];
      std::string make = "rm -rf '" + lib + "' && mkdir '" + lib + "' && '" + program + "' create '" + lib +
                         "/M.CLB' >/dev/null && '" + program + "' add '" + lib + "/M.CLB' --level " + kLevelNames[l];
      for (const File& file : files) make += " '" + dir + "/" + file.name + "'";
      if (!Shell(make + " >/dev/null")) {
        std::printf("cannot make %s\n", lib.c_str());
        continue;
      }
      const std::string out = lib + "/out";
      Job ours;
      ours.argv = {program, "extract", "-C", out, lib + "/M.CLB"};
      ours.prepare = "rm -rf '" + out + "' && mkdir '" + out + "'";
      Job theirs;
      theirs.argv = {"lhasa", "xqfw=" + out, lib + "/M.CLH"};
      theirs.prepare = ours.prepare;
      TimeInTurns({&ours, &theirs});
      std::printf("  %-6s daruze extract %6.2f / %6.2f   lhasa x %6.2f / %6.2f   %5.2fx\n", kLevelNames[l],
                  ours.wall * 1e3, ours.cpu * 1e3, theirs.wall * 1e3, theirs.cpu * 1e3, theirs.wall / ours.wall);
    }

    // Start-up.
    std::printf("\nStart-up (wall / CPU ms; speed as lhasa's wall-clock time over ours)\n");
    Job version;
    version.argv = {program, "--version"};
    Job usage;
    usage.argv = {"lhasa"};
    const std::string small = dir + "/small";
    Shell("rm -rf '" + small + "' && mkdir '" + small + "' && '" + program + "' create '" + small +
          "/S.CLB' >/dev/null && '" + program + "' add '" + small + "/S.CLB' '" + dir + "/icon.bmp' >/dev/null");
    const std::string out = small + "/out";
    Job extract;
    extract.argv = {program, "extract", "-C", out, small + "/S.CLB", "icon.bmp"};
    extract.prepare = "rm -rf '" + out + "' && mkdir '" + out + "'";
    Job lhasaExtract;
    lhasaExtract.argv = {"lhasa", "xqfw=" + out, small + "/S.CLH"};
    lhasaExtract.prepare = extract.prepare;
    // Runs this short are timed many times: a single one is at the mercy of the scheduler.
    TimeInTurns({&version, &usage, &extract, &lhasaExtract}, kStartRuns);
    std::printf("  daruze --version %6.2f / %6.2f   lhasa (usage) %6.2f / %6.2f   %5.2fx\n", version.wall * 1e3,
                version.cpu * 1e3, usage.wall * 1e3, usage.cpu * 1e3, usage.wall / version.wall);
    std::printf("  extract icon.bmp (%zu bytes) %6.2f / %6.2f   lhasa x %6.2f / %6.2f   %5.2fx\n",
                files.back().bytes.size() == 0 ? 0 : files[5].bytes.size(), extract.wall * 1e3, extract.cpu * 1e3,
                lhasaExtract.wall * 1e3, lhasaExtract.cpu * 1e3, lhasaExtract.wall / extract.wall);
  }

  if (keep) {
    std::printf("\nkept in %s\n", dir.c_str());
  } else {
    Shell("rm -rf '" + dir + "'");
  }
  return 0;
}

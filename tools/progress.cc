/*
 * Redraws one line on standard error while items are worked on. The constructor decides once
 * whether to draw; after that each Begin draws and is to be paired with an End, which moves the
 * item's bytes into the finished total, and the destructor wipes the line.
 */
#include "progress.h"

#include <cstdio>
#include <daruze/host.hpp>

#include "command.h"
#include "names.h"

namespace daruze::tools {
namespace {

// Work smaller than this is over before a bar could be read.
constexpr uint64_t kLongSteps = 8;
constexpr uint64_t kLongBytes = 4u << 20;
constexpr int kBarWidth = 30;

}  // namespace

// `verb` is kept as a pointer, so its text must outlive the object.
Progress::Progress(const char* verb, uint64_t steps, uint64_t bytes)
    : verb_(verb), shown_(!Quiet() && host::StandardErrorIsTerminal() && (steps >= kLongSteps || bytes >= kLongBytes)),
      steps_(steps), bytes_(bytes) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Begin(const std::string& name, uint64_t bytes) {
  current_ = bytes;
  Draw(name);
}

void Progress::End() {
  ++stepsDone_;
  bytesDone_ += current_;
  current_ = 0;
}

void Progress::Done(const std::string& name, uint64_t bytes) {
  Begin(name, bytes);
  End();
}

// Only finished items fill the bar: with 20 of 40 bytes done and the third of four items begun, it
// has 15 marks and reads 50% 3/4.
void Progress::Draw(const std::string& name) {
  if (!shown_) return;
  // By bytes when there are any to count, else by items.
  double done = bytes_ > 0 ? static_cast<double>(bytesDone_) / static_cast<double>(bytes_)
                           : static_cast<double>(stepsDone_) / static_cast<double>(steps_ > 0 ? steps_ : 1);
  int filled = static_cast<int>(done * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%% %llu/%llu %s", verb_, bar, static_cast<int>(done * 100),
               static_cast<unsigned long long>(stepsDone_ + 1), static_cast<unsigned long long>(steps_),
               Shown(name).c_str());
  std::fflush(stderr);
}

}  // namespace daruze::tools

#include "runtime/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <initializer_list>
#include <csignal>
#include <cstdio>

namespace daruze::runtime {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// The C run time's descriptors of the standard streams.
constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kError = 2;

}  // namespace

// The program runs in the UTF-8 code page (its manifest), so the console is told to show UTF-8 too.
void PrepareConsole() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

int64_t ReadStandardInput(void* buffer, size_t count) {
  const unsigned chunk = static_cast<unsigned>(count < 0x40000000u ? count : 0x40000000u);
  for (;;) {
    const int got = _read(kInput, buffer, chunk);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t WriteStandardOutput(const void* bytes, size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  for (size_t written = 0; written < count;) {
    const size_t left = count - written;
    const int put = _write(kOutput, at + written, static_cast<unsigned>(left < 0x40000000u ? left : 0x40000000u));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    written += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(count);
}

bool StandardErrorIsTerminal() { return _isatty(kError) != 0; }

// Ctrl+C, Ctrl+Break and the end of the process asked for (the C run time's signals).
void WatchInterrupts() {
  for (int number : {SIGINT, SIGBREAK, SIGTERM}) std::signal(number, OnInterrupt);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace daruze::runtime

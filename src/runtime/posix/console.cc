/*
 * Serves the standard streams, going on after EINTR, and turns termination signals into a flag
 * that callers poll through Interrupted.
 */
#include "runtime/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace daruze::runtime {
namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

// With SIGXFSZ ignored, a write beyond the file size limit fails with EFBIG instead of ending the
// process.
void PrepareConsole() {
#ifdef SIGXFSZ
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

// Returns after one successful read, so fewer than `count` bytes can come back before the input
// ends.
int64_t ReadStandardInput(void* buffer, size_t count) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t WriteStandardOutput(const void* bytes, size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  for (size_t written = 0; written < count;) {
    const ssize_t put = ::write(STDOUT_FILENO, at + written, count - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    written += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(count);
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WatchInterrupts() {
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

// Nothing resets the flag: once a watched signal has arrived, this stays true.
bool Interrupted() { return interrupted != 0; }

}  // namespace daruze::runtime

// The process's standard streams, its terminal and its interrupts, for a program built around the
// library (the library itself uses none of them). Each system's folder serves them, beside its
// platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daruze::runtime {

// Sets the process up before anything is read or written: the standard streams carry bytes as they
// are (on Windows: no CR before LF, and the console shows UTF-8), and a write past the process's
// file-size limit fails with EFBIG instead of ending the process.
void PrepareConsole();
// Reads at most `count` bytes of standard input, going on after an interruption: the bytes read,
// 0 at its end, or -1 with errno set.
int64_t ReadStandardInput(void* buffer, size_t count);
// Writes all `count` bytes to standard output, going on after short writes and interruptions:
// `count`, or -1 with errno set.
int64_t WriteStandardOutput(const void* bytes, size_t count);
// Whether standard error is a terminal (where a progress bar can be drawn).
bool StandardErrorIsTerminal();
// From now on an interrupt (Ctrl+C, the end of the process asked for, a hang-up) is not the end
// of the process: Interrupted() tells that one came, and the program stops at a safe point.
void WatchInterrupts();
bool Interrupted();

}  // namespace daruze::runtime

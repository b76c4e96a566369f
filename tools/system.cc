/*
 * Holds the stream setup that is too large for the header; its body is empty except on Windows.
 */
#include "system.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace daruze::tools {

void PrepareStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdin), O_BINARY);
  _setmode(_fileno(stdout), O_BINARY);
  _setmode(_fileno(stderr), O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace daruze::tools

/*
 * Sends coder faults to the session's handler, if set, and builds the session's parts.
 */
#include "library/session.h"

namespace daruze {

void WatchedPlatform::ShowFault(const char* text, const char* caption) {
  if (handler_) {
    handler_(text, caption);
  } else {
    PlatformWrapper::ShowFault(text, caption);
  }
}

// Members initialize in declaration order, so watch_ must stay declared ahead of the parts built
// on it.
Session::Session(runtime::Platform& machine, uint32_t recordLimit)
    : watch_(machine), coder(watch_), archive(watch_, coder), library(watch_, archive, recordLimit) {}

}  // namespace daruze

#include "library/engine.h"

namespace daruze {

void WatchedPlatform::ShowFault(const char* text, const char* caption) {
  if (handler_) {
    handler_(text, caption);
  } else {
    PlatformWrapper::ShowFault(text, caption);
  }
}

Engine::Engine(const Options& options)
    : options_(options),
      given_(options.platform != nullptr ? *options.platform : runtime::SystemPlatform()),
      machine_(given_),
      watch_(machine_),
      coder(watch_),
      archive(watch_, coder),
      session(watch_, archive, options.recordLimit) {
  if (options_.faultHandler) watch_.SetFaultHandler(options_.faultHandler);
  if (options_.appendingCommit) session.AllowAppendingCommit(&machine_);
}

}  // namespace daruze

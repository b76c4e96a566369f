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
      machine_(options.platform != nullptr ? *options.platform : runtime::SystemPlatform()),
      watch_(machine_),
      coder(watch_),
      archive(watch_, coder),
      session(watch_, archive, options.recordLimit) {
  if (options_.faultHandler) watch_.SetFaultHandler(options_.faultHandler);
}

}  // namespace daruze

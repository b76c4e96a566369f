#include "library/capi/module.h"

#include <new>

namespace daruze {
namespace {

runtime::PosixPlatform machine;

// Storage for the one session; constructed on first use and never destroyed, so the exported
// functions stay usable while other static objects are torn down.
alignas(Session) unsigned char storage[sizeof(Session)];
Session* instance = nullptr;

}  // namespace

Session& TheModule() {
  if (instance == nullptr) instance = new (storage) Session(machine, library::kMostCountableRecords);
  return *instance;
}

void ResetModule(runtime::Platform* platform) {
  if (instance != nullptr) instance->~Session();
  instance = new (storage) Session(platform != nullptr ? *platform : machine, library::kMostCountableRecords);
}

}  // namespace daruze

#include "library/capi/module.h"

#include <new>

namespace daruze {
namespace {

// Storage for the one engine; constructed on first use and never destroyed, so the exported
// functions stay usable while other static objects are torn down.
alignas(Engine) unsigned char storage[sizeof(Engine)];
Engine* instance = nullptr;

Options ModuleOptions(runtime::Platform* platform, bool appendingCommit = false) {
  Options options;
  options.platform = platform;
  options.appendingCommit = appendingCommit;
  options.recordLimit = kMostCountableRecords;
  return options;
}

}  // namespace

Engine& TheModule() {
  if (instance == nullptr) instance = new (storage) Engine(ModuleOptions(nullptr));
  return *instance;
}

void ResetModule(runtime::Platform* platform, bool appendingCommit) {
  if (instance != nullptr) instance->~Engine();
  instance = new (storage) Engine(ModuleOptions(platform, appendingCommit));
}

}  // namespace daruze

#include "library/module.h"

#include <new>

namespace daruze {
namespace {

runtime::PosixPlatform machine;

// Storage for the one instance; constructed on first use and never destroyed, so the exported
// functions stay usable while other static objects are torn down.
alignas(Module) unsigned char storage[sizeof(Module)];
Module* instance = nullptr;

}  // namespace

Module& TheModule() {
  if (instance == nullptr) instance = new (storage) Module(machine);
  return *instance;
}

void ResetModule(runtime::Platform* platform) {
  if (instance != nullptr) instance->~Module();
  instance = new (storage) Module(platform != nullptr ? *platform : machine);
}

}  // namespace daruze

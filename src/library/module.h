// The module: the one instance of every subsystem's state that stands behind the exported
// functions. Nothing else in the library is global. Tests may put a fresh module, on a platform of
// their choosing, in its place.
#pragma once

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library/library.h"
#include "runtime/platform.h"

namespace daruze {

struct Module {
  explicit Module(runtime::Platform& machine)
      : platform(machine), coder(machine), archive(machine, coder), library(machine, archive) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  runtime::Platform& platform;
  compression::StreamCoder coder;
  archive::MemberArchive archive;
  library::Library library;
};

// The module-wide instance, made on first use over the machine itself.
Module& TheModule();

// Replaces the module-wide instance by a fresh one over `platform` (nullptr: the machine itself).
// State carried from call to call (the open library, the coder's ring) starts anew.
void ResetModule(runtime::Platform* platform);

}  // namespace daruze

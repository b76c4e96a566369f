// The module: the one engine that stands behind the exported C functions, which is the module's
// whole state. Tests may put a fresh module, on a platform of their choosing, in its place.
#pragma once

#include <cstdint>

#include "library/engine.h"
#include "runtime/platform.h"

namespace daruze {

// The most records the C functions can count and number (their counts and ordinals are 16-bit).
constexpr uint32_t kMostCountableRecords = 65535;

// The module's engine, made on first use over the machine itself; its catalogs hold at most the
// 65,535 records the C functions can count.
Engine& TheModule();

// Replaces the module's engine by a fresh one over `platform` (nullptr: the machine itself). State
// carried from call to call (the open library, the coder's ring) starts anew. `appendingCommit`:
// its update-mode sessions commit by appending, as the C++ interface's do (Options), so that the
// sweeps of the C functions' scenarios reach that commit too.
void ResetModule(runtime::Platform* platform, bool appendingCommit = false);

}  // namespace daruze

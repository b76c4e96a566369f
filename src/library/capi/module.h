// The module: the one session that stands behind the exported C functions. Nothing else in the
// library is global. Tests may put a fresh module, on a platform of their choosing, in its place.
#pragma once

#include "library/session.h"
#include "runtime/platform.h"

namespace daruze {

// The module-wide session, made on first use over the machine itself; its catalogs hold at most
// the 65,535 records the C functions can count.
Session& TheModule();

// Replaces the module-wide session by a fresh one over `platform` (nullptr: the machine itself).
// State carried from call to call (the open library, the coder's ring) starts anew.
void ResetModule(runtime::Platform* platform);

}  // namespace daruze

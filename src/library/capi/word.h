// The 16-bit status word each exported function hands back: the four fields of the engine's status,
// as the status keeps them packed. The one place where an engine status becomes a word.
#pragma once

#include "library/status.h"

namespace daruze::capi {

constexpr library::StatusWord WordOf(const library::EngineStatus& status) { return status.word; }

}  // namespace daruze::capi

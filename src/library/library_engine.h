// What the library's own tests, fuzz targets and benchmarks reach of a Library object beyond the
// interface: the engine's Options (above all its platform: the file system in memory, or one that
// fails on purpose), so that batches, verification and salvage run on it as a host's calls do.
#pragma once

#include <string>

#include "daruze/daruze.hpp"
#include "library/engine.h"

namespace daruze {

struct LibraryEngine {
  // Closes `library` (without committing) and gives it a new engine made from `options`.
  static void Use(Library& library, const Options& options);
  // Library::Salvage with an engine made from `options`.
  static Status Salvage(const Options& options, const std::string& damagedCatalog, const std::string& newCatalog,
                        SalvageReport& report, const SalvageOptions& salvage = {});
};

}  // namespace daruze

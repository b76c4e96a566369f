// Verification of the C++ interface: everything `daruze check` looks at, read through an open
// engine, with the members expanded in memory on several threads.
#pragma once

#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/engine.h"

namespace daruze::library {

class Verification {
 public:
  // `catalog`: the catalog handle the records are read through (0 when there are none to read).
  Verification(Engine& engine, int catalog, std::string archivePath)
      : engine_(engine), machine_(engine.Machine()), catalog_(catalog), archivePath_(std::move(archivePath)) {}

  // `entries` are the catalog's records, `scan` the archive's headers as the library read them.
  daruze::Status Run(const std::vector<Entry>& entries, const ArchiveScan& scan, unsigned threads,
                     const Progress& progress, VerifyReport& report);

 private:
  Engine& engine_;
  runtime::Platform& machine_;
  int catalog_;
  std::string archivePath_;
};

}  // namespace daruze::library

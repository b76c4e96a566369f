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
  Verification(Engine& engine, std::string archivePath)
      : engine_(engine), machine_(engine.Machine()), archivePath_(std::move(archivePath)) {}

  // `entries` are the catalog's records, `scan` the archive's headers as the library read them.
  daruze::Status Run(const std::vector<Entry>& entries, const ArchiveScan& scan, unsigned threads,
                     const Progress& progress, VerifyReport& report);

 private:
  Engine& engine_;
  runtime::Platform& machine_;
  std::string archivePath_;
};

}  // namespace daruze::library

// Verify of the C++ interface: everything `daruze check` looks at, read through an open library
// object, with the members expanded in memory on several threads.
#pragma once

#include <string>
#include <vector>

#include "daruze/daruze.hpp"
#include "library/engine.h"

namespace daruze::library {

class Verification {
 public:
  Verification(const daruze::Library& library, Engine& engine, std::string archivePath)
      : library_(library), engine_(engine), machine_(engine.Machine()), archivePath_(std::move(archivePath)) {}

  // `entries` are the catalog's records, `scan` the archive's headers as the library read them.
  daruze::Status Run(const std::vector<Entry>& entries, const ArchiveScan& scan, unsigned threads,
                     const Progress& progress, VerifyReport& report);

 private:
  const daruze::Library& library_;
  Engine& engine_;
  runtime::Platform& machine_;
  std::string archivePath_;
};

}  // namespace daruze::library

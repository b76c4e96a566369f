// What the fault sweep and the crash test share: a library on disk in a folder of its own, the
// scenarios they run over it through the exported functions, and snapshots of the caller's files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dar_uze.h"
#include "runtime/testing/fault_platform.h"

namespace daruze::hardening {

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> ListNames(const std::string& directory);
// Descriptors this process has open.
int OpenDescriptorCount();
inline unsigned ConditionOf(StatusWord word) { return word >> 12; }

// A caller's directory holding the library LIB.CLB / LIB.CLH and the image files, and a temporary
// directory that $TMPDIR names while the folder lives: beside the caller's directory, or on another
// file system (/dev/shm) so that commits copy instead of renaming.
class LibraryFolder {
 public:
  explicit LibraryFolder(bool temporaryElsewhere);
  ~LibraryFolder();
  LibraryFolder(const LibraryFolder&) = delete;
  LibraryFolder& operator=(const LibraryFolder&) = delete;

  bool Usable() const { return !caller.empty(); }

  std::string caller;     // the caller's directory
  std::string temporary;  // $TMPDIR
  std::string catalog;    // caller/LIB.CLB
  std::string archive;    // caller/LIB.CLH

 private:
  std::string root_;
  std::string temporaryRoot_;
  std::optional<std::string> oldTemporaryDirectory_;
};

// The caller's two files, each absent or its bytes.
struct FilePair {
  std::optional<Bytes> catalog;
  std::optional<Bytes> archive;
  bool operator==(const FilePair&) const = default;
};
FilePair ReadPair(const LibraryFolder& folder);
// Puts the pair back and empties the temporary directory; any other file the caller's directory
// holds, apart from the image files, is removed.
void RestorePair(const LibraryFolder& folder, const FilePair& pair);

// One exported call of a scenario, on the handle that an earlier step opened.
struct Run {
  const LibraryFolder& folder;
  int handle = 0;
};
struct Step {
  const char* name;
  std::function<int16_t(Run&, StatusWord*)> call;
  bool closes = false;  // DARUZE_CLOSE: the last step
};
struct Scenario {
  const char* key;  // a short name for test names
  const char* name;
  // Makes the caller's library and image files (the "old" state), with the machine's module.
  std::function<void(const LibraryFolder&)> prepare;
  std::vector<Step> steps;
};

// A library of three entries (A.BMP, B.BMP, C.BMP) written byte by byte; its archive holds no
// member.
void WriteSmallLibrary(const LibraryFolder& folder);

// The scenarios: create and close; open for update, look up and close; open for update, replace,
// add, remove and close; open for update, add two and close.
const std::vector<Scenario>& Scenarios();

// Each scenario with its working copies beside the caller's files and on another file system, and
// those that change the archive also with the appending commit: the parameters of the sweep and the
// crash test.
struct ScenarioPlace {
  size_t scenario;
  bool temporaryElsewhere;
  bool appending = false;  // the module's sessions commit by appending (see ResetModule)
};
std::vector<ScenarioPlace> ScenarioPlaces();
// A test name for a ScenarioPlace, from the scenario's short name.
std::string ScenarioPlaceName(const ScenarioPlace& place);
inline void PrintTo(const ScenarioPlace& place, std::ostream* out) { *out << ScenarioPlaceName(place); }

struct StepOutcome {
  int16_t result = 0;
  StatusWord word = 0;
  bool faultFired = false;  // an injected fault was delivered during this step
};
struct Outcome {
  std::vector<StepOutcome> steps;
  std::optional<size_t> firstFailure;  // the first step that returned 0
  bool closeSucceeded = false;
};

// Runs the scenario through the module as it stands. Every step runs (a failure must not make any
// later call crash) except that after a failure the library is given up with DARUZE_CLOSEABORT in
// place of the close. `fault`, when given, tells which step an injected fault fell in.
Outcome RunScenario(const Scenario& scenario, const LibraryFolder& folder,
                    const runtime::FaultPlatform* fault);

// What the next session makes of what an appending session left behind (its journal): an open
// for update through the C functions' own module (which copies at its commits), given up at once,
// on the machine.
void RecoverLibrary(const LibraryFolder& folder);

}  // namespace daruze::hardening

/*
 * Builds small libraries on disk, drives the exported functions over them and records what each
 * step did. A LibraryFolder supplies the paths and redirects the temporary-directory variable; a
 * scenario's prepare function fills the folder, and RunScenario then passes one Run through the
 * steps, so the handle stored by the opening step reaches the later ones. ReadPair and RestorePair
 * put the same library files back between runs. The module and the variable belong to the whole
 * process, so ResetModule comes before RunScenario, and overlapping folders must be destroyed in
 * reverse order.
 */
#include "library_scenario.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../scratch_folder.h"

#include "library/capi/module.h"

namespace daruze::hardening {
namespace {

// The order matters: PrepareBuiltLibrary puts the first three into the library. RestorePair spares
// files with these names, so a new scenario image has to be listed here.
constexpr const char* kImages[] = {"A.BMP", "B.BMP", "C.BMP", "D.BMP", "E.BMP"};

bool IsImage(const std::string& name) {
  return std::find_if(std::begin(kImages), std::end(kImages),
                      [&](const char* image) { return name == image; }) != std::end(kImages);
}

std::string MakeDirectory(const std::string& base) {
  return testing::MakeScratchFolder("daruze-hardening-", base).string();
}

// Image bytes that compress somewhat: a pattern with a seed-dependent twist, `size` bytes long.
Bytes ImageBytes(unsigned seed, size_t size) {
  Bytes bytes(size);
  // The sum is cut to its low byte. With seed 3, byte 13 is 39 / 7 + 3 = 8, and byte 14 is 42 / 7
  // = 6.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * seed) / 7 + (i % 13 == 0 ? seed : 0));
  return bytes;
}

// Low byte first, whatever the machine's own order: 300 in width 4 becomes 2C 01 00 00. The width
// may be at most 4, since a 32-bit value can't be shifted by 32 or more.
void AppendLittleEndian(Bytes& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A catalog record as the library writes it: name (with its NUL), a kind-2 block 1, block 2, size.
void AppendRecord(Bytes& catalog, const char* name, uint32_t imageSize) {
  // The NUL counts towards the stored length, so "A.BMP" is written as 06 00 and six bytes. Its
  // whole record takes 2 + 6 + 4 + 4 + 4 + 3 + 4 = 27 bytes.
  size_t length = strlen(name) + 1;
  AppendLittleEndian(catalog, static_cast<uint32_t>(length), 2);
  catalog.insert(catalog.end(), name, name + length);
  AppendLittleEndian(catalog, 4, 4);
  catalog.insert(catalog.end(), {0x02, 0x00, 'o', 'k'});
  AppendLittleEndian(catalog, 3, 4);
  catalog.insert(catalog.end(), {'r', 'e', 'c'});
  AppendLittleEndian(catalog, imageSize, 4);
}

}  // namespace

void WriteSmallLibrary(const LibraryFolder& folder) {
  Bytes catalog;
  AppendRecord(catalog, "A.BMP", 100);
  AppendRecord(catalog, "B.BMP", 200);
  AppendRecord(catalog, "C.BMP", 300);
  WriteFileBytes(folder.catalog, catalog);
  // The braces make one zero byte, not an empty vector; the host input tests compare the archive
  // with exactly this.
  WriteFileBytes(folder.archive, Bytes{0});
}

namespace {

int16_t UpdateEntry(const Run& run, const char* name, StatusWord* word) {
  static const uint8_t block1[] = {0x02, 0x00, 'h', 'o', 's', 't'};
  static const uint8_t block2[] = {'b', 'l', 'o', 'c', 'k'};
  EntryData data{sizeof block1, block1, sizeof block2, block2, 0};
  return DARUZE_ENTRYUPDATE(run.handle, &data, run.folder.caller.c_str(), name, word);
}

// A library made by the library itself from A, B and C; then B's image file changes and D's appears.
void PrepareBuiltLibrary(const LibraryFolder& folder) {
  for (unsigned i = 0; i < 3; ++i) WriteFileBytes(folder.caller + "/" + kImages[i], ImageBytes(i + 3, 3000 + 1500 * i));
  // The starting state must not be built through a platform that an earlier ResetModule installed,
  // such as one that injects faults.
  ResetModule(nullptr);
  StatusWord word = 0;
  Run run{folder};
  run.handle = DARUZE_CREATE(folder.catalog.c_str(), &word);
  for (unsigned i = 0; i < 3; ++i) UpdateEntry(run, kImages[i], &word);
  DARUZE_CLOSE(run.handle, &word);
  // Changed only after the close, so the image file differs from the bytes B was added with and a
  // later replacement has something new to store.
  WriteFileBytes(folder.caller + "/B.BMP", ImageBytes(11, 5000));
  WriteFileBytes(folder.caller + "/D.BMP", ImageBytes(17, 2500));
}

// The built library, with the image files of two new entries, D and E.
void PrepareTwoNewImages(const LibraryFolder& folder) {
  PrepareBuiltLibrary(folder);
  WriteFileBytes(folder.caller + "/E.BMP", ImageBytes(19, 1800));
}

Step OpenForUpdate() {
  return {"DARUZE_OPEN", [](Run& run, StatusWord* word) -> int16_t {
            uint16_t count = 0;
            run.handle = DARUZE_OPEN(run.folder.catalog.c_str(), 2, &count, word);
            // A step reports 0 for failure. Returning the handle itself would narrow it to 16
            // bits, where 65536 would turn into 0.
            return run.handle != 0 ? 1 : 0;
          }};
}

Step Close() {
  // The final true sets `closes`, which makes RunScenario abort instead of calling this once a
  // step has failed.
  return {"DARUZE_CLOSE", [](Run& run, StatusWord* word) { return DARUZE_CLOSE(run.handle, word); }, true};
}

}  // namespace

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives no value, while an empty file gives an empty vector;
  // FilePair relies on the difference.
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) abort();
  if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) abort();
}

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code, a directory that can't be opened gives an empty list instead of an
  // exception.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, and callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// None where the system shows no /proc (Windows): the count stays 0 there.
int OpenDescriptorCount() { return static_cast<int>(ListNames("/proc/self/fd").size()); }

LibraryFolder::LibraryFolder(bool temporaryElsewhere) {
  // Saved before anything can return early, because the destructor puts this value back in every
  // case.
  oldTemporaryDirectory_ = testing::TemporaryVariable();
  // In the temporary folder the system names (MakeScratchFolder's), or the one the variable names.
  root_ = MakeDirectory(oldTemporaryDirectory_ && !oldTemporaryDirectory_->empty() ? *oldTemporaryDirectory_ : "");
  // Each early return leaves `caller` empty, which is what Usable() tests, and leaves the variable
  // untouched.
  if (root_.empty()) return;
  std::error_code ignored;
  if (temporaryElsewhere) {
#ifdef _WIN32
    return;  // no second file system here
#else
    struct stat rootInfo, shmInfo;
    // Equal device numbers mean that both folders are on one file system, where a rename would
    // still work and the copying commit would not be exercised.
    if (stat(root_.c_str(), &rootInfo) != 0 || stat("/dev/shm", &shmInfo) != 0 ||
        rootInfo.st_dev == shmInfo.st_dev || access("/dev/shm", W_OK) != 0) {
      return;  // no second file system here
    }
    // Lies outside root_, so it is remembered separately for the destructor to remove.
    temporaryRoot_ = MakeDirectory("/dev/shm");
    temporary = temporaryRoot_;
#endif
  } else {
    temporary = root_ + "/tmp";
    std::filesystem::create_directory(temporary, ignored);
  }
  if (temporary.empty()) return;
  caller = root_ + "/libs";
  std::filesystem::create_directory(caller, ignored);
  catalog = caller + "/LIB.CLB";
  archive = caller + "/LIB.CLH";
  testing::SetTemporaryVariable(temporary);
}

LibraryFolder::~LibraryFolder() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  if (!temporaryRoot_.empty()) std::filesystem::remove_all(temporaryRoot_, ignored);
  testing::SetTemporaryVariable(oldTemporaryDirectory_);
}

FilePair ReadPair(const LibraryFolder& folder) {
  return FilePair{ReadFileBytes(folder.catalog), ReadFileBytes(folder.archive)};
}

void RestorePair(const LibraryFolder& folder, const FilePair& pair) {
  std::error_code ignored;
  // The catalog and archive go too, so a file absent from the pair stays absent: if pair.archive
  // has no value, LIB.CLH is deleted here and not written again. Image files keep their present
  // contents, even if changed since the pair was read.
  for (const std::string& name : ListNames(folder.caller)) {
    if (!IsImage(name)) std::filesystem::remove(folder.caller + "/" + name, ignored);
  }
  for (const std::string& name : ListNames(folder.temporary)) std::filesystem::remove(folder.temporary + "/" + name, ignored);
  if (pair.catalog) WriteFileBytes(folder.catalog, *pair.catalog);
  if (pair.archive) WriteFileBytes(folder.archive, *pair.archive);
}

// The lock tests take the entry at index 2 by position, and ScenarioPlaces picks entries by key,
// so reordering or renaming affects both.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"CreateClose", "create and close",
       WriteSmallLibrary,
       {{"DARUZE_CREATE",
         [](Run& run, StatusWord* word) -> int16_t {
           // Creates over the library that WriteSmallLibrary has already put at this path.
           run.handle = DARUZE_CREATE(run.folder.catalog.c_str(), word);
           return run.handle != 0 ? 1 : 0;
         }},
        Close()}},
      {"OpenLookUpClose", "open for update, look up and close",
       WriteSmallLibrary,
       {OpenForUpdate(),
        {"DARUZE_ENTRYEXISTS",
         [](Run& run, StatusWord* word) {
           uint16_t index = 0;
           // Asks in lower case for the entry stored as B.BMP; a result of 0 would count as the
           // scenario's first failure.
           return DARUZE_ENTRYEXISTS(run.handle, "b.bmp", &index, word);
         }},
        {"DARUZE_ENTRYGETBYID",
         [](Run& run, StatusWord* word) {
           EntryInfo info;
           return DARUZE_ENTRYGETBYID(run.handle, 2, &info, word);
         }},
        Close()}},
      {"OpenReplaceAddRemoveClose", "open for update, replace, add, remove and close",
       PrepareBuiltLibrary,
       {OpenForUpdate(),
        {"DARUZE_ENTRYUPDATE replacing", [](Run& run, StatusWord* word) { return UpdateEntry(run, "B.BMP", word); }},
        {"DARUZE_ENTRYUPDATE adding", [](Run& run, StatusWord* word) { return UpdateEntry(run, "D.BMP", word); }},
        {"DARUZE_ENTRYREMOVE", [](Run& run, StatusWord* word) { return DARUZE_ENTRYREMOVE(run.handle, "A.BMP", word); }},
        Close()}},
      {"OpenAddClose", "open for update, add two and close",
       PrepareTwoNewImages,
       {OpenForUpdate(),
        {"DARUZE_ENTRYUPDATE adding D", [](Run& run, StatusWord* word) { return UpdateEntry(run, "D.BMP", word); }},
        {"DARUZE_ENTRYUPDATE adding E", [](Run& run, StatusWord* word) { return UpdateEntry(run, "E.BMP", word); }},
        Close()}},
  };
  return scenarios;
}

// Four scenarios give eight plain places, followed by three appending ones: eleven in all.
std::vector<ScenarioPlace> ScenarioPlaces() {
  std::vector<ScenarioPlace> places;
  for (size_t i = 0; i < Scenarios().size(); ++i) {
    places.push_back({i, false});
    places.push_back({i, true});
  }
  for (size_t i = 0; i < Scenarios().size(); ++i) {
    // A std::string, because comparing the `const char*` keys with == would compare addresses.
    const std::string key = Scenarios()[i].key;
    if (key == "OpenAddClose" || key == "OpenReplaceAddRemoveClose") places.push_back({i, false, true});
    if (key == "OpenAddClose") places.push_back({i, true, true});
  }
  return places;
}

std::string ScenarioPlaceName(const ScenarioPlace& place) {
  // The parts keep the names distinct, as in "OpenAddCloseElsewhereAppending".
  return std::string(Scenarios()[place.scenario].key) + (place.temporaryElsewhere ? "Elsewhere" : "Beside") +
         (place.appending ? "Appending" : "");
}

void RecoverLibrary(const LibraryFolder& folder) {
  // The C functions' own module, which never appends, still finishes what an appending session left.
  ResetModule(nullptr);
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(folder.catalog.c_str(), 2, &count, &word);
  // The open has done the work by now; aborting ends the session without a commit. A failed open
  // isn't reported, so callers have to judge by the files.
  if (handle != 0) DARUZE_CLOSEABORT(handle, &word);
  ResetModule(nullptr);
}

Outcome RunScenario(const Scenario& scenario, const LibraryFolder& folder, const runtime::FaultPlatform* fault) {
  Outcome outcome;
  Run run{folder};
  bool firedBefore = false;
  for (const Step& step : scenario.steps) {
    StepOutcome result;
    // If the add of D in OpenAddClose returns 0, firstFailure is 1, the add of E still runs, and
    // the close at index 3 becomes an abort. After a failed open the handle is 0 and there is
    // nothing to abort.
    if (step.closes && outcome.firstFailure) {
      if (run.handle != 0) DARUZE_CLOSEABORT(run.handle, &result.word);
      // Stays 0 even when the abort succeeds, so that giving up is never taken for a commit.
      result.result = 0;
    } else {
      result.result = step.call(run, &result.word);
      // The outcome is appended only below, so size() is still this step's own index.
      if (result.result == 0 && !outcome.firstFailure) outcome.firstFailure = outcome.steps.size();
      if (step.closes) outcome.closeSucceeded = result.result != 0;
    }
    bool firedNow = fault != nullptr && fault->Fired();
    // Only the change from not fired to fired marks a step. A fault that had already fired before
    // the run would be charged to the first step.
    result.faultFired = firedNow && !firedBefore;
    firedBefore = firedNow;
    outcome.steps.push_back(result);
  }
  return outcome;
}

}  // namespace daruze::hardening

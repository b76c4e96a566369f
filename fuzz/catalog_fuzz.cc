// Opens any bytes as a library's catalog (beside an archive with no member) and works it through the
// exported functions as a host would: open, walk every record, look each name up, remove the first
// few live entries, and close (which compacts). Whatever the bytes: no crash, no read or write out
// of bounds, no leaked descriptor or memory block; walked records lie inside the file in order;
// and after a close that succeeded the catalog opens again with exactly its live records.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dar_uze.h"
#include "library/module.h"
#include "runtime/fault_platform.h"
#include "runtime/platform.h"
#include "scratch_files.h"

namespace {

constexpr int kMostRemoved = 3;
constexpr size_t kMostLookedUp = 16;

daruze::runtime::PosixPlatform machine;

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The stored name as a string: its bytes up to the first NUL.
std::string NameOf(const EntryInfo& info) {
  size_t length = strnlen(info.name, info.nameLength);
  return std::string(info.name, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string catalog = daruze::fuzz::ScratchPath("LIB.CLB");
  daruze::fuzz::ClearScratch();
  daruze::fuzz::WriteWholeFile(catalog, data, size);
  const uint8_t emptyArchive = 0;
  daruze::fuzz::WriteWholeFile(daruze::fuzz::ScratchPath("LIB.CLH"), &emptyArchive, 1);
  const int descriptors = OpenDescriptorCount();

  daruze::runtime::FaultPlatform counting(machine);  // no faults: it counts memory blocks
  daruze::ResetModule(&counting);
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(catalog.c_str(), 1, &count, &word);
  if (handle != 0) {
    // Walk: every record the count promised, each inside the file and after the one before.
    std::vector<std::string> names;
    int64_t previousEnd = 0;
    uint16_t walked = 0;
    uint16_t deleted = 0;
    bool named = true;  // every record walked has a name (outside the format otherwise)
    EntryInfo info;
    for (; walked < count; ++walked) {
      word = 0;
      if ((walked == 0 ? DARUZE_ENTRYGETBYID(handle, 0, &info, &word)
                       : DARUZE_ENTRYGETNEXT(handle, &info, &word)) == 0) {
        break;
      }
      // Records follow one another: the previous one's block 2 length and image size lie between.
      FUZZ_CHECK(info.nameLength <= 13);
      FUZZ_CHECK(info.block1Offset >= previousEnd + 2 + info.nameLength);
      FUZZ_CHECK(info.block2Offset >= info.block1Offset + 4);
      FUZZ_CHECK(static_cast<size_t>(info.block2Offset) + 8 <= size);
      previousEnd = info.block2Offset + 8;
      if (info.nameLength == 0) {
        named = false;
      } else if (info.name[0] == '.') {
        ++deleted;
      } else {
        names.push_back(NameOf(info));
      }
    }
    word = 0;
    FUZZ_CHECK(walked < count || DARUZE_ENTRYGETNEXT(handle, &info, &word) == 0);

    for (size_t i = 0; i < names.size() && i < kMostLookedUp; ++i) {
      uint16_t index = 0;
      word = 0;
      if (DARUZE_ENTRYEXISTS(handle, names[i].c_str(), &index, &word) == 1) FUZZ_CHECK(index < count);
    }
    int removed = 0;
    for (size_t i = 0; i < names.size() && removed < kMostRemoved; ++i) {
      word = 0;
      if (DARUZE_ENTRYREMOVE(handle, names[i].c_str(), &word) == 1) ++removed;
    }

    word = 0;
    bool closed = DARUZE_CLOSE(handle, &word) == 1;
    if (closed && walked == count && named && removed > 0) {
      // A record was marked, so the close compacted: the catalog holds the live records only.
      uint16_t after = 0;
      word = 0;
      int again = DARUZE_OPEN(catalog.c_str(), 1, &after, &word);
      FUZZ_CHECK(again != 0);
      FUZZ_CHECK(after == count - deleted - removed);
      DARUZE_CLOSEABORT(again, &word);
    }
  }
  daruze::ResetModule(nullptr);
  FUZZ_CHECK(counting.OutstandingBlocks() == 0);
  FUZZ_CHECK(OpenDescriptorCount() == descriptors);
  return 0;
}

// Opens any bytes as a library's catalog (beside an archive with no member), for update when the
// input's length is odd and directly when it is even, and works it through the exported functions
// as a host would: open, walk every record, look each name up, add an entry,
// remove the first few live entries, and close (which compacts). Whatever the bytes: no crash, no
// read or write out of bounds, no leaked descriptor or memory block; walked records lie inside the
// file in order; and after a close that succeeded the catalog opens again with exactly its live
// records, the added entry's payload position pointing at its payload; no working copy is left.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/platform.h"
#include "scratch_files.h"

namespace {

constexpr int kMostRemoved = 3;
constexpr size_t kMostLookedUp = 16;
constexpr char kAddedName[] = "ZZADDED.BIN";
// A kind-1 block: kind, ten bytes of the host's, the payload position, four bytes of payload.
constexpr uint8_t kAddedBlock[20] = {0x01, 0x00, 'h', 'o', 's', 't', 'd', 'a', 't', 'a', '-', '-',
                                     0, 0, 0, 0, 'p', 'a', 'y', 'l'};

daruze::runtime::Platform& machine = daruze::fuzz::Machine();

// The stored name as a string: its bytes up to the first NUL.
std::string NameOf(const EntryInfo& info) {
  size_t length = strnlen(info.name, info.nameLength);
  return std::string(info.name, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string catalog = daruze::fuzz::ScratchPath("LIB.CLB");
  daruze::fuzz::WriteWholeFile(catalog, data, size);
  const uint8_t emptyArchive = 0;
  daruze::fuzz::WriteWholeFile(daruze::fuzz::ScratchPath("LIB.CLH"), &emptyArchive, 1);
  daruze::fuzz::WriteWholeFile(daruze::fuzz::ScratchPath(kAddedName), kAddedBlock, sizeof kAddedBlock);
  const int descriptors = daruze::fuzz::OpenDescriptorCount();

  daruze::runtime::FaultPlatform counting(machine);  // no faults: it counts memory blocks
  daruze::ResetModule(&counting);
  StatusWord word = 0;
  uint16_t count = 0;
  const int16_t mode = size % 2 == 1 ? 2 : 1;
  int handle = DARUZE_OPEN(catalog.c_str(), mode, &count, &word);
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
    // A walk that reached every record makes the search complete, so a new name is appended.
    bool certain = walked == count && named;
    uint16_t index = 0;
    word = 0;
    if (DARUZE_ENTRYEXISTS(handle, kAddedName, &index, &word) == 1 || (word >> 12) != 0) certain = false;
    EntryData entry{sizeof kAddedBlock, kAddedBlock, 0, nullptr, 0};
    word = 0;
    const int added =
        DARUZE_ENTRYUPDATE(handle, &entry, daruze::fuzz::ScratchDirectory().c_str(), kAddedName, &word);
    if (added == 0) certain = false;  // the record may stand without its member
    int removed = 0;
    for (size_t i = 0; i < names.size() && removed < kMostRemoved; ++i) {
      word = 0;
      if (DARUZE_ENTRYREMOVE(handle, names[i].c_str(), &word) == 1) {
        ++removed;
      } else if ((word >> 12) != 0) {
        certain = false;  // a record may have been marked all the same
      }
    }

    word = 0;
    bool closed = DARUZE_CLOSE(handle, &word) == 1;
    if (closed && certain) {
      // When a record was marked the close compacted, and the catalog holds its live records only.
      uint16_t after = 0;
      word = 0;
      int again = DARUZE_OPEN(catalog.c_str(), 1, &after, &word);
      FUZZ_CHECK(again != 0);
      FUZZ_CHECK(after == count + added - (removed > 0 ? deleted + removed : 0));
      if (added == 1) {
        FUZZ_CHECK(DARUZE_ENTRYEXISTS(again, kAddedName, &index, &word) == 1);
        FUZZ_CHECK(DARUZE_ENTRYGETBYID(again, index, &info, &word) == 1);
        const std::vector<uint8_t> bytes = daruze::fuzz::ReadWholeFile(catalog);
        const size_t payloadPosition = static_cast<size_t>(info.block1Offset) + 4 + 12;
        FUZZ_CHECK(payloadPosition + 4 <= bytes.size());
        const uint32_t stored = bytes[payloadPosition] | bytes[payloadPosition + 1] << 8 |
                                bytes[payloadPosition + 2] << 16 | uint32_t{bytes[payloadPosition + 3]} << 24;
        FUZZ_CHECK(stored == static_cast<uint32_t>(info.block1Offset) + 4 + 16);
      }
      DARUZE_CLOSEABORT(again, &word);
    }
  }
  daruze::ResetModule(nullptr);
  FUZZ_CHECK(counting.OutstandingBlocks() == 0);
  FUZZ_CHECK(daruze::fuzz::OpenDescriptorCount() == descriptors);
  for (const std::string& name : daruze::fuzz::ScratchNames()) FUZZ_CHECK(name.compare(0, 3, "TOV") != 0);
  // Each input leaves the file system as it found it, so that libFuzzer sees every allocation of
  // the input freed within it and has no leak to look for.
  daruze::fuzz::ClearScratch();
  return 0;
}

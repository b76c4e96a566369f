// A library built, changed, read and extracted through the exported functions gives the same
// results, status words, files and bytes on the file system in memory as on the machine: what a
// test or a fuzz target finds in memory holds on disk.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dar_uze.h"
#include "library/capi/module.h"
#include "runtime/testing/memory_platform.h"
#include "runtime/platform.h"

namespace daruze::runtime {
namespace {

using Bytes = std::vector<uint8_t>;

// Everything the scenario shows: each call's result and status word in turn, and each file left
// in the folders it used with its permission bits.
struct Trace {
  // Results and words are appended in pairs, so equal positions in both lists belong to the same
  // step.
  std::vector<long> results;
  std::vector<StatusWord> words;
  std::map<std::string, std::pair<mode_t, Bytes>> files;
};

// The bytes depend only on seed and size, so the expected image can be made again for comparison.
// With seed 3, byte 0 is 3, byte 1 is 0 and byte 13 is 39 / 7 + 3 = 8.
Bytes ImageBytes(unsigned seed, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * seed) / 7 + (i % 13 == 0 ? seed : 0));
  return bytes;
}

// Writes an image file with a fixed modification time (the archive records it).
void WriteImage(Platform& platform, const std::string& path, const Bytes& bytes) {
  int fd = platform.Open(path.c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, 0644);
  // A failed assertion leaves only this helper; RunLibrary goes on and the test is still marked as
  // failed.
  ASSERT_GT(fd, 0) << path;
  ASSERT_EQ(platform.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(platform.SetFileTimes(fd, 1700000000), 0);
  platform.Close(fd);
}

std::optional<Bytes> ReadAll(Platform& platform, const std::string& path) {
  int fd = platform.Open(path.c_str(), kOpenRead, 0);
  if (fd <= 0) return std::nullopt;
  // A single read fills at most 1 MiB, far more than the images here, of which the largest has
  // 6000 bytes. A longer file would come back cut to that size.
  Bytes bytes(1 << 20);
  ssize_t n = platform.Read(fd, bytes.data(), bytes.size());
  platform.Close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// The folders are root/lib (the caller's), root/tmp ($TMPDIR) and root/out (for extraction).
Trace RunLibrary(Platform& platform, const std::string& root) {
  Trace trace;
  const std::string lib = root + "/lib";
  const std::string catalog = lib + "/LIB.CLB";
  const std::string out = root + "/out";
  // The exported functions take no platform argument, so the module is given one before the first
  // of them is called.
  ResetModule(&platform);
  auto note = [&](long result, StatusWord word) {
    trace.results.push_back(result);
    trace.words.push_back(word);
  };
  auto update = [&](int handle, const char* name) {
    // The first two bytes are the kind, 2 with the low byte first, and the caller's data follows.
    static const uint8_t block1[] = {0x02, 0x00, 'h', 'o', 's', 't'};
    static const uint8_t block2[] = {'b', 'l', 'o', 'c', 'k'};
    EntryData data{sizeof block1, block1, sizeof block2, block2, 0};
    StatusWord word = 0;
    note(DARUZE_ENTRYUPDATE(handle, &data, lib.c_str(), name, &word), word);
  };

  // The three sizes cover an image of some length, one of a single byte and an empty one.
  WriteImage(platform, lib + "/A.BMP", ImageBytes(3, 6000));
  WriteImage(platform, lib + "/B.BMP", ImageBytes(5, 1));
  WriteImage(platform, lib + "/C.BMP", Bytes{});
  StatusWord word = 0;
  int handle = DARUZE_CREATE(catalog.c_str(), &word);
  note(handle != 0, word);
  for (const char* name : {"A.BMP", "B.BMP", "C.BMP"}) update(handle, name);
  word = 0;
  note(DARUZE_CLOSE(handle, &word), word);

  uint16_t count = 0;
  word = 0;
  handle = DARUZE_OPEN(catalog.c_str(), 2, &count, &word);
  // A failed open is noted as -1, which keeps it apart from an opened library with a count of 0.
  note(handle != 0 ? count : -1, word);
  // The entry was added as B.BMP and is looked up in lower case, so both platforms must agree on
  // case.
  uint16_t index = 0;
  word = 0;
  note(DARUZE_ENTRYEXISTS(handle, "b.bmp", &index, &word) * 100 + index, word);
  word = 0;
  note(DARUZE_ENTRYREMOVE(handle, "A.BMP", &word), word);
  // The new image has other bytes and grows from 1 to 5000, so the later extraction shows which of
  // the two the archive gives back.
  WriteImage(platform, lib + "/B.BMP", ImageBytes(11, 5000));
  update(handle, "B.BMP");
  word = 0;
  note(DARUZE_CLOSE(handle, &word), word);

  // A.BMP was removed above, so asking for it exercises a missing entry on both platforms.
  for (const char* name : {"B.BMP", "C.BMP", "A.BMP"}) {
    word = 0;
    note(DARUZE_ENTRYEXTRACT(catalog.c_str(), out.c_str(), name, &word), word);
  }
  word = 0;
  note(DARUZE_OPEN((lib + "/NONE.CLB").c_str(), 1, &count, &word), word);

  word = 0;
  handle = DARUZE_OPEN(catalog.c_str(), 1, &count, &word);
  note(handle != 0 ? count : -1, word);
  EntryInfo info;
  // The word is cleared after each entry but not after the call that ends the loop, so the note
  // below the loop records that last call's word.
  for (word = 0; DARUZE_ENTRYGETNEXT(handle, &info, &word) == 1; word = 0) {
    note(info.block1Offset, word);
    // Here the word's place in the trace holds the image size, not a status.
    note(info.block2Offset, static_cast<StatusWord>(info.imageSize));
  }
  note(0, word);
  word = 0;
  note(DARUZE_CLOSEABORT(handle, &word), word);
  // Takes the platform out of the module before the caller's object can end; the memory platform
  // is a local of the test.
  ResetModule(nullptr);

  // The temporary folder is listed too, so a working file left behind on one platform only shows
  // as a difference.
  for (const std::string& folder : {lib, root + "/tmp", out}) {
    std::vector<std::string> names;
    platform.ListDirectory(folder.c_str(), names);
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      FileInfo status;
      platform.Stat(path.c_str(), status);
      // A file that cannot be read is recorded as empty, but its name still stands in the map.
      trace.files[path] = {status.permissions, ReadAll(platform, path).value_or(Bytes{})};
    }
  }
  return trace;
}

TEST(MemoryPlatformLibrary, BehavesAsOnTheMachine) {
  char pattern[] = "/tmp/memory_platform_libraryXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const char* saved = std::getenv("TMPDIR");
  // The value is copied because the setenv call below may invalidate the pointer from getenv.
  const std::optional<std::string> oldTemporary = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);

  Platform& machine = SystemPlatform();
  MemoryPlatform memory;
  // The memory platform gets the same root path as the machine, since the traces are keyed by full
  // path and compared as they are.
  ASSERT_EQ(memory.MakeDirectory(root.c_str()), 0);
  for (const char* folder : {"/lib", "/tmp", "/out"}) {
    ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
    ASSERT_EQ(memory.MakeDirectory((root + folder).c_str()), 0);
  }
  const Trace onMachine = RunLibrary(machine, root);
  const Trace inMemory = RunLibrary(memory, root);

  if (oldTemporary) {
    setenv("TMPDIR", oldTemporary->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // The folder can go before the comparisons because the traces hold all names, modes and bytes,
  // and a failed assertion below then leaves nothing on disk.
  std::filesystem::remove_all(root);

  EXPECT_EQ(inMemory.results, onMachine.results);
  EXPECT_EQ(inMemory.words, onMachine.words);
  std::vector<std::string> machineNames;
  std::vector<std::string> memoryNames;
  for (const auto& file : onMachine.files) machineNames.push_back(file.first);
  for (const auto& file : inMemory.files) memoryNames.push_back(file.first);
  // Must stop the test on a difference, as the at() calls below throw for a path that is not in
  // the map.
  ASSERT_EQ(memoryNames, machineNames);
  for (const auto& [path, file] : onMachine.files) {
    EXPECT_EQ(inMemory.files.at(path).first, file.first) << path;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of bytes.
    EXPECT_TRUE(inMemory.files.at(path).second == file.second) << path;
  }
  // Each descriptor opened on the memory platform must be closed again by the end of the scenario.
  EXPECT_EQ(memory.OpenDescriptors(), 0u);
  // The scenario did its work: B's second image came back out of the archive.
  EXPECT_EQ(onMachine.files.at(root + "/out/B.BMP").second, ImageBytes(11, 5000));
}

}  // namespace
}  // namespace daruze::runtime

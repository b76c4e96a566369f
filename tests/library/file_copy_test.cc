// A whole-file copy gives the same bytes and the same words whichever way the bytes went: copied
// within the system (a clone or a copy in the kernel), in parts, or through memory where the system
// refuses or fails part way.
#include "library/file_copy.h"

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "library/held_byte.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/testing/memory_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using runtime::Call;
using testing::Bytes;

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// Whether the platform copies between two files of `directory` within the system at all.
bool SystemCopies(runtime::Platform& platform, const std::string& directory) {
  testing::WriteFile(directory + "/probe-source", Bytes{1, 2, 3});
  int from = platform.Open((directory + "/probe-source").c_str(), runtime::kOpenRead, 0);
  int to = platform.Open((directory + "/probe-copy").c_str(),
                         runtime::kOpenReadWrite | runtime::kOpenCreate | runtime::kOpenTruncate, 0600);
  const bool copies = from > 0 && to > 0 && platform.CopyRange(to, from, 3) > 0;
  platform.Close(from);
  platform.Close(to);
  return copies;
}

void ExpectSame(const EngineStatus& got, const EngineStatus& wanted) {
  EXPECT_EQ(capi::WordOf(got), capi::WordOf(wanted));
  EXPECT_EQ(got.error, wanted.error);
}

enum class Way { System, InParts, RefusedAcrossFileSystems, RefusedByTheFileSystem, FailingPartWay };

struct WayCase {
  const char* name;
  Way way;
  std::function<void(runtime::FaultPlatform&)> arrange;
};

constexpr int64_t kPart = 1000;

const WayCase kWays[] = {
    {"as the system copies", Way::System, [](runtime::FaultPlatform&) {}},
    {"in short parts", Way::InParts, [](runtime::FaultPlatform& f) { f.ShortenCopies(kPart); }},
    {"refused across file systems", Way::RefusedAcrossFileSystems,
     [](runtime::FaultPlatform& f) { f.FailAlways(Call::CopyRange, EXDEV); }},
    {"refused by the file system", Way::RefusedByTheFileSystem,
     [](runtime::FaultPlatform& f) { f.FailAlways(Call::CopyRange, EOPNOTSUPP); }},
    {"failing after a first part", Way::FailingPartWay,
     [](runtime::FaultPlatform& f) {
       f.ShortenCopies(4096);
       f.FailNth(Call::CopyRange, 2, EIO);
     }},
};

// 0 bytes, less than and exactly one small chunk, more than one large chunk of the copy through
// memory, and a size that is no multiple of anything.
constexpr size_t kSizes[] = {0, 1, kCopyChunk, 64 * 1024 + 3, 300'007};

TEST(FileCopyTest, EveryWayGivesTheSameBytesAndWords) {
  testing::ScratchDirectory dir;
  runtime::Platform& machine = runtime::SystemPlatform();
  const bool systemCopies = SystemCopies(machine, dir.Path());
  for (size_t size : kSizes) {
    const Bytes source = Pattern(size);
    testing::WriteFile(dir / "source", source);
    // Through memory alone: the words every other way must give.
    EngineStatus oracleSource, oracleDestination;
    {
      runtime::FaultPlatform faults(machine);
      faults.FailAlways(Call::CopyRange, EOPNOTSUPP);
      ASSERT_TRUE(CopyWholeFile(faults, (dir / "source").c_str(), (dir / "oracle").c_str(), oracleSource,
                                oracleDestination));
      ASSERT_EQ(testing::ReadFile(dir / "oracle"), source);
    }
    for (const WayCase& c : kWays) {
      for (Durability durability : {Durability::Cached, Durability::Synced}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes" +
                     (durability == Durability::Synced ? ", synced" : ""));
        testing::WriteFile(dir / "copy", Bytes{9, 9, 9});  // emptied by the copy
        runtime::FaultPlatform faults(machine);
        c.arrange(faults);
        EngineStatus sourceWord, destinationWord;
        ASSERT_TRUE(CopyWholeFile(faults, (dir / "source").c_str(), (dir / "copy").c_str(), sourceWord,
                                  destinationWord, durability));
        EXPECT_EQ(testing::ReadFile(dir / "copy"), source);
        ExpectSame(sourceWord, oracleSource);
        ExpectSame(destinationWord, oracleDestination);
        EXPECT_EQ(faults.OutstandingBlocks(), 0);
        if (size == 0) continue;
        const uint64_t reads = faults.Count(Call::Read);
        switch (c.way) {
          case Way::System:
            if (systemCopies) {
              EXPECT_EQ(reads, 0u);
            }
            break;
          case Way::InParts:
            // Each short copy is followed by another for the rest.
            if (systemCopies) {
              EXPECT_EQ(reads, 0u);
              EXPECT_EQ(faults.Count(Call::CopyRange), (size + kPart - 1) / kPart);
            }
            break;
          case Way::RefusedAcrossFileSystems:
          case Way::RefusedByTheFileSystem:
            EXPECT_EQ(faults.Count(Call::CopyRange), 1u);
            EXPECT_GT(reads, 0u);
            break;
          case Way::FailingPartWay:
            if (systemCopies && size > 4096) {
              EXPECT_GT(reads, 0u);
            }
            break;
        }
      }
    }
  }
}

// A destination that fills up while the system copies reports what the copy through memory
// reports when it fills up: the destination's write, with the disk full.
TEST(FileCopyTest, AFullDiskDuringTheSystemsCopyGivesTheWordsOfTheCopyThroughMemory) {
  const Bytes source = Pattern(3000);
  EngineStatus words[2][2];
  for (int throughMemory = 0; throughMemory < 2; ++throughMemory) {
    runtime::MemoryPlatform memory;
    ASSERT_EQ(memory.MakeDirectory("/work"), 0);
    ASSERT_TRUE(memory.WriteFile("/work/source", source.data(), source.size()));
    memory.SetFreeBytes(1000);
    runtime::FaultPlatform faults(memory);
    if (throughMemory != 0) faults.FailAlways(Call::CopyRange, EXDEV);
    EngineStatus& sourceWord = words[throughMemory][0];
    EngineStatus& destinationWord = words[throughMemory][1];
    EXPECT_FALSE(CopyWholeFile(faults, "/work/source", "/work/copy", sourceWord, destinationWord));
    EXPECT_EQ(faults.Count(Call::CopyRange) > 1, throughMemory == 0);
    EXPECT_TRUE(library::HasFailure(destinationWord));
    EXPECT_FALSE(library::HasFailure(sourceWord));
    EXPECT_EQ(faults.OutstandingBlocks(), 0);
    EXPECT_EQ(memory.OpenDescriptors(), 0u);
  }
  ExpectSame(words[0][0], words[1][0]);
  ExpectSame(words[0][1], words[1][1]);
}

// The byte an appending session holds back from the disk is copied as the session's readers see it,
// not as the disk holds it.
TEST(FileCopyTest, AHeldByteIsCopiedAsItsReadersSeeIt) {
  testing::ScratchDirectory dir;
  runtime::Platform& machine = runtime::SystemPlatform();
  const Bytes onDisk = Pattern(5000);
  testing::WriteFile(dir / "source", onDisk);
  runtime::FileInfo identity;
  ASSERT_EQ(machine.Stat((dir / "source").c_str(), identity), 0);
  HeldByte held(machine);
  held.Hold(identity, 4000, onDisk[4000]);
  const unsigned char value = static_cast<unsigned char>(onDisk[4000] ^ 0xFF);
  int fd = held.Open((dir / "source").c_str(), runtime::kOpenReadWrite, 0);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(held.Seek(fd, 4000, runtime::SeekFrom::Start), 4000);
  ASSERT_EQ(held.Write(fd, &value, 1), 1);
  held.Close(fd);
  ASSERT_EQ(testing::ReadFile(dir / "source"), onDisk);

  EngineStatus sourceWord, destinationWord;
  ASSERT_TRUE(CopyWholeFile(held, (dir / "source").c_str(), (dir / "copy").c_str(), sourceWord, destinationWord));
  Bytes seen = onDisk;
  seen[4000] = value;
  EXPECT_EQ(testing::ReadFile(dir / "copy"), seen);
}

}  // namespace
}  // namespace daruze::library

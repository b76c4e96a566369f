#include "archive/member_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/member_archive.h"
#include "format/crc16.h"
#include "format/names.h"
#include "runtime/files.h"
#include "runtime/testing/fault_platform.h"
#include "test_files.h"

namespace daruze::archive {
namespace {

using runtime::Stream;
using testing::ReadFile;
using testing::Outcome;
using testing::WriteFile;

// A stored member with a fixed time stamp.
std::string StoredMember(const std::string& name, const std::string& data) {
  std::string body = "-lh0-";
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) body += static_cast<char>(v >> (8 * i));
  };
  put32(static_cast<uint32_t>(data.size()));
  put32(static_cast<uint32_t>(data.size()));
  body += {0x20, 0x6d, 0x36, 0x5d, 0x20, 0, static_cast<char>(name.size())};
  body += name;
  uint16_t crc = format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  body += {static_cast<char>(crc), static_cast<char>(crc >> 8)};
  unsigned sum = 0;
  for (char c : body) sum += static_cast<uint8_t>(c);
  return std::string{static_cast<char>(body.size()), static_cast<char>(sum)} + body + data;
}

// An archive of `count` members M0000.BIN..., with a second member of the name DUP.BIN, and one
// whose name differs from another's only in case.
std::string Archive(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.BIN", i);
    bytes += StoredMember(name, std::string(static_cast<size_t>(3000 + i % 7), static_cast<char>('a' + i % 26)));
    if (i == count / 3) bytes += StoredMember("DUP.BIN", "first");
    if (i == count / 2) bytes += StoredMember("dup.bin", "second");
  }
  return bytes + std::string(1, '\0');
}

const char* const kNames[] = {"M0000.BIN", "m0001.bin", "M0150.BIN", "M0299.BIN", "DUP.BIN", "Dup.Bin",
                              "M0300.BIN", "NONE.BIN", "M000.BIN", "NEW.BIN"};

// Counts the bytes asked for by reads.
class ReadCounting final : public runtime::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  int64_t Read(runtime::FileHandle file, void* buffer, size_t count) override {
    bytes += count;
    return PlatformWrapper::Read(file, buffer, count);
  }
  int64_t ReadAt(runtime::FileHandle file, void* buffer, size_t count, int64_t offset) override {
    bytes += count;
    return PlatformWrapper::ReadAt(file, buffer, count, offset);
  }
  runtime::FileHandle MakeTemporary(char* pattern) override {
    ++named;
    return PlatformWrapper::MakeTemporary(pattern);
  }
  runtime::FileHandle Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) override {
    ++opens;
    return PlatformWrapper::Open(path, flags, permissions);
  }
  uint64_t bytes = 0;
  int named = 0;  // files made under a name of their own
  int opens = 0;
};

class MemberCacheTest : public ::testing::Test {
 protected:
  using Answer = std::pair<std::string, int64_t>;
  // The straight walk's answer: how the search ends, and the offset of the header it finds.
  Answer Walked(const std::string& name) {
    // Header by header through the file's bytes, as they stand.
    const std::string file = ReadFile(archive_);
    size_t at = 0;
    while (at < file.size() && file[at] != '\0') {
      const size_t size = static_cast<uint8_t>(file[at]);
      if (at + size + 2 > file.size()) return {Outcome(ArchiveReadFailure(0)), -1};
      std::string block = file.substr(at, size + 2);
      format::MemberHeader header(reinterpret_cast<uint8_t*>(block.data()));
      if (!header.FieldsFit() || format::HeaderChecksum(header.Bytes()) != header.Checksum()) {
        return {Outcome(ArchiveDamage()), -1};
      }
      if (header.NameLength() == 0) break;
      if (format::EqualIgnoringCase(header.NameText(), name)) return {Outcome(EngineStatus::Ok()), static_cast<int64_t>(at)};
      at += header.BlockSize() + header.PackedSize();
    }
    return {Outcome(NoSuchMember()), -1};
  }
  // The answer of a fresh archive object that asks the cache (and makes it when it does not hold).
  Answer Cached(const std::string& name) {
    MemberArchive cached(platform_, coder_);
    cached.indexes.UseCache(archive_, cache_, 0);
    int64_t offset = -1;
    const EngineStatus located = cached.reader.LocateMember(archive_.c_str(), name, offset);
    return {Outcome(located), located.ok() ? offset : -1};
  }
  void ExpectTheWalksAnswers() {
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Cached(name), Walked(name));
    }
  }

  testing::ScratchDirectory dir_;
  ReadCounting counting_{runtime::SystemPlatform()};
  runtime::FaultPlatform platform_{counting_};
  compression::StreamCoder coder_{platform_};
  std::string archive_ = dir_ / "LIB.CLH";
  std::string cache_ = dir_ / "LIB.CLX";
};

TEST_F(MemberCacheTest, GivesTheStraightWalksAnswerWithoutWalking) {
  WriteFile(archive_, Archive(300));
  ExpectTheWalksAnswers();
  ASSERT_FALSE(ReadFile(cache_).empty()) << "the first search makes the cache";
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LIB.CLH", "LIB.CLX"}));
  // Where files without a name can be had, the cache is one until it is whole: a search that is
  // ended during its walk leaves no file behind.
  std::string path;
  const runtime::FileHandle probe = runtime::SystemPlatform().OpenAnonymous(dir_.Path().c_str(), 0600, path);
  if (probe > 0) {
    runtime::SystemPlatform().Close(probe);
    EXPECT_EQ(counting_.named, 0);
  }
  // A search through the cache reads a few small blocks (the cache's header and slots, the last
  // member and the header found), where the walk reads every member before the one it finds.
  const uint64_t before = counting_.bytes;
  EXPECT_NE(Cached("M0299.BIN").second, -1);
  EXPECT_LT(counting_.bytes - before, 8192u);
  const uint64_t walked = counting_.bytes;
  MemberArchive walking(platform_, coder_);
  int64_t offset = -1;
  EXPECT_TRUE(walking.reader.LocateMember(archive_.c_str(), "M0299.BIN", offset).ok());
  EXPECT_GT(counting_.bytes - walked, 800000u);
  ExpectTheWalksAnswers();
}

TEST_F(MemberCacheTest, IsNotBelievedOnceTheArchiveOrTheCacheChanges) {
  WriteFile(archive_, Archive(300));
  ExpectTheWalksAnswers();
  const std::string made = ReadFile(cache_);
  // The archive grows by a member: the cache is stale, and made anew.
  std::string grown = Archive(300);
  grown.pop_back();
  WriteFile(archive_, grown + StoredMember("NEW.BIN", "new") + std::string(1, '\0'));
  ExpectTheWalksAnswers();
  EXPECT_NE(Walked("NEW.BIN").second, -1);
  EXPECT_NE(ReadFile(cache_), made);
  // A cache cut short, or with any of its bytes changed, still leaves the walk's answers.
  const std::string good = ReadFile(cache_);
  for (size_t at : {size_t{0}, size_t{30}, size_t{90}, size_t{200}, good.size() / 2, good.size() - 1}) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE("byte " + std::to_string(at) + (cut ? " cut" : " changed"));
      std::string bad = good;
      if (cut) {
        bad.resize(at);
      } else {
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      }
      WriteFile(cache_, bad);
      ExpectTheWalksAnswers();
    }
  }
}

TEST_F(MemberCacheTest, AKeptIndexAnswersAsTheWalkWithoutOpeningTheArchive) {
  WriteFile(archive_, Archive(300));
  MemberArchive kept(platform_, coder_);
  const auto located = [&](const char* name) -> Answer {
    int64_t offset = -1;
    const EngineStatus status = kept.reader.LocateMember(archive_.c_str(), name, offset);
    return {Outcome(status), status.ok() ? offset : -1};
  };
  // The first searches walk as far as each needs, to the end for a name the archive does not hold;
  // the same names again are answered by the index the walk left, and the archive is not opened.
  for (const char* name : kNames) EXPECT_EQ(located(name), Walked(name)) << name;
  const int opens = counting_.opens;
  for (const char* name : kNames) EXPECT_EQ(located(name), Walked(name)) << name;
  EXPECT_EQ(counting_.opens, opens);
  // Changed, the archive is opened and walked again.
  std::string grown = Archive(300);
  grown.pop_back();
  WriteFile(archive_, grown + StoredMember("NEW.BIN", "new") + std::string(1, '\0'));
  for (const char* name : kNames) EXPECT_EQ(located(name), Walked(name)) << name;
  EXPECT_GT(counting_.opens, opens);
}

TEST_F(MemberCacheTest, IsMadeOnlyForAnArchiveThatEndsWithItsEndByte) {
  std::string bytes = Archive(50);
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"no end byte", bytes.substr(0, bytes.size() - 1)},
      {"bytes behind the end byte", bytes + "tail"},
      {"a nameless header", StoredMember("", "x") + bytes},
      {"a header whose sum does not hold", bytes.substr(0, 1) + "\x01" + bytes.substr(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(archive_, c.archive);
    ::unlink(cache_.c_str());
    ExpectTheWalksAnswers();
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"LIB.CLH"});
  }
}

TEST_F(MemberCacheTest, LeavesAFileAtItsPathThatIsNoCacheAlone) {
  WriteFile(archive_, Archive(300));
  for (const std::string& foreign : {std::string("the host's own notes"), std::string()}) {
    SCOPED_TRACE(foreign.empty() ? "an empty file" : "a file of text");
    WriteFile(cache_, foreign);
    ExpectTheWalksAnswers();
    EXPECT_EQ(ReadFile(cache_), foreign);
  }
}

TEST_F(MemberCacheTest, AWriterAddsWhereTheWalkWouldAndMakesNoCache) {
  const std::string image = dir_ / "IMAGE.BMP";
  WriteFile(image, std::string(2000, 'x') + "tail of the image");
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  const std::string walkedPath = dir_ / "WALKED.CLH";
  // A new name, and names the archive holds (the first of two, another letter case): the same
  // bytes as the walk's, and the end as the walk finds it.
  for (const char* name : {"NEW.BIN", "M0150.BIN", "dup.BIN"}) {
    SCOPED_TRACE(name);
    WriteFile(archive_, Archive(300));
    WriteFile(walkedPath, Archive(300));
    ::unlink(cache_.c_str());
    ExpectTheWalksAnswers();
    ASSERT_FALSE(ReadFile(cache_).empty());
    MemberArchive writer(platform_, coder_);
    writer.indexes.UseCache(archive_, cache_, 0, false);
    int64_t end = -1;
    const uint64_t before = counting_.bytes;
    ASSERT_TRUE(writer.reader.EndByteAt(archive_.c_str(), end).ok());
    EXPECT_EQ(end, static_cast<int64_t>(Archive(300).size()) - 1);
    ASSERT_TRUE(writer.writer.AddMember(MemberSource{name, image.c_str(), {}}, archive_.c_str()).ok());
    if (std::string(name) == "NEW.BIN") {
      EXPECT_LT(counting_.bytes - before, 300u * 1024) << "a walk reads the whole archive, over 900 KB";
    }
    MemberArchive walking(platform_, coder_);
    ASSERT_TRUE(walking.writer.AddMember(MemberSource{name, image.c_str(), {}}, walkedPath.c_str()).ok());
    EXPECT_EQ(ReadFile(archive_), ReadFile(walkedPath));
  }
  // Its searches find no cache that holds, and make none.
  ::unlink(cache_.c_str());
  MemberArchive writer(platform_, coder_);
  writer.indexes.UseCache(archive_, cache_, 0, false);
  int64_t offset = -1;
  EXPECT_TRUE(writer.reader.LocateMember(archive_.c_str(), "M0299.BIN", offset).ok());
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"IMAGE.BMP", "LIB.CLH", "WALKED.CLH"}));
}

}  // namespace
}  // namespace daruze::archive

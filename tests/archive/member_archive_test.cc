#include "archive/member_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/header_walk.h"
#include "archive/tail_moves.h"
#include "format/crc16.h"
#include "format/names.h"
#include "runtime/testing/anonymous_files.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/files.h"
#include "test_files.h"

namespace daruze::archive {
namespace {

using namespace format;

using runtime::Call;
using runtime::Stream;
using testing::Fixture;
using testing::OpenDescriptors;
using testing::ReadFile;
using testing::Outcome;
using testing::WriteFile;

// A stored member as another tool writes it (time 13:45:30, date 2026-12-22).
std::string StoredMember(const std::string& name, const std::string& data, uint8_t attribute = 0x20) {
  // The body starts behind the size and checksum bytes, because neither of those counts itself. It
  // takes 5 + 4 + 4 + 7 + 2 = 22 bytes plus the name, so A.TXT gives a header size of 27 and a
  // block of 29 bytes.
  std::string body = "-lh0-";
  auto put32 = [&](uint32_t v) {
    // Shifting out the low byte first makes the field little-endian whatever the host's byte order
    // is.
    for (int i = 0; i < 4; ++i) body += static_cast<char>(v >> (8 * i));
  };
  // Packed and original size are equal because stored data is not compressed. Extraction relies on
  // this: a stored member whose two sizes differ is reported as damaged.
  put32(static_cast<uint32_t>(data.size()));
  put32(static_cast<uint32_t>(data.size()));
  // DOS time counts in steps of two seconds, so the 15 stands for second 30. The three parts give
  // 26624 + 1440 + 15 = 28079, or 0x6DAF.
  uint16_t time = (13 << 11) | (45 << 5) | 15;
  // DOS years count from 1980, so 2026 is kept as 46. The value is 23552 + 384 + 22 = 23958, or
  // 0x5D96.
  uint16_t date = ((2026 - 1980) << 9) | (12 << 5) | 22;
  // The zero behind the attribute is the header level. The name length has to be the last byte
  // here, directly in front of the name.
  body += {static_cast<char>(time), static_cast<char>(time >> 8), static_cast<char>(date),
           static_cast<char>(date >> 8), static_cast<char>(attribute), 0,
           static_cast<char>(name.size())};
  body += name;
  // The CRC-16 covers the data alone, while the checksum below covers the header alone.
  uint16_t crc = format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  body += {static_cast<char>(crc), static_cast<char>(crc >> 8)};
  unsigned sum = 0;
  // The cast to an unsigned byte keeps characters above 0x7F, such as CRC bytes, from being added
  // as negative numbers. Only the low eight bits of the sum are stored.
  for (char c : body) sum += static_cast<uint8_t>(c);
  // The braces make a string of two characters. Parentheses would select the constructor that
  // takes a count and a fill character.
  return std::string{static_cast<char>(body.size()), static_cast<char>(sum)} + body + data;
}

// Neighbouring bytes differ by 7, and the sequence repeats only after 256 bytes because 7 is odd.
// Different seeds start it at different values, so data from one block is not mistaken for data
// from another. Seed 1 begins 1, 8, 15.
std::string Pattern(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + seed);
  return bytes;
}

// The oracle: a straight walk of the headers, byte by byte through the file as it stands, written
// here once more so that the block walk and the indexes are compared with it.
struct StraightWalk {
  std::vector<int64_t> offsets;  // of every header the walk took
  std::vector<std::string> names;
  Ending ending = Ending::EndOfFile;
  // How a search for a member ends there: Done at `found`, or the code the walk ended with.
  EngineStatus Find(const std::string& name, int64_t& found) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) return NoSuchMember();
      if (!name.empty() && EqualIgnoringCase(names[i], name)) {
        found = offsets[i];
        return EngineStatus::Ok();
      }
    }
    if (ending == Ending::CutHeader) return ArchiveReadFailure(0);
    if (ending == Ending::SmallHeader || ending == Ending::BadChecksum) return ArchiveDamage();
    return NoSuchMember();
  }
};

StraightWalk WalkStraight(const std::string& file) {
  StraightWalk walk;
  size_t at = 0;
  for (;;) {
    if (at >= file.size()) {
      walk.ending = at > file.size() ? Ending::DataPastEnd : Ending::EndOfFile;
      return walk;
    }
    const size_t size = static_cast<uint8_t>(file[at]);
    if (size == kEndOfArchive) {
      walk.ending = Ending::EndByte;
      return walk;
    }
    if (at + size + 2 > file.size()) {
      walk.ending = Ending::CutHeader;
      return walk;
    }
    std::string block = file.substr(at, size + 2);
    MemberHeader header(reinterpret_cast<uint8_t*>(block.data()));
    if (!header.FieldsFit()) {
      walk.ending = Ending::SmallHeader;
      return walk;
    }
    if (HeaderChecksum(header.Bytes()) != header.Checksum()) {
      walk.ending = Ending::BadChecksum;
      return walk;
    }
    walk.offsets.push_back(static_cast<int64_t>(at));
    walk.names.emplace_back(reinterpret_cast<const char*>(header.Name()), header.NameLength());
    at += header.BlockSize() + header.PackedSize();
  }
}

// The operations, with no index kept from one to the next; the kept indexes are compared with them
// in tests/library/index_oracle_test.cc.
class MemberArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptors_ = OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(faults_.OutstandingBlocks(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors_);
  }

  // Copies a fixture into the scratch directory and returns its path there.
  std::string Copy(const std::string& fixture) {
    // The name is the same each time, so a second copy in one test overwrites the first. Tests use
    // this to start every case from an unchanged archive.
    std::string path = dir_ / "archive.lzh";
    WriteFile(path, ReadFile(Fixture(fixture)));
    return path;
  }

  testing::ScratchDirectory dir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_{posix_};
  compression::StreamCoder coder_{faults_};
  // Keeping no index, so that each operation walks anew.
  MemberArchive archive_{faults_, coder_, false};
  int descriptors_ = 0;
};

// Each header is read whole and checked before a member is expanded from it; one a salvage search
// found need not hold its checksum, but its fields must lie inside it.
TEST_F(MemberArchiveTest, EveryHeaderIsCheckedBeforeItsMemberIsRead) {
  std::string good = StoredMember("A.TXT", "abc");
  std::string badSum = good;
  badSum[1] = static_cast<char>(badSum[1] + 1);
  // H = 21 and a name running into the CRC-16 field, with checksums that hold.
  std::string tooSmall = std::string{21, 0} + std::string(21, '\0');
  std::string longName = good;
  longName[kNameLengthAt] = 6;
  longName[1] = static_cast<char>(longName[1] + 1);
  struct Case {
    const char* what;
    std::string bytes;
    EngineStatus held;   // ExpandMemberAt
    EngineStatus found;  // ExpandFoundMemberAt
  } cases[] = {
      {"empty file", "", NoSuchMember(), NoSuchMember()},
      {"end-of-archive byte", std::string(1, '\0'), NoSuchMember(), NoSuchMember()},
      {"good header", good, EngineStatus::Ok(), EngineStatus::Ok()},
      {"cut short", good.substr(0, 20), ArchiveReadFailure(0), ArchiveReadFailure(0)},
      {"bad checksum", badSum, ArchiveDamage(), EngineStatus::Ok()},
      {"header size below 22", tooSmall, ArchiveDamage(), ArchiveDamage()},
      {"name longer than the header", longName, ArchiveDamage(), ArchiveDamage()},
  };
  std::string path = dir_ / "h.lzh";
  std::string out = dir_ / "out.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    for (bool held : {true, false}) {
      Stream destination(faults_);
      ASSERT_TRUE(destination.Open(out.c_str(), Stream::Style::Create));
      EngineStatus result = held ? archive_.reader.ExpandMemberAt(path.c_str(), 0, destination)
                                : archive_.reader.ExpandFoundMemberAt(path.c_str(), 0, destination);
      ASSERT_TRUE(destination.Close());
      EXPECT_EQ(Outcome(result), Outcome(held ? c.held : c.found));
      // The data read is the member's, right behind its header.
      if (result.ok()) {
        EXPECT_EQ(ReadFile(out), "abc");
      }
    }
  }
  WriteFile(path, good);
  Stream destination(faults_);
  ASSERT_TRUE(destination.Open(out.c_str(), Stream::Style::Create));
  faults_.FailNth(Call::Allocate, 1, ENOMEM);
  EXPECT_EQ(Outcome(archive_.reader.ExpandMemberAt(path.c_str(), 0, destination)), Outcome(OutOfMemory(0)));
  ASSERT_TRUE(destination.Close());
}

TEST_F(MemberArchiveTest, LocateMemberFollowsTheNameRuleAndItsStops) {
  struct Case {
    const char* fixture;
    const char* path;
    EngineStatus result;
  } cases[] = {
      {"stored.lzh", "C:\\IMAGES\\data.bin", EngineStatus::Ok()},
      {"stored.lzh", "data.bin", EngineStatus::Ok()},
      {"stored.lzh", "/out/Data.Bin", EngineStatus::Ok()},
      {"stored.lzh", "NOCRC.BIN", EngineStatus::Ok()},
      {"stored.lzh", "C:\\IMAGES\\", NoSuchMember()},
      {"stored.lzh", "C:", NoSuchMember()},
      {"stored.lzh", "", NoSuchMember()},
      {"stored.lzh", "DATA.BI", NoSuchMember()},
      {"directory_name.lzh", "IMG01.BMP", NoSuchMember()},
      {"directory_name.lzh", "SUB\\IMG01.BMP", NoSuchMember()},
      {"directory_name.lzh", "sub/img02.bmp", NoSuchMember()},
      {"directory_name.lzh", "LAST.TXT", EngineStatus::Ok()},
      {"nameless.lzh", "FIRST.TXT", EngineStatus::Ok()},
      {"nameless.lzh", "HIDDEN.TXT", NoSuchMember()},
      {"bad_checksum.lzh", "FIRST.TXT", EngineStatus::Ok()},
      {"bad_checksum.lzh", "LAST.TXT", ArchiveDamage()},
      {"no_end_byte.lzh", "LAST.TXT", EngineStatus::Ok()},
      {"no_end_byte.lzh", "OTHER.TXT", NoSuchMember()},
  };
  // With no index kept, and with the index kept from one search to the next (the cases of one
  // fixture follow each other), walked only as far as each search needs: the answers of the
  // straight walk.
  MemberArchive keeping(faults_, coder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.path);
    const std::string file = ReadFile(Fixture(c.fixture));
    int64_t expected = -1;
    ASSERT_EQ(Outcome(WalkStraight(file).Find(std::string(LastComponent(c.path)), expected)), Outcome(c.result));
    for (MemberArchive* archive : {&archive_, &keeping}) {
      int64_t offset = -1;
      EXPECT_EQ(Outcome(archive->reader.LocateMember(Fixture(c.fixture).c_str(), LastComponent(c.path), offset)), Outcome(c.result));
      if (c.result.ok()) {
        EXPECT_EQ(offset, expected);
      }
    }
    if (c.result.ok()) {
      SurveyedMember member;
      ASSERT_EQ(Outcome(archive_.reader.DescribeMember(Fixture(c.fixture).c_str(), LastComponent(c.path), member)), Outcome(EngineStatus::Ok()));
      EXPECT_EQ(member.offset, static_cast<uint64_t>(expected));
      EXPECT_TRUE(EqualIgnoringCase(member.name, LastComponent(c.path)));
    }
  }
  for (const std::string& empty : {std::string(), std::string(1, '\0')}) {
    std::string path = dir_ / "empty.lzh";
    WriteFile(path, empty);
    int64_t offset = -1;
    EXPECT_EQ(Outcome(archive_.reader.LocateMember(path.c_str(), "ANY.BMP", offset)), Outcome(NoSuchMember()));
  }
}

TEST_F(MemberArchiveTest, ANewMembersHeaderDescribesTheSource) {
  struct Case {
    std::string file;  // one POSIX component; "\\" and ":" split it into the member name
    std::string name;
    mode_t mode;
    uint8_t attribute;
  } cases[] = {
      {"c:\\data\\img01.bmp", "IMG01.BMP", 0644, 0x20},
      {"\xE4z.bin", "\xE4Z.BIN", 0444, 0x21},
      {"abcdefghijklmnopqrs", "ABCDEFGHIJKLMNOPQRS", 0600, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / c.file;
    WriteFile(path, "content");
    struct timespec times[2] = {{1790000000, 0}, {1790000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string archive = dir_ / "new.lzh";
    ASSERT_EQ(Outcome(archive_.writer.AddMember(path.c_str(), archive.c_str())), Outcome(EngineStatus::Ok()));
    std::string bytes = ReadFile(archive);
    ASSERT_GT(bytes.size(), 22 + c.name.size());
    const auto* block = reinterpret_cast<uint8_t*>(bytes.data());
    MemberHeader header(const_cast<uint8_t*>(block));
    size_t n = c.name.size();
    EXPECT_EQ(header.HeaderSize(), 22 + n);
    EXPECT_EQ(header.NameLength(), n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 22), n), c.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 2), 5), "-lh1-");
    EXPECT_EQ(header.Checksum(), HeaderChecksum(block));
    EXPECT_EQ(header.OriginalSize(), 7u);
    EXPECT_EQ(header.Crc(), format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>("content"), 7));
    runtime::DosStamp stamp = runtime::PackDosStamp(1790000000);
    EXPECT_EQ(header.Time(), stamp.time);
    EXPECT_EQ(header.Date(), stamp.date);
    EXPECT_EQ(header.Attribute(), c.attribute);
    EXPECT_EQ(header.Level(), 0);
    EXPECT_EQ(bytes.size(), header.BlockSize() + header.PackedSize() + 1);
    ASSERT_EQ(unlink(archive.c_str()), 0);
  }
}

TEST_F(MemberArchiveTest, ShiftTailMovesEveryByteBehindFrom) {
  const size_t pass = kMovePass;
  for (size_t tail : {size_t{1}, size_t{499}, size_t{500}, size_t{501}, size_t{1000}, size_t{1001},
                      pass - 1, pass, pass + 1, 2 * pass + 7}) {
    for (int64_t gap : {int64_t{1}, int64_t{33}, int64_t{600}}) {
      SCOPED_TRACE(std::to_string(tail) + " bytes moved by " + std::to_string(gap));
      std::string head = Pattern(40, 9);
      std::string bytes = head + Pattern(static_cast<size_t>(gap), 1) + Pattern(tail, 5);
      std::string path = dir_ / "shift.bin";
      WriteFile(path, bytes);
      Stream stream(faults_);
      ASSERT_TRUE(stream.Open(path.c_str(), Stream::Style::Update));
      EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 40, 40 + gap)), Outcome(EngineStatus::Ok()));
      ASSERT_TRUE(stream.Close());
      EXPECT_EQ(ReadFile(path), head + Pattern(tail, 5));
    }
  }
  std::string path = dir_ / "shift.bin";
  WriteFile(path, Pattern(100, 1));
  Stream stream(faults_);
  ASSERT_TRUE(stream.Open(path.c_str(), Stream::Style::Update));
  EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 10, 10)), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 11, 10)), Outcome(ArchiveDamage()));
  faults_.FailNth(Call::Allocate, 1, ENOMEM);
  EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 0, 10)), Outcome(OutOfMemory(0)));
  faults_.FailNth(Call::Read, 1, EIO);
  EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 0, 10)), Outcome(ArchiveReadFailure(0)));
  faults_.FailNth(Call::Truncate, 1, EIO);
  EXPECT_EQ(Outcome(ShiftTail(faults_, stream, 0, 10)), Outcome(ArchiveWriteFailure(0)));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(ReadFile(path), Pattern(100, 1).substr(10) + Pattern(100, 1).substr(90));
}

TEST_F(MemberArchiveTest, DeleteMemberRemovesAndMovesTheRest) {
  std::string drop = StoredMember("DROP.BIN", Pattern(77, 1));
  struct Case {
    const char* fixture;
    const char* name;
    EngineStatus result;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"tail1000.lzh", "drop.bin", EngineStatus::Ok(),
       StoredMember("KEEP.BIN", Pattern(967, 2)) + std::string(1, '\0')},
      {"tail1001.lzh", "C:\\LIB\\DROP.BIN", EngineStatus::Ok(),
       StoredMember("KEEP.BIN", Pattern(968, 2)) + std::string(1, '\0')},
      {"tail1000.lzh", "KEEP.BIN", EngineStatus::Ok(), drop + std::string(1, '\0')},
      {"tail1000.lzh", "OTHER.BIN", NoSuchMember(), ""},
      {"bad_checksum.lzh", "LAST.TXT", ArchiveDamage(), ""},
      {"bad_checksum.lzh", "FIRST.TXT", EngineStatus::Ok(), ""},
      {"no_end_byte.lzh", "LAST.TXT", ArchiveDamage(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.name);
    std::string path = Copy(c.fixture);
    std::string before = ReadFile(path);
    EXPECT_EQ(Outcome(archive_.writer.DeleteMember(c.name, path.c_str())), Outcome(c.result));
    if (c.after.empty()) {
      if (!c.result.ok()) {
        EXPECT_EQ(ReadFile(path), before);
      }
    } else {
      EXPECT_EQ(ReadFile(path), c.after);
    }
  }
  // The member in front of a bad header can be removed; the bad header then comes first.
  std::string path = Copy("bad_checksum.lzh");
  std::string first = StoredMember("FIRST.TXT", "first member\n");
  ASSERT_EQ(Outcome(archive_.writer.DeleteMember("FIRST.TXT", path.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(path), ReadFile(Fixture("bad_checksum.lzh")).substr(first.size()));

  WriteFile(path, StoredMember("ONLY.BIN", "x") + std::string(1, '\0'));
  EXPECT_EQ(Outcome(archive_.writer.DeleteMember("ONLY.BIN", path.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(path), std::string(1, '\0'));
  EXPECT_EQ(Outcome(archive_.writer.DeleteMember("ONLY.BIN", path.c_str())), Outcome(NoSuchMember()));
  EXPECT_EQ(Outcome(archive_.writer.DeleteMember("ONLY.BIN", (dir_ / "missing.lzh").c_str())), Outcome(ArchiveOpenFailure(0)));
  EXPECT_EQ(Outcome(archive_.writer.DeleteMember("ONLY.BIN", dir_.Path().c_str())), Outcome(ArchiveOpenFailure(0)));
}

TEST_F(MemberArchiveTest, DeleteMemberReportsEachFailedStep) {
  struct Case {
    const char* fixture;
    const char* name;
    Call call;
    uint64_t nth;
    EngineStatus result;
  } cases[] = {
      {"tail1000.lzh", "DROP.BIN", Call::Open, 1, ArchiveOpenFailure(0)},
      {"tail1000.lzh", "DROP.BIN", Call::Allocate, 1, OutOfMemory(0)},  // the move buffer
      // A read of the headers' walk that fails is tried once more, on an index made anew.
      {"tail1000.lzh", "DROP.BIN", Call::ReadAt, 1, EngineStatus::Ok()},
      {"tail1000.lzh", "DROP.BIN", Call::Read, 1, ArchiveReadFailure(0)},
      {"tail1000.lzh", "DROP.BIN", Call::Truncate, 1, ArchiveWriteFailure(0)},
      {"tail1000.lzh", "KEEP.BIN", Call::Truncate, 1, ArchiveWriteFailure(0)},
      // The final flush writes the moved bytes; its failure is a lost write, not success.
      {"tail1000.lzh", "DROP.BIN", Call::Write, 1, ArchiveWriteFailure(0)},
      {"tail1000.lzh", "DROP.BIN", Call::Close, 1, ArchiveWriteFailure(0)},
      {"tail1000.lzh", "KEEP.BIN", Call::Close, 1, ArchiveWriteFailure(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + runtime::CallName(c.call) + " " +
                 std::to_string(c.nth));
    std::string path = Copy(c.fixture);
    faults_.FailNth(c.call, c.nth, EIO);
    const EngineStatus deleted = archive_.writer.DeleteMember(c.name, path.c_str());
    EXPECT_EQ(Outcome(deleted), Outcome(c.result));
    // The error number is that of the call that failed.
    if (!deleted.ok()) {
      EXPECT_EQ(deleted.error, EIO);
    }
    faults_.Clear();
  }
  // A walk whose reads fail each time is reported, and the archive left as it was, by removal and
  // extraction alike.
  std::string path = Copy("tail1000.lzh");
  faults_.FailAlways(Call::ReadAt, EIO);
  EXPECT_EQ(Outcome(archive_.writer.DeleteMember("DROP.BIN", path.c_str())), Outcome(ArchiveReadFailure(0)));
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember(path.c_str(), (dir_ / "KEEP.BIN").c_str())), Outcome(ArchiveReadFailure(0)));
  faults_.Clear();
  EXPECT_EQ(ReadFile(path), ReadFile(Fixture("tail1000.lzh")));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"archive.lzh"});
}

TEST_F(MemberArchiveTest, ExtractMemberRecreatesStoredMembers) {
  std::string archive = Fixture("stored.lzh");
  std::string out = dir_ / "DATA.BIN";
  ASSERT_EQ(Outcome(archive_.reader.ExtractMember(archive.c_str(), ("/nowhere/" + out).c_str())), Outcome(ImageOpenFailure(0)));
  ASSERT_EQ(Outcome(archive_.reader.ExtractMember(archive.c_str(), out.c_str())), Outcome(EngineStatus::Ok()));
  // Stored with attribute 0x21: the copy is writable and carries the stored stamp.
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(ReadFile(out), Pattern(1000, 3));
  runtime::FileInfo described;
  ASSERT_EQ(posix_.Stat(out.c_str(), described), 0);
  EXPECT_EQ(runtime::DosAttributeOf(described), 0x20);
  uint16_t time = (13 << 11) | (45 << 5) | 15;
  uint16_t date = ((2026 - 1980) << 9) | (12 << 5) | 22;
  EXPECT_EQ(info.st_mtime, runtime::UnpackDosStamp({time, date}));
  EXPECT_EQ(info.st_atime, info.st_mtime);

  struct Case {
    const char* fixture;
    const char* name;
    EngineStatus result;
    const char* left;  // what the destination holds afterwards; nullptr: no file made
  } cases[] = {
      {"stored.lzh", "nocrc.bin", EngineStatus::Ok(), nullptr},
      {"stored.lzh", "BADCRC.BIN", ArchiveDamage(), nullptr},
      {"stored.lzh", "SHORT.BIN", ArchiveReadFailure(0), nullptr},
      {"stored.lzh", "MISSING.BIN", NoSuchMember(), nullptr},
      {"unknown_method.lzh", "PACKED.BIN", ArchiveDamage(), ""},
      {"bad_checksum.lzh", "LAST.TXT", ArchiveDamage(), nullptr},
      {"no_end_byte.lzh", "last.txt", EngineStatus::Ok(), "last member\n"},
      {"missing.lzh", "FIRST.TXT", ArchiveOpenFailure(0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.name);
    std::string destination = dir_ / c.name;
    EXPECT_EQ(Outcome(archive_.reader.ExtractMember(Fixture(c.fixture).c_str(), destination.c_str())), Outcome(c.result));
    bool made = access(destination.c_str(), F_OK) == 0;
    if (c.left != nullptr) {
      EXPECT_EQ(ReadFile(destination), c.left);
    } else if (c.result.ok()) {
      EXPECT_TRUE(made);
    } else {
      EXPECT_FALSE(made);  // a member that does not expand whole leaves no file
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "nocrc.bin"), Pattern(300, 5));
  // Only the extracted files are in the folder: nothing was left of the failed ones.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"DATA.BIN", "last.txt", "nocrc.bin"}));
}

TEST_F(MemberArchiveTest, ExtractionNeverDestroysTheFileItWouldReplace) {
  // A damaged member leaves the file it would have replaced as it was.
  std::string destination = dir_ / "BADCRC.BIN";
  WriteFile(destination, "the host's file");
  chmod(destination.c_str(), 0640);
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember(Fixture("stored.lzh").c_str(), destination.c_str())), Outcome(ArchiveDamage()));
  EXPECT_EQ(ReadFile(destination), "the host's file");
  // A sound one replaces it whole, with its permission bits (and write permission for the owner).
  destination = dir_ / "NOCRC.BIN";
  WriteFile(destination, "old");
  chmod(destination.c_str(), 0640);
  ASSERT_EQ(Outcome(archive_.reader.ExtractMember(Fixture("stored.lzh").c_str(), destination.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(destination), Pattern(300, 5));
  struct stat info;
  ASSERT_EQ(stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A link at the destination is replaced by the file, and what it points to is not touched.
  std::string elsewhere = dir_ / "elsewhere";
  WriteFile(elsewhere, "keep me");
  destination = dir_ / "DATA.BIN";
  ASSERT_EQ(symlink(elsewhere.c_str(), destination.c_str()), 0);
  ASSERT_EQ(Outcome(archive_.reader.ExtractMember(Fixture("stored.lzh").c_str(), destination.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(elsewhere), "keep me");
  ASSERT_EQ(lstat(destination.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFile(destination), Pattern(1000, 3));
  // A stored member whose sizes differ is damaged.
  std::string archive = ReadFile(Fixture("stored.lzh"));
  archive[kOriginalSizeAt] = static_cast<char>(archive[kOriginalSizeAt] + 1);
  archive[kChecksumAt] = static_cast<char>(HeaderChecksum(reinterpret_cast<uint8_t*>(archive.data())));
  WriteFile(dir_ / "sizes.lzh", archive);
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember((dir_ / "sizes.lzh").c_str(), (dir_ / "data.bin").c_str())), Outcome(ArchiveDamage()));
  EXPECT_EQ(access((dir_ / "data.bin").c_str(), F_OK), -1);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"BADCRC.BIN", "DATA.BIN", "NOCRC.BIN", "elsewhere", "sizes.lzh"}));
}

TEST_F(MemberArchiveTest, ExtractMemberReportsEachFailedStep) {
  struct Case {
    Call call;
    uint64_t nth;
    EngineStatus result;
    bool named;  // the file system makes no files without a name: the new file is named
  } cases[] = {
      {Call::Open, 1, ArchiveOpenFailure(0), false},
      {Call::Read, 1, ArchiveReadFailure(0), false},
      {Call::Allocate, 1, OutOfMemory(0), false},
      {Call::Write, 1, ImageWriteFailure(0), false},  // the final flush of the new file
      {Call::Close, 1, ImageWriteFailure(0), false},  // its close, once it is named
      {Call::OpenDirectory, 1, ImageOpenFailure(0), false},  // the destination's folder
      {Call::StatIn, 1, ImageOpenFailure(0), false},  // whether a file is to be replaced
      {Call::SetFileTimes, 1, ImageWriteFailure(0), false},
      {Call::FileStat, 1, EngineStatus::Ok(), false},          // the archive's stamp, for its index
      {Call::FileStat, 2, ImageWriteFailure(0), false},  // the new file's permission bits
      {Call::LinkIn, 1, ImageWriteFailure(0), false},    // its name given
      {Call::OpenIn, 1, ImageOpenFailure(0), true},    // the new file beside the destination
      {Call::Close, 1, ImageWriteFailure(0), true},
      {Call::RenameIn, 1, ImageWriteFailure(0), true},   // the new file put in place
  };
  for (const Case& c : cases) {
    if (!c.named && !runtime::AnonymousFilesHere()) continue;
    SCOPED_TRACE(std::string(runtime::CallName(c.call)) + " " + std::to_string(c.nth) + (c.named ? " named" : ""));
    if (c.named) faults_.FailAlways(Call::OpenAnonymousIn, EOPNOTSUPP);
    faults_.FailNth(c.call, c.nth, EIO);
    const EngineStatus extracted =
        archive_.reader.ExtractMember(Fixture("stored.lzh").c_str(), (dir_ / "DATA.BIN").c_str());
    EXPECT_EQ(Outcome(extracted), Outcome(c.result));
    if (!extracted.ok()) {
      EXPECT_EQ(extracted.error, EIO);
    }
    faults_.Clear();
    if (c.result.ok()) {
      ASSERT_EQ(unlink((dir_ / "DATA.BIN").c_str()), 0);
    }
    // A failed extraction leaves nothing behind.
    EXPECT_TRUE(dir_.Names().empty());
  }
  // Either way the file comes out whole under its name, and nothing else is left.
  for (bool named : {false, true}) {
    if (named) faults_.FailAlways(Call::OpenAnonymousIn, EOPNOTSUPP);
    ASSERT_EQ(Outcome(archive_.reader.ExtractMember(Fixture("stored.lzh").c_str(), (dir_ / "DATA.BIN").c_str())), Outcome(EngineStatus::Ok()));
    faults_.Clear();
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"DATA.BIN"});
    ASSERT_EQ(unlink((dir_ / "DATA.BIN").c_str()), 0);
  }
}

// A file that comes to stand at the destination while the member is expanded is replaced, as a
// rename replaces it; nothing else is left beside it.
TEST_F(MemberArchiveTest, AFileThatAppearsMeanwhileIsReplaced) {
  class Intruder final : public runtime::HookedPlatform {
   public:
    Intruder(runtime::Platform& real, std::string at) : HookedPlatform(real), at_(std::move(at)) {}

   private:
    int Before(const runtime::CallSite& site) override {
      if (site.call == Call::Link && !done_) {
        done_ = true;
        WriteFile(at_, "someone else's");
      }
      return 0;
    }
    std::string at_;
    bool done_ = false;
  };
  const std::string destination = dir_ / "DATA.BIN";
  Intruder intruder(posix_, destination);
  compression::StreamCoder coder(intruder);
  MemberArchive archive(intruder, coder);
  ASSERT_EQ(Outcome(archive.reader.ExtractMember(Fixture("stored.lzh").c_str(), destination.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"DATA.BIN"});
  const auto extracted = ReadFile(destination);
  const std::string intruded = "someone else's";
  EXPECT_FALSE(extracted.empty());
  EXPECT_FALSE(std::equal(extracted.begin(), extracted.end(), intruded.begin(), intruded.end()));
}

// The block walk takes the headers the straight walk takes, at the same offsets, and ends where
// and as it ends, whatever the block size finds at a block's edge.
TEST_F(MemberArchiveTest, TheHeaderWalkIsTheStraightWalk) {
  struct Case {
    const char* fixture;
    std::vector<std::string> names;
    Ending ending;
  } cases[] = {
      {"nameless.lzh", {"FIRST.TXT", "", "HIDDEN.TXT"}, Ending::EndByte},
      {"no_end_byte.lzh", {"FIRST.TXT", "LAST.TXT"}, Ending::EndOfFile},
      {"bad_checksum.lzh", {"FIRST.TXT"}, Ending::BadChecksum},
      {"stored.lzh", {"DATA.BIN", "NOCRC.BIN", "BADCRC.BIN", "SHORT.BIN"}, Ending::DataPastEnd},
      {"tail1000.lzh", {"DROP.BIN", "KEEP.BIN"}, Ending::EndByte},
      {"peer/lh1_drawing.bmp.lzh", {"drawing.bmp"}, Ending::EndByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string file = ReadFile(Fixture(c.fixture));
    const StraightWalk straight = WalkStraight(file);
    EXPECT_EQ(straight.names, c.names);
    EXPECT_EQ(straight.ending, c.ending);
    // The file and, behind a prefix that moves the headers across a block's edge, the same members.
    for (size_t shift : {size_t{0}, size_t{1}, size_t{64 * 1024 - 3}}) {
      SCOPED_TRACE(shift);
      std::string path = dir_ / "walked.lzh";
      WriteFile(path, std::string(shift, 'x') + file);
      const int fd = posix_.Open(path.c_str(), runtime::kOpenRead, 0);
      ASSERT_GE(fd, 0);
      HeaderWalk walk(posix_, fd, shift + file.size(), true, shift);
      std::vector<int64_t> offsets;
      std::vector<std::string> names;
      while (walk.Next()) {
        offsets.push_back(static_cast<int64_t>(walk.Offset() - shift));
        names.emplace_back(walk.Header().NameText());
      }
      posix_.Close(fd);
      EXPECT_FALSE(walk.Failed());
      EXPECT_EQ(names, straight.names);
      EXPECT_EQ(offsets, straight.offsets);
      EXPECT_EQ(walk.Ending(), straight.ending);
    }
  }
}

TEST_F(MemberArchiveTest, ExpandMemberAtChecksTheCrc) {
  const std::vector<int64_t> offsets = WalkStraight(ReadFile(Fixture("stored.lzh"))).offsets;
  ASSERT_EQ(offsets.size(), 4u);
  EngineStatus expected[] = {EngineStatus::Ok(), EngineStatus::Ok(), ArchiveDamage(),
                            ArchiveReadFailure(0)};
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::string path = dir_ / "out.bin";
    Stream out(faults_);
    ASSERT_TRUE(out.Open(path.c_str(), Stream::Style::Create));
    EXPECT_EQ(Outcome(archive_.reader.ExpandMemberAt(Fixture("stored.lzh").c_str(), offsets[i], out)),
              Outcome(expected[i]));
    EXPECT_TRUE(out.Close());
  }
  Stream out(faults_);
  ASSERT_TRUE(out.Open((dir_ / "out.bin").c_str(), Stream::Style::Create));
  EXPECT_EQ(Outcome(archive_.reader.ExpandMemberAt(Fixture("stored.lzh").c_str(), 1, out)), Outcome(ArchiveDamage()));
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Outcome(archive_.reader.ExpandMemberAt((dir_ / "missing").c_str(), 0, out)), Outcome(ArchiveOpenFailure(0)));
}

TEST_F(MemberArchiveTest, AddMemberAppendsAndReplaces) {
  // Empty sources: their members are a header followed directly by the next member.
  for (const char* name : {"a.bmp", "b.bmp"}) WriteFile(dir_ / name, "");
  std::string path = dir_ / "lib.clh";
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "a.bmp").c_str(), path.c_str())), Outcome(EngineStatus::Ok()));
  std::string one = ReadFile(path);
  ASSERT_EQ(one.size(), 24u + 5 + 1);
  EXPECT_EQ(one.back(), '\0');
  MemberHeader header(reinterpret_cast<uint8_t*>(one.data()));
  EXPECT_EQ(header.HeaderSize(), 27);
  EXPECT_EQ(header.Checksum(), HeaderChecksum(header.Bytes()));
  EXPECT_EQ(header.PackedSize(), 0u);
  EXPECT_EQ(header.OriginalSize(), 0u);
  EXPECT_EQ(header.Crc(), 0);
  EXPECT_EQ(std::string(one, 22, 5), "A.BMP");

  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "b.bmp").c_str(), path.c_str())), Outcome(EngineStatus::Ok()));
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "A.BMP").c_str(), path.c_str())), Outcome(ImageOpenFailure(0)));
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "a.bmp").c_str(), (dir_ / "no/lib.clh").c_str())), Outcome(ArchiveOpenFailure(0)));
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "a.bmp").c_str(), path.c_str())), Outcome(EngineStatus::Ok()));
  std::string two = ReadFile(path);
  ASSERT_EQ(two.size(), 2 * 29u + 1);
  EXPECT_EQ(std::string(two, 22, 5), "B.BMP");  // replacing moved A.BMP to the end
  EXPECT_EQ(std::string(two, 29 + 22, 5), "A.BMP");

  // An archive that has lost its end-of-archive byte keeps every byte of its last member: the new
  // member goes where a walk of its headers ends.
  std::string noEnd = ReadFile(Fixture("no_end_byte.lzh"));
  WriteFile(path, noEnd);
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "a.bmp").c_str(), path.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(path).substr(0, noEnd.size()), noEnd);
  EXPECT_EQ(ReadFile(path).substr(noEnd.size()), one);
  // Bytes behind the end-of-archive byte are written over, never built on.
  WriteFile(path, one + "junk");
  ASSERT_EQ(Outcome(archive_.writer.AddMember((dir_ / "b.bmp").c_str(), path.c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember(path.c_str(), (dir_ / "B.BMP").c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(dir_ / "B.BMP"), ReadFile(dir_ / "b.bmp"));
}

// Another process writes to the source while it is being added: once into its first bytes read.
class ChangingSource final : public runtime::PlatformWrapper {
 public:
  ChangingSource(runtime::Platform& real, std::string source, std::string more)
      : PlatformWrapper(real), source_(std::move(source)), more_(std::move(more)) {}
  int Open(const char* path, runtime::OpenFlags flags, runtime::Permissions permissions) override {
    int fd = PlatformWrapper::Open(path, flags, permissions);
    if (source_ == path) sourceFd_ = fd;
    return fd;
  }
  int64_t Read(int fd, void* buffer, size_t count) override {
    if (fd == sourceFd_ && !changed_) {
      changed_ = true;
      if (more_.empty()) {
        EXPECT_EQ(truncate(source_.c_str(), 10), 0);
      } else {
        std::ofstream(source_, std::ios::app) << more_;
      }
    }
    return PlatformWrapper::Read(fd, buffer, count);
  }

 private:
  std::string source_;
  std::string more_;
  int sourceFd_ = -1;
  bool changed_ = false;
};

TEST_F(MemberArchiveTest, ASourceThatChangesWhileItIsAddedLeavesNoMember) {
  for (const char* more : {"grown meanwhile", ""}) {
    SCOPED_TRACE(*more ? "grows" : "shrinks");
    std::string path = Copy("tail1000.lzh");
    std::string source = dir_ / "NEW.BIN";
    WriteFile(source, Pattern(5000, 4));
    ChangingSource changing(posix_, source, more);
    compression::StreamCoder coder(changing);
    MemberArchive archive(changing, coder);
    EXPECT_EQ(Outcome(archive.writer.AddMember(source.c_str(), path.c_str())), Outcome(ImageReadFailure(0)));
    EXPECT_EQ(ReadFile(path), ReadFile(Fixture("tail1000.lzh")));
  }
}

TEST_F(MemberArchiveTest, AddMemberRefusesWhatAHeaderCannotDescribe) {
  std::string path = dir_ / "lib.clh";
  WriteFile(path, ReadFile(Fixture("tail1000.lzh")));
  std::string before = ReadFile(path);
  std::string longName = dir_ / "abcdefghijklmnop.bmp";  // 20 bytes
  std::string trailing = dir_ / "name\\";                // empty last component
  std::string huge = dir_ / "HUGE.BIN";
  for (const std::string& file : {longName, trailing, huge}) WriteFile(file, "x");
  ASSERT_EQ(truncate(huge.c_str(), int64_t{1} << 32), 0);
  struct Case {
    std::string source;
    EngineStatus result;
  } cases[] = {
      {longName, ImageReadFailure(0)},
      {trailing, ImageReadFailure(0)},
      {huge, ImageReadFailure(0)},
      {dir_.Path(), ImageOpenFailure(0)},
      {dir_ / "missing.bmp", ImageOpenFailure(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Outcome(archive_.writer.AddMember(c.source.c_str(), path.c_str())), Outcome(c.result));
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST_F(MemberArchiveTest, AddMemberReportsEachFailedStep) {
  WriteFile(dir_ / "DROP.BIN", "");
  WriteFile(dir_ / "KEEP.BIN", "");
  WriteFile(dir_ / "NEW.BIN", Pattern(5000, 4));
  struct Case {
    const char* source;  // DROP.BIN replaces the first member, KEEP.BIN the last, NEW.BIN is new
    Call call;
    uint64_t nth;
    EngineStatus result;
  } cases[] = {
      {"NEW.BIN", Call::Open, 1, ImageOpenFailure(0)},
      {"NEW.BIN", Call::Open, 2, ArchiveOpenFailure(0)},
      {"NEW.BIN", Call::FileStat, 1, ImageReadFailure(0)},
      // Removing the old member failed: the first one's tail cannot be moved, the last one's place
      // cannot be cut.
      {"DROP.BIN", Call::Allocate, 1, ArchiveOpenFailure(0)},
      {"KEEP.BIN", Call::Truncate, 1, ArchiveOpenFailure(0)},
      {"NEW.BIN", Call::Allocate, 1, OutOfMemory(0)},  // the new header
      {"NEW.BIN", Call::Allocate, 2, OutOfMemory(0)},  // the coder's work area
      {"KEEP.BIN", Call::Allocate, 1, OutOfMemory(0)},  // the last member goes without a move
      {"NEW.BIN", Call::Stat, 1, ImageReadFailure(0)},  // the source's attribute
      {"NEW.BIN", Call::Write, 1, ArchiveWriteFailure(0)},
      {"NEW.BIN", Call::Close, 1, ArchiveWriteFailure(0)},  // the archive's close
      {"NEW.BIN", Call::Close, 2, EngineStatus::Ok()},  // the source's close loses nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + runtime::CallName(c.call) + " " +
                 std::to_string(c.nth));
    std::string path = Copy("tail1000.lzh");
    faults_.FailNth(c.call, c.nth, EIO);
    const EngineStatus added = archive_.writer.AddMember((dir_ / c.source).c_str(), path.c_str());
    EXPECT_EQ(Outcome(added), Outcome(c.result));
    if (!added.ok()) {
      EXPECT_EQ(added.error, EIO);
    }
    faults_.Clear();
  }
  // An archive that cannot be examined is not taken for a missing one and emptied.
  std::string path = Copy("tail1000.lzh");
  faults_.FailNth(Call::FileStat, 2, EIO);
  EXPECT_EQ(Outcome(archive_.writer.AddMember((dir_ / "NEW.BIN").c_str(), path.c_str())), Outcome(ArchiveOpenFailure(0)));
  faults_.Clear();
  EXPECT_EQ(ReadFile(path), ReadFile(Fixture("tail1000.lzh")));
  // The first seek behind the search for an old member finds the archive's end.
  path = Copy("tail1000.lzh");
  uint64_t before = faults_.Count(Call::Seek);
  ASSERT_EQ(Outcome(archive_.writer.DeleteMember("NEW.BIN", path.c_str())), Outcome(NoSuchMember()));
  faults_.FailNth(Call::Seek, faults_.Count(Call::Seek) - before + 1, EIO);
  EXPECT_EQ(Outcome(archive_.writer.AddMember((dir_ / "NEW.BIN").c_str(), path.c_str())), Outcome(ArchiveReadFailure(0)));
  EXPECT_EQ(ReadFile(path), ReadFile(Fixture("tail1000.lzh")));
}

TEST_F(MemberArchiveTest, CoderFaultsTakeThePlaceOfTheResult) {
  std::string noise(200000, '\0');
  uint32_t state = 7;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  std::string source = dir_ / "NOISE.BIN";
  WriteFile(source, noise);
  std::string path = dir_ / "lib.clh";
  WriteFile(path, std::string(1, '\0'));
  // The first write is a full buffer of compressed data. The fields name the image file, as they
  // always have; the file that failed is the library's archive.
  faults_.FailNth(Call::Write, 1, ENOSPC);
  EngineStatus archiveFull = ImageWriteFailure(0);
  archiveFull.file = runtime::StatusSubject::OurTemporaryClh;
  const EngineStatus added = archive_.writer.AddMember(source.c_str(), path.c_str());
  EXPECT_EQ(Outcome(added), Outcome(archiveFull));
  EXPECT_EQ(added.error, ENOSPC);
  EXPECT_EQ(faults_.FaultsShown(), 1u);
  faults_.Clear();
  // Whatever is left does not pass for a sound member.
  EXPECT_FALSE(archive_.reader.ExtractMember(path.c_str(), (dir_ / "noise.bin").c_str()).ok());

  ASSERT_EQ(Outcome(archive_.writer.AddMember(source.c_str(), (dir_ / "good.clh").c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember((dir_ / "good.clh").c_str(), (dir_ / "noise.bin").c_str())), Outcome(EngineStatus::Ok()));
  EXPECT_EQ(ReadFile(dir_ / "noise.bin"), noise);
  // The destination's first flush fails inside the expander.
  faults_.FailNth(Call::Write, 1, ENOSPC);
  EXPECT_EQ(Outcome(archive_.reader.ExtractMember((dir_ / "good.clh").c_str(), (dir_ / "noise.bin").c_str())), Outcome(ImageWriteFailure(0)));
}

// Every call of each operation fails in turn: whatever the result, nothing stays open or held.
TEST_F(MemberArchiveTest, EveryFailureReleasesEverything) {
  std::string source = dir_ / "KEEP.BIN";
  WriteFile(source, Pattern(3000, 8));
  struct Scenario {
    const char* what;
    std::function<EngineStatus(const std::string&)> run;
  } scenarios[] = {
      {"add", [&](const std::string& a) { return archive_.writer.AddMember(source.c_str(), a.c_str()); }},
      {"delete", [&](const std::string& a) { return archive_.writer.DeleteMember("DROP.BIN", a.c_str()); }},
      {"extract",
       [&](const std::string& a) { return archive_.reader.ExtractMember(a.c_str(), source.c_str()); }},
  };
  for (const Scenario& s : scenarios) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(s.what) + " " + std::to_string(nth));
      std::string path = Copy("tail1000.lzh");
      faults_.FailNthOfAny(nth, EIO);
      EngineStatus result = s.run(path);
      bool fired = faults_.Fired();
      faults_.Clear();
      EXPECT_EQ(faults_.OutstandingBlocks(), 0);
      EXPECT_EQ(OpenDescriptors(), descriptors_);
      if (!fired) {
        EXPECT_EQ(Outcome(result), Outcome(EngineStatus::Ok()));
        break;
      }
    }
  }
}

}  // namespace
}  // namespace daruze::archive

// Archives written here against general LHA tools run as black boxes, and archives written by
// another LHA tool against this library; also the damage a compressed member can carry.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_survey.h"
#include "archive/member_archive.h"
#include "format/crc16.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/files.h"
#include "test_files.h"

namespace daruze::archive {
namespace {

using namespace format;

using testing::Fixture;
using testing::OpenDescriptors;
using testing::ReadFile;
using testing::WriteFile;

bool HaveTool(const char* tool) {
  // The shell's command -v exits with 0 when it can resolve the name, so a test can skip itself
  // where the tool is missing instead of failing.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what system() returns, a wait status and not the bare exit code, so compare it with 0
// and nothing else. The redirection follows the whole command and silences its last part, which is
// enough for the single commands used here.
int RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A peer that should accept: on a loaded machine lsar has been seen to end with 1 once and then
// accept the same archive, so a refusal is asked again once before it counts.
int RunAccepting(const std::string& command) {
  int status = RunQuietly(command);
  return status == 0 ? 0 : RunQuietly(command);
}

// Sample files: empty, one byte, text, an image, a ring's length, and mixed data beyond the ring.
struct Sample {
  std::string name;
  std::string bytes;
};

// Builds the same bytes on every call, because the generator starts from a fixed seed. The tests
// rely on this: WriteArchive archives the result of one call, and they compare against another.
std::vector<Sample> Samples() {
  std::string mixed;
  uint32_t state = 12345;
  for (int i = 0; i < 150000; ++i) {
    // A linear congruential step modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the noise is taken from the top byte.
    state = state * 1103515245u + 12345u;
    // Stretches of noise and of repeats, so both literals and long matches occur.
    mixed += (i / 4096) % 2 == 0 ? static_cast<char>(state >> 24) : static_cast<char>("abcab"[i % 5]);
  }
  // The order matters: WriteArchive adds the members in this order, and the round trip test
  // matches them to the samples by index.
  return {
      {"EMPTY.BIN", ""},
      {"ONE.BIN", ReadFile(Fixture("peer/one.bin"))},
      {"SMALL.TXT", ReadFile(Fixture("peer/small.txt"))},
      {"DRAWING.BMP", ReadFile(Fixture("peer/drawing.bmp"))},
      {"EXACT4096.TXT", ReadFile(Fixture("peer/exact4096.txt"))},
      {"MIXED.BIN", mixed},
  };
}

class InteropTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(faults_.OutstandingBlocks(), 0);
  }

  // An archive of every sample, written by this library.
  std::string WriteArchive() {
    std::string path = dir_ / "lib.clh";
    for (const Sample& s : Samples()) {
      std::string source = dir_ / ("src_" + s.name);
      WriteFile(source, s.bytes);
      // Sources are named in lower case; members come out in upper case.
      std::string lower = dir_ / s.name;
      for (size_t i = dir_.Path().size() + 1; i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
      }
      EXPECT_EQ(rename(source.c_str(), lower.c_str()), 0);
      EXPECT_TRUE(archive_.writer.AddMember(lower.c_str(), path.c_str()).ok()) << s.name;
    }
    return path;
  }

  // A copy of an archive of ours with one bit of SMALL.TXT's CRC-16 field flipped (and the header
  // checksum made to hold): it shows that a peer's test checks the field.
  std::string WithWrongCrc(const std::string& path) {
    std::string bytes = ReadFile(path);
    ArchiveSurvey survey;
    EXPECT_TRUE(SurveyArchive(faults_, path.c_str(), survey).ok());
    for (const SurveyedMember& m : survey.members) {
      if (m.name != "SMALL.TXT") continue;
      auto at = static_cast<size_t>(m.offset);
      bytes[at + kNameAt + 9] ^= 1;
      bytes[at + kChecksumAt] = static_cast<char>(HeaderChecksum(reinterpret_cast<uint8_t*>(&bytes[at])));
      break;
    }
    std::string bad = dir_ / "bad.clh";
    WriteFile(bad, bytes);
    return bad;
  }

  testing::ScratchDirectory dir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_{posix_};
  compression::StreamCoder coder_{faults_};
  MemberArchive archive_{faults_, coder_};
};

TEST_F(InteropTest, OurArchivesRoundTripAndCarryTheCrc) {
  std::string path = WriteArchive();
  std::vector<Sample> samples = Samples();
  size_t index = 0;
  ArchiveSurvey survey;
  ASSERT_TRUE(SurveyArchive(faults_, path.c_str(), survey).ok());
  EXPECT_EQ(survey.ending, Ending::EndByte);
  for (const SurveyedMember& m : survey.members) {
    ASSERT_LT(index, samples.size());
    const Sample& s = samples[index++];
    EXPECT_EQ(m.originalSize, s.bytes.size());
    EXPECT_EQ(m.method, "-lh1-");
    EXPECT_EQ(m.storedChecksum, m.checksum);
    EXPECT_EQ(m.crc, format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size()));
  }
  EXPECT_EQ(index, samples.size());
  for (const Sample& s : samples) {
    std::string out = dir_ / ("out_" + s.name);
    mkdir(out.c_str(), 0755);
    out += "/" + s.name;
    ASSERT_TRUE(archive_.reader.ExtractMember(path.c_str(), out.c_str()).ok()) << s.name;
    EXPECT_EQ(ReadFile(out), s.bytes) << s.name;
  }
}

TEST_F(InteropTest, LhasaTestsAndExtractsOurArchives) {
  if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed: skipping the lhasa peer test";
  std::string path = WriteArchive();
  EXPECT_EQ(RunQuietly("lhasa t '" + path + "'"), 0);
  // The success above means little unless the same command can fail, so the damaged copy has to be
  // refused.
  EXPECT_NE(RunQuietly("lhasa t '" + WithWrongCrc(path) + "'"), 0);
  std::string out = dir_ / "lhasa";
  ASSERT_EQ(RunQuietly("lhasa xw='" + out + "' '" + path + "'"), 0);
  for (const Sample& s : Samples()) {
    std::string lower = s.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The peer may write the names in upper or lower case, and either is accepted.
    std::string file = access((out + "/" + s.name).c_str(), F_OK) == 0 ? s.name : lower;
    EXPECT_EQ(ReadFile(out + "/" + file), s.bytes) << s.name;
    // The peer reads our packed local time as we wrote it.
    struct stat source;
    struct stat extracted;
    ASSERT_EQ(stat((dir_ / lower).c_str(), &source), 0);
    ASSERT_EQ(stat((out + "/" + file).c_str(), &extracted), 0);
    // A DOS stamp counts seconds in steps of two, so an odd second cannot come back. The source's
    // time goes through the same packing before the comparison.
    EXPECT_EQ(extracted.st_mtime, runtime::UnpackDosStamp(runtime::PackDosStamp(source.st_mtime)))
        << s.name;
  }
}

TEST_F(InteropTest, UnarTestsAndExtractsOurArchives) {
  if (!HaveTool("lsar") || !HaveTool("unar")) {
    GTEST_SKIP() << "lsar or unar is not installed: skipping the unar peer test";
  }
  std::string path = WriteArchive();
  EXPECT_EQ(RunAccepting("lsar -t '" + path + "'"), 0);
  EXPECT_NE(RunQuietly("lsar -t '" + WithWrongCrc(path) + "'"), 0);
  std::string out = dir_ / "unar";
  ASSERT_EQ(RunAccepting("unar -q -D -f -o '" + out + "' '" + path + "'"), 0);
  for (const Sample& s : Samples()) {
    EXPECT_EQ(ReadFile(out + "/" + s.name), s.bytes) << s.name;
  }
}

TEST_F(InteropTest, PeerArchivesExtractToTheirOriginals) {
  const char* cases[][2] = {
      {"peer/lh1_small.txt.lzh", "small.txt"},
      {"peer/lh1_drawing.bmp.lzh", "drawing.bmp"},
      {"peer/lh1_exact4096.txt.lzh", "exact4096.txt"},
      {"peer/lh1f_one.bin.lzh", "one.bin"},
      {"peer/lh0_exact4096.txt.lzh", "exact4096.txt"},
  };
  int descriptors = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    std::string out = dir_ / c[1];
    unlink(out.c_str());
    ASSERT_TRUE(archive_.reader.ExtractMember(Fixture(c[0]).c_str(), out.c_str()).ok());
    EXPECT_EQ(ReadFile(out), ReadFile(Fixture(std::string("peer/") + c[1])));
    std::string archive = ReadFile(Fixture(c[0]));
    MemberHeader header(reinterpret_cast<uint8_t*>(archive.data()));
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, runtime::UnpackDosStamp({header.Time(), header.Date()}));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A copy of a peer archive with one header field changed and the checksum made to hold again.
std::string Altered(const std::string& archive, size_t at, uint8_t value) {
  // The offset counts from the start of the file, which is also the start of the first member's
  // header.
  std::string bytes = ReadFile(Fixture(archive));
  bytes[at] = static_cast<char>(value);
  bytes[kChecksumAt] = static_cast<char>(HeaderChecksum(reinterpret_cast<uint8_t*>(bytes.data())));
  return bytes;
}

TEST_F(InteropTest, DamagedCompressedMembersAreReported) {
  std::string path = dir_ / "damaged.lzh";
  std::string bytes = ReadFile(Fixture("peer/lh1_drawing.bmp.lzh"));
  MemberHeader header(reinterpret_cast<uint8_t*>(bytes.data()));
  size_t crcAt = kNameAt + header.NameLength();
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"CRC-16 field off by one bit", Altered("peer/lh1_drawing.bmp.lzh", crcAt, bytes[crcAt] ^ 1)},
      // The packed size says 867 bytes where the data needs 13667: the expander runs out.
      {"packed size too small", Altered("peer/lh1_drawing.bmp.lzh", kPackedSizeAt + 1, 0x03)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.archive);
    std::string out = dir_ / "drawing.bmp";
    EXPECT_TRUE(runtime::IsDamage(archive_.reader.ExtractMember(path.c_str(), out.c_str())));
    EXPECT_EQ(access(out.c_str(), F_OK), -1);  // nothing is left of a member that does not expand whole
  }
  // A CRC-16 field of 0 is not checked.
  WriteFile(path, Altered("peer/lh1_drawing.bmp.lzh", crcAt, 0));
  std::string zeroed = ReadFile(path);
  zeroed[crcAt + 1] = 0;
  zeroed[kChecksumAt] = static_cast<char>(HeaderChecksum(reinterpret_cast<uint8_t*>(zeroed.data())));
  WriteFile(path, zeroed);
  EXPECT_TRUE(archive_.reader.ExtractMember(path.c_str(), (dir_ / "drawing.bmp").c_str()).ok());
  EXPECT_EQ(ReadFile(dir_ / "drawing.bmp"), ReadFile(Fixture("peer/drawing.bmp")));
}

}  // namespace
}  // namespace daruze::archive

// What the inputs that once made a fuzz target fail must give now (fuzz/regressions/; the replay
// tests run every target over them as well).
#include <gtest/gtest.h>

#include <string>

#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "library_scenario.h"
#include "runtime/platform.h"
#include "runtime/stream.h"

namespace daruze::hardening {
namespace {

const std::string kRegressions = DARUZE_FUZZ_REGRESSIONS;

// A "-lh1-" member whose header claims 7 MB of data and 2.7 GB of output in a file of 155 bytes:
// the expander used to read on past the end of the file, writing gigabytes of nothing.
TEST(FuzzRegression, MemberDataClaimedPastTheEndOfTheFileIsDamage) {
  LibraryFolder folder(false);
  ASSERT_TRUE(folder.Usable());
  std::optional<Bytes> input = ReadFileBytes(kRegressions + "/archive/packed-size-past-end.lzh");
  ASSERT_TRUE(input);
  WriteFileBytes(folder.archive, *input);
  runtime::Platform& machine = runtime::SystemPlatform();
  compression::StreamCoder coder(machine);
  archive::MemberArchive archive(machine, coder);
  const std::string destination = folder.caller + "/small.txt";
  runtime::Stream output(machine);
  ASSERT_TRUE(output.Open(destination.c_str(), runtime::Stream::Style::Create));
  EXPECT_TRUE(runtime::IsDamage(archive.reader.ExpandMemberAt(folder.archive.c_str(), 0, output)));
  ASSERT_TRUE(output.Close());
  EXPECT_LT(ReadFileBytes(destination).value_or(Bytes{}).size(), 100'000u);
}

}  // namespace
}  // namespace daruze::hardening

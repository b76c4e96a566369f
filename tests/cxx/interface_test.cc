// The C++ interface's shape as a host meets it: creating and opening, commits that keep the library
// open, results as values, bytes of every one-byte type, the range of live entries, and changes of
// blocks and names that leave the packed image as it was.
#include <daruze/daruze.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../scratch_folder.h"

namespace daruze {
namespace {

namespace fs = std::filesystem;

// Builds the string from pointer and length, so NUL bytes inside the data survive and count in
// comparisons.
std::string Text(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The packed bytes of a member, as the archive holds them.
std::string PackedBytes(const fs::path& archive, const Member& member) {
  std::ifstream in(archive, std::ios::binary);
  // Starts as packedSize NULs, so a seek or read that falls short leaves NULs at the tail instead
  // of a shorter string.
  std::string bytes(member.packedSize, '\0');
  in.seekg(static_cast<std::streamoff>(member.DataOffset()));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Each test gets a scratch folder of its own, with the library's temporary files pointed at a
// subfolder of it. The Library objects are locals of the test bodies, so they are destroyed before
// TearDown removes the folder.
class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeScratchFolder("interface");
    // With an empty path, dir_ / "tmp" would land in the working directory. The fatal assertion
    // leaves SetUp, and gtest then skips the test body.
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "tmp");
    testing::UseTemporaryFolder(dir_ / "tmp");
  }
  void TearDown() override {
    // Reset before the removal, so the setting doesn't go on naming a folder that is gone.
    testing::UseTemporaryFolder({});
    fs::remove_all(dir_);
  }
  std::string Catalog() const { return (dir_ / "LIB.CLB").string(); }
  // The tests hand the library the catalog path alone; this path relies on the archive standing
  // beside the catalog under the same stem.
  fs::path Archive() const { return dir_ / "LIB.CLH"; }

  fs::path dir_;
};

TEST_F(InterfaceTest, CreateRefusesAnExistingLibraryUnlessAskedToReplaceIt) {
  {
    // The inner block destroys the first Library before a second object turns to the same catalog.
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog()).ok());
    ASSERT_TRUE(lib.AddBytes("KEEP.TXT", std::string_view("kept")).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  Library again;
  Status refused = again.Create(Catalog());
  EXPECT_EQ(refused.condition(), Condition::Exists);
  EXPECT_NE(refused.Describe().find("is a library already"), std::string::npos) << refused.Describe();
  EXPECT_FALSE(again.is_open());
  // The refused object is used again, so a failed Create must leave it fit to open; the size of 1
  // then shows that KEEP.TXT outlived the refusal.
  ASSERT_TRUE(again.Open(Catalog(), Mode::Read).ok());
  EXPECT_EQ(again.size(), 1u);
  ASSERT_TRUE(again.Abort().ok());

  // The same call that was refused above, now with replace set: the size goes from 1 to 0 after
  // reopening.
  ASSERT_TRUE(again.Create(Catalog(), {.replace = true}).ok());
  ASSERT_TRUE(again.Close().ok());
  ASSERT_TRUE(again.Open(Catalog(), Mode::Read).ok());
  EXPECT_EQ(again.size(), 0u);
}

TEST_F(InterfaceTest, OpenOrCreateAndACommitThatKeepsTheLibraryOpen) {
  Library lib;
  // The scratch folder is new, so this call takes the creating path; the second object further
  // down takes the opening one.
  ASSERT_TRUE(lib.OpenOrCreate(Catalog()).ok());
  EXPECT_EQ(lib.mode(), Mode::Update);
  ASSERT_TRUE(lib.AddBytes("ONE.TXT", std::string_view("one")).ok());
  ASSERT_TRUE(lib.Commit().ok());
  // Still open, in its mode, and the commit is in the caller's files.
  ASSERT_TRUE(lib.is_open());
  EXPECT_EQ(lib.mode(), Mode::Update);
  EXPECT_TRUE(fs::exists(Catalog()));
  ASSERT_TRUE(lib.AddBytes("TWO.TXT", std::string_view("two")).ok());
  // ONE.TXT went in before the commit and goes out after it, so the second round has to work on
  // records already committed. Only TWO.TXT is left for the reopened library.
  ASSERT_TRUE(lib.Remove("ONE.TXT").ok());
  ASSERT_TRUE(lib.Close().ok());
  EXPECT_FALSE(lib.is_open());

  Library other;
  ASSERT_TRUE(other.OpenOrCreate(Catalog()).ok());  // opens what stands there
  EXPECT_EQ(other.size(), 1u);
  // Looked up in lower case, found under the stored upper-case name.
  Result<Entry> two = other.Find("two.txt");
  ASSERT_TRUE(two.ok()) << two.status().Describe();
  EXPECT_EQ(two->name, "TWO.TXT");
}

TEST_F(InterfaceTest, BytesOfEveryOneByteTypeGoInAndComeBack) {
  Library lib;
  ASSERT_TRUE(lib.Create(Catalog()).ok());
  const std::vector<uint8_t> u8{1, 2, 3};
  const std::vector<char> chars{'a', 'b'};
  const std::vector<std::byte> bytes{std::byte{0xFF}};
  const std::array<unsigned char, 2> array{9, 8};
  // The length is needed because the constructor would otherwise stop at the NUL: 4 letters, the
  // NUL and 8 more characters make 13.
  const std::string text("text\0with NUL", 13);
  ASSERT_TRUE(lib.AddBytes("U8", u8).ok());
  ASSERT_TRUE(lib.AddBytes("CHARS", chars).ok());
  ASSERT_TRUE(lib.AddBytes("BYTES", std::span<const std::byte>(bytes)).ok());
  ASSERT_TRUE(lib.AddBytes("ARRAY", array).ok());
  ASSERT_TRUE(lib.AddBytes("TEXT", text, {.block1 = {}, .block2 = std::string_view("note")}).ok());
  // An empty member is still a member: reading it succeeds with no bytes, while the absent NONE
  // below gives an error.
  ASSERT_TRUE(lib.AddBytes("EMPTY", {}, {}).ok());
  EXPECT_EQ(Text(*lib.Read("U8")), std::string("\1\2\3"));
  EXPECT_EQ(Text(*lib.Read("CHARS")), "ab");
  EXPECT_EQ(Text(*lib.Read("BYTES")), "\xFF");
  EXPECT_EQ(Text(*lib.Read("ARRAY")), "\x09\x08");
  EXPECT_EQ(Text(*lib.Read("TEXT")), text);
  EXPECT_EQ(Text(*lib.Read("EMPTY")), "");
  Result<std::vector<std::byte>> none = lib.Read("NONE");
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().kind(), Status::Kind::NoSuchMember);
  // A name with a path in it is refused as a name, not reported as missing.
  EXPECT_EQ(lib.Read("../X").status().kind(), Status::Kind::InvalidName);

  // A file under a name of its own, and many entries into a folder by a braced list.
  std::ofstream(dir_ / "photo.bmp", std::ios::binary) << "BM picture";
  // The ofstream above is a temporary that closes at the end of its statement, so the file's ten
  // bytes are written out before AddFile reads them.
  ASSERT_TRUE(lib.AddFile("PHOTO.BMP", (dir_ / "photo.bmp").string()).ok());
  EXPECT_EQ(lib.AddFile("GONE.BMP", (dir_ / "gone.bmp").string()).condition(), Condition::NotFound);
  fs::create_directories(dir_ / "out");
  // One absent name doesn't undo the others: each holds a result per name in the order asked, done
  // counts the 2 that succeeded, and the overall status carries the failure.
  BatchResult out = lib.ExtractTo({"PHOTO.BMP", "U8", "NONE"}, (dir_ / "out").string());
  ASSERT_EQ(out.each.size(), 3u);
  EXPECT_TRUE(out.each[0].ok());
  EXPECT_TRUE(out.each[1].ok());
  EXPECT_EQ(out.each[2].kind(), Status::Kind::NoSuchMember);
  EXPECT_EQ(out.status.kind(), Status::Kind::NoSuchMember);
  EXPECT_EQ(out.done, 2u);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "PHOTO.BMP"));
}

TEST_F(InterfaceTest, TheRangeGivesLiveEntriesWithEverythingKnownOfThem) {
  Library lib;
  ASSERT_TRUE(lib.Create(Catalog()).ok());
  const std::vector<uint8_t> block1{2, 0, 'k', 'i', 'n', 'd'};
  // Added first and removed later, so its deleted record is the one expected at the front of
  // Records() below.
  ASSERT_TRUE(lib.AddBytes("GONE.TXT", std::string_view("soon gone")).ok());
  ASSERT_TRUE(lib.AddBytes("A.TXT", std::string(5000, 'a'), {block1, std::string_view("two")}).ok());
  ASSERT_TRUE(lib.AddBytes("B.TXT", std::string_view("bee")).ok());
  ASSERT_TRUE(lib.Remove("GONE.TXT").ok());
  EXPECT_EQ(lib.size(), 2u);
  // Removing an entry marks its record and keeps it: 3 records, 2 of them live.
  EXPECT_EQ(lib.record_count(), 3u);

  Result<ArchiveScan> scan = lib.Scan();
  ASSERT_TRUE(scan.ok());
  std::vector<std::string> names;
  // Kept in a variable because its status is asked for after the loop, to tell a finished walk
  // from one cut short by an error.
  EntryRange range = lib.entries();
  for (const Entry& entry : range) {
    names.push_back(entry.name);
    EXPECT_FALSE(entry.deleted);
    ASSERT_TRUE(entry.hasMember) << entry.name;
    const Member* member = nullptr;
    // Stays null when no member has the name, which the assertion catches before the fields are
    // compared.
    for (const Member& m : scan->members) member = m.name == entry.name ? &m : member;
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(entry.packedSize, member->packedSize);
    EXPECT_EQ(entry.crc, member->crc);
    EXPECT_TRUE(entry.hasCrc);
    EXPECT_EQ(entry.method, "-lh1-");
    EXPECT_EQ(entry.date, member->date);
    EXPECT_EQ(entry.time, member->time);
    EXPECT_EQ(entry.memberOffset, member->offset);
  }
  EXPECT_TRUE(range.status().ok());
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
  Result<std::vector<Entry>> list = lib.List();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  const Entry& a = list->front();
  EXPECT_EQ(a.imageSize, 5000u);
  EXPECT_LT(a.packedSize, 5000u);
  // Six bytes with a NUL in second place, hence the explicit length.
  EXPECT_EQ(Text(a.block1), std::string("\2\0kind", 6));
  EXPECT_EQ(Text(a.block2), "two");
  Result<std::vector<Entry>> records = lib.Records();
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), 3u);
  EXPECT_TRUE(records->front().deleted);

  // A library that is not open: the walk is empty and says why.
  Library closed;
  EntryRange none = closed.entries();
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_EQ(none.status().kind(), Status::Kind::NotOpen);
}

TEST_F(InterfaceTest, SetBlocksAndRenameKeepThePackedImage) {
  Library lib;
  ASSERT_TRUE(lib.Create(Catalog()).ok());
  std::string image(20000, '\0');
  // A fixed pattern that repeats every 251 bytes, so the image is the same on each run.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * i) % 251);
  // 17 bytes: the first 12 must come through unchanged, 12-15 are rewritten by the library, and
  // the payload 'p' stands at index 16.
  const std::vector<uint8_t> block1{1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 'p'};
  ASSERT_TRUE(lib.AddBytes("PIC.BMP", image, {block1, std::string_view("old")}).ok());
  ASSERT_TRUE(lib.AddBytes("OTHER.BMP", std::string_view("other")).ok());
  ASSERT_TRUE(lib.Close().ok());

  ASSERT_TRUE(lib.Open(Catalog(), Mode::Update).ok());
  Result<Entry> before = lib.Find("PIC.BMP");
  ASSERT_TRUE(before.ok());
  Member member;
  ASSERT_TRUE(lib.FindMember("PIC.BMP", member).ok());
  // Copied out before the changes. The new name is two letters longer, so the later comparison
  // looks the member up again instead of reusing this offset.
  const std::string packed = PackedBytes(Archive(), member);

  // Block 2 alone: block 1 stays.
  ASSERT_TRUE(lib.SetBlocks("pic.bmp", std::nullopt, std::string_view("new block 2")).ok());
  // A new name in its record and in its member's header.
  ASSERT_TRUE(lib.Rename("PIC.BMP", "FRONT.BMP").ok());
  // Four refusals in a row: a name already taken, a missing source, a bad new name and a block 1
  // that isn't accepted. The checks after reopening show that none of them changed FRONT.BMP.
  EXPECT_EQ(lib.Rename("FRONT.BMP", "OTHER.BMP").condition(), Condition::Exists);
  EXPECT_EQ(lib.Rename("NONE.BMP", "X.BMP").kind(), Status::Kind::NoSuchEntry);
  EXPECT_EQ(lib.Rename("FRONT.BMP", "../X").kind(), Status::Kind::InvalidName);
  EXPECT_EQ(lib.SetBlocks("FRONT.BMP", std::vector<uint8_t>{7, 0}, std::nullopt).kind(), Status::Kind::InvalidBlock);
  ASSERT_TRUE(lib.Close().ok());

  ASSERT_TRUE(lib.Open(Catalog(), Mode::Read).ok());
  EXPECT_EQ(lib.Find("PIC.BMP").status().kind(), Status::Kind::NoSuchEntry);
  Result<Entry> after = lib.Find("FRONT.BMP");
  ASSERT_TRUE(after.ok());
  // Block 1 as it was, but for the payload position the library keeps (bytes 12-15): the record
  // moved.
  ASSERT_EQ(after->block1.size(), before->block1.size());
  EXPECT_TRUE(std::equal(after->block1.begin(), after->block1.begin() + 12, before->block1.begin()));
  EXPECT_EQ(after->block1.back(), before->block1.back());
  // The 16 is the payload's index in block 1, just behind the four position bytes, so the stored
  // position must follow the record to its new place.
  EXPECT_EQ(Block1PayloadPosition(after->block1), static_cast<uint32_t>(after->block1Offset + 4 + 16));
  EXPECT_EQ(Text(after->block2), "new block 2");
  EXPECT_EQ(after->crc, before->crc);
  EXPECT_EQ(after->date, before->date);
  EXPECT_EQ(after->time, before->time);
  EXPECT_EQ(after->packedSize, before->packedSize);
  Result<Member> moved = lib.FindMember("FRONT.BMP");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->name, "FRONT.BMP");
  // Equal packed bytes show that the image was carried over as it stood; the Read below shows that
  // it still expands under the new name.
  EXPECT_EQ(PackedBytes(Archive(), *moved), packed);
  EXPECT_EQ(lib.FindMember("PIC.BMP").status().kind(), Status::Kind::NoSuchMember);
  EXPECT_EQ(Text(*lib.Read("FRONT.BMP")), image);
  Result<VerifyReport> report = lib.Verify();
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->sound());
  // FRONT.BMP and OTHER.BMP: the renamed entry counts once.
  EXPECT_EQ(report->entries, 2u);
}

}  // namespace
}  // namespace daruze

// Salvage of damaged libraries: a library of the five sample images, damaged in one way per case,
// salvaged into a new library, which must be sound and hold exactly the entries that could be
// recovered, byte for byte, with their blocks where their records could be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../scratch_folder.h"
#include "daruze/daruze.hpp"
#include "format/little_endian.h"
#include "format/member_header.h"

namespace daruze {
namespace {

// An entry's image as the tests compare them, through Read.
inline Status ReadInto(const Library& lib, std::string_view name, std::vector<uint8_t>& out) {
  Result<std::vector<std::byte>> read = lib.Read(name);
  // Cleared before the result is looked at, so a failed read leaves nothing of an earlier image in
  // out.
  out.clear();
  if (read) out.assign(ByteView(*read).u8().begin(), ByteView(*read).u8().end());
  return read.status();
}

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Outcome = SalvageReport::Outcome;

// The order matters: samples are added in it, and the cases, the layout and the expected outcomes
// all use the index in this list.
const char* const kSamples[] = {"checker.bmp", "gradient.bmp", "noise.bmp", "rings.bmp", "stripes.bmp"};
constexpr size_t kCount = std::size(kSamples);

// A file that cannot be opened gives empty bytes rather than an error, so a comparison with known
// contents is what reveals it.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies by the string's length, so zero bytes inside the text are kept; the blocks built in SetUp
// depend on this.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Where each record and member of the sound library stands.
struct Layout {
  // Both lists are indexed by sample number. The offsets hold for the undamaged files, so a case
  // that changes lengths must use them with that in mind.
  std::vector<Entry> records;
  std::vector<Member> members;
  int64_t RecordAt(size_t i) const {
    // Counts back from block 1 over two bytes, the name and its length byte. For checker.bmp, 11
    // characters, the record starts 2 + 12 = 14 bytes before block1Offset.
    return records[i].block1Offset - 2 - static_cast<int64_t>(records[i].name.size() + 1);
  }
  uint64_t DataAt(size_t i) const { return members[i].DataOffset(); }
};

class SalvageTest : public ::testing::Test {
 protected:
  // Builds the sound library once per test, then reopens it for reading to learn where its records
  // and members lie. It must be closed before that, and both files are read into memory last, so
  // the copies match the layout.
  void SetUp() override {
    dir_ = testing::MakeScratchFolder("daruze-salvage-");
    ASSERT_FALSE(dir_.empty());
    Library lib;
    ASSERT_TRUE(lib.Create(Path("lib.clb")).ok());
    for (size_t i = 0; i < kCount; ++i) {
      images_.push_back(ReadFile(fs::path(DARUZE_SAMPLES) / kSamples[i]));
      // Even entries have a kind-2 block 1, odd ones a kind-1 block with a payload position.
      Bytes block1 = i % 2 == 0 ? Text(std::string("\x02\x00", 2) + "caption " + std::to_string(i))
                                : Text(std::string(16, '\0') + "payload " + std::to_string(i));
      // The first byte is the block's kind. For odd entries it replaces the first of the 16 zero
      // bytes; the text starting with "payload" follows them.
      block1[0] = i % 2 == 0 ? 2 : 1;
      block1s_.push_back(block1);
      block2s_.push_back(Text("note " + std::to_string(i)));
      ASSERT_TRUE(lib.AddBytes(kSamples[i], images_[i], {block1s_[i], block2s_[i]}).ok());
    }
    ASSERT_TRUE(lib.Close().ok());
    ASSERT_TRUE(lib.Open(Path("lib.clb"), Mode::Read).ok());
    ArchiveScan scan;
    ASSERT_TRUE(lib.Entries(layout_.records).ok());
    ASSERT_TRUE(lib.Scan(scan).ok());
    layout_.members = scan.members;
    // A count other than five would make the indexing by sample number in the cases run out of
    // range or point at the wrong entry.
    ASSERT_EQ(layout_.records.size(), kCount);
    ASSERT_EQ(layout_.members.size(), kCount);
    catalog_ = ReadFile(Path("lib.clb"));
    archive_ = ReadFile(Path("lib.CLH"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The report's item for sample `i`, under its record's name or its member's.
  static const SalvageReport::Item* ItemOf(const SalvageReport& report, size_t i) {
    // Returns the first match, or null when the report has no item for the sample, which callers
    // must check before use.
    for (const SalvageReport::Item& item : report.entries) {
      if (SameEntryName(item.name, kSamples[i])) return &item;
    }
    return nullptr;
  }

  // The new library holds each recovered sample's image and blocks (empty where the record was lost)
  // and nothing else, and is sound.
  void ExpectNewLibrary(const std::string& catalog, const SalvageReport& report, const std::vector<bool>& blocksKept) {
    // Verification comes first, and its faults are added as separate failures so that all of them
    // are shown. The ASSERT lines leave only this function; the calling test carries on after it.
    VerifyReport verified;
    ASSERT_TRUE(Library::Verify(catalog, verified).ok());
    for (const VerifyReport::Fault& fault : verified.faults) ADD_FAILURE() << fault.where << ": " << fault.what;
    Library lib;
    ASSERT_TRUE(lib.Open(catalog, Mode::Read).ok());
    // The count together with the lookups below proves that nothing extra got in: an unexpected
    // entry would make the size larger than the recovered count.
    EXPECT_EQ(lib.size(), report.recovered());
    for (size_t i = 0; i < kCount; ++i) {
      const SalvageReport::Item* item = ItemOf(report, i);
      Entry entry;
      Status found = lib.Find(kSamples[i], entry);
      // A lost sample must be absent altogether, not present with an empty or partial image.
      if (item == nullptr || item->outcome == Outcome::Lost) {
        EXPECT_EQ(found.kind(), Status::Kind::NoSuchEntry) << kSamples[i];
        continue;
      }
      ASSERT_TRUE(found.ok()) << kSamples[i];
      Bytes image, block1, block2;
      ASSERT_TRUE(ReadInto(lib, kSamples[i], image).ok()) << kSamples[i];
      EXPECT_EQ(image, images_[i]) << kSamples[i];
      ASSERT_TRUE(lib.ReadBlock(entry, 1, block1).ok());
      ASSERT_TRUE(lib.ReadBlock(entry, 2, block2).ok());
      if (blocksKept[i]) {
        Bytes expected = block1s_[i];
        // A kind-1 block takes the payload position of its new place.
        if (expected[0] == 1) format::Store32(expected.data() + 12, static_cast<uint32_t>(entry.block1Offset + 20));
        EXPECT_EQ(block1, expected) << kSamples[i];
        EXPECT_EQ(block2, block2s_[i]) << kSamples[i];
      } else {
        EXPECT_TRUE(block1.empty() && block2.empty()) << kSamples[i];
      }
    }
  }

  fs::path dir_;
  std::vector<Bytes> images_, block1s_, block2s_;
  Layout layout_;
  // The sound files' bytes. Cases damage copies of them, so no case sees another's damage.
  Bytes catalog_, archive_;
};

// Runs one table of damages against the same library. A case names its damage, the outcome
// expected for each sample and whether that sample's blocks survive. The two are independent:
// damage to a record costs blocks but not the image, while damage to a member can cost the image.
TEST_F(SalvageTest, DamagedLibraries) {
  constexpr Outcome V = Outcome::Verified, U = Outcome::Unverified, L = Outcome::Lost;
  constexpr bool K = true, E = false;  // blocks kept; empty
  struct Case {
    const char* what;
    // Changes the two files' bytes in memory; the layout tells it where to strike. Lambdas that
    // use setPacked hold it by reference, so they can run only while this test function does.
    std::function<void(Bytes& catalog, Bytes& archive, const Layout& at)> damage;
    Outcome outcomes[kCount];
    bool blocks[kCount];
  };
  // Changes the size field alone and leaves the header's checksum as it was, so the checksum no
  // longer vouches for the header in the cases that use this.
  auto setPacked = [](Bytes& archive, const Member& member, uint32_t packed) {
    format::Store32(archive.data() + member.offset + format::kPackedSizeAt, packed);
  };
  const Case cases[] = {
      {"a flipped byte in a header: the second one's checksum",
       [](Bytes&, Bytes& a, const Layout& at) { a[at.members[1].offset + format::kChecksumAt] ^= 0xFF; },
       {V, V, V, V, V}, {K, K, K, K, K}},
      {"a header's packed size one short: the data still expands, the read-ahead taking its last byte",
       [&](Bytes&, Bytes& a, const Layout& at) { setPacked(a, at.members[0], at.members[0].packedSize - 1); },
       {V, V, V, V, V}, {K, K, K, K, K}},
      {"a header's packed size one too large, which would hide the next member",
       [&](Bytes&, Bytes& a, const Layout& at) { setPacked(a, at.members[1], at.members[1].packedSize + 1); },
       {V, V, V, V, V}, {K, K, K, K, K}},
      {"a flipped byte in a member's data",
       [](Bytes&, Bytes& a, const Layout& at) { a[at.DataAt(2) + at.members[2].packedSize / 2] ^= 0x10; },
       {V, V, L, V, V}, {K, K, K, K, K}},
      {"a flipped byte in a record's block 1 length",
       [](Bytes& c, Bytes&, const Layout& at) { c[static_cast<size_t>(at.records[2].block1Offset) + 3] ^= 0x40; },
       {V, V, V, V, V}, {K, K, E, K, K}},
      {"a flipped byte in a record's name length",
       [](Bytes& c, Bytes&, const Layout& at) { c[static_cast<size_t>(at.RecordAt(0))] ^= 0x20; },
       {V, V, V, V, V}, {E, K, K, K, K}},
      {"the archive cut short in the middle of a member",
       [](Bytes&, Bytes& a, const Layout& at) { a.resize(at.DataAt(3) + at.members[3].packedSize / 2); },
       {V, V, V, L, L}, {K, K, K, K, K}},
      {"a header's packed size halved, its checksum not made to hold",
       [&](Bytes&, Bytes& a, const Layout& at) { setPacked(a, at.members[3], at.members[3].packedSize / 2); },
       {V, V, V, L, V}, {K, K, K, K, K}},
      {"a zeroed 4 KB block across a header",
       [](Bytes&, Bytes& a, const Layout& at) {
         // The zeros begin 2000 bytes before the third member's header and run 2096 bytes from its
         // start. They thus wipe the tail of the second member's data as well as the third's
         // header, which is why two samples are lost.
         std::fill_n(a.begin() + static_cast<ptrdiff_t>(at.members[2].offset - 2000), 4096, 0);
       },
       {V, L, L, V, V}, {K, K, K, K, K}},
      {"the catalog cut short",
       [](Bytes& c, Bytes&, const Layout& at) { c.resize(static_cast<size_t>(at.RecordAt(3)) + 9); },
       {V, V, V, V, V}, {K, K, K, E, E}},
      {"the end byte missing", [](Bytes&, Bytes& a, const Layout&) { a.pop_back(); }, {V, V, V, V, V},
       {K, K, K, K, K}},
      {"garbage appended to both files",
       [](Bytes& c, Bytes& a, const Layout&) {
         // The fixed seed gives the same garbage on every run, so a failure can be repeated.
         std::mt19937 random(7);
         for (int i = 0; i < 3000; ++i) a.push_back(static_cast<uint8_t>(random()));
         for (int i = 0; i < 300; ++i) c.push_back(static_cast<uint8_t>(random()));
       },
       {V, V, V, V, V}, {K, K, K, K, K}},
      {"a member without a CRC-16 (its header made to hold)",
       [](Bytes&, Bytes& a, const Layout& at) {
         uint8_t* header = a.data() + at.members[3].offset;
         format::MemberHeader(header).SetCrc(0);
         // The checksum has to be computed after the CRC is cleared, or the header would not hold.
         // With a sound header but nothing to check the data against, the image is recovered as
         // Unverified.
         header[format::kChecksumAt] = format::HeaderChecksum(header);
       },
       {V, V, V, U, V}, {K, K, K, K, K}},
      // The name rings.bmp read from a header whose checksum fails decides nothing while the sound
      // rings.bmp stands further on: noise.bmp is lost, not given to rings.bmp.
      {"a damaged name in a header whose checksum fails, the name of a sound member",
       [](Bytes&, Bytes& a, const Layout& at) {
         // Both names have five letters before the dot, so the stored length and the ending still
         // fit and the header reads as a plausible name.
         std::memcpy(a.data() + at.members[2].offset + format::kNameAt, "rings", 5);
       },
       {V, V, L, V, V}, {K, K, K, K, K}},
      {"a header whose checksum fails and that has no CRC-16 to prove its bytes",
       [](Bytes&, Bytes& a, const Layout& at) {
         uint8_t* header = a.data() + at.members[3].offset;
         // Unlike the earlier case without a CRC-16, the checksum is not recomputed. With neither
         // of them to vouch for the member, the outcome is Lost rather than Unverified.
         format::MemberHeader(header).SetCrc(0);
       },
       {V, V, V, L, V}, {K, K, K, K, K}},
      {"a damaged member of a name whose whole copy stands further on",
       [](Bytes&, Bytes& a, const Layout& at) {
         const Member& first = at.members[0];
         // The copy takes the header and the packed data, and must be made before the original is
         // damaged below.
         Bytes copy(a.begin() + static_cast<ptrdiff_t>(first.offset),
                    a.begin() + static_cast<ptrdiff_t>(first.DataOffset() + first.packedSize));
         // Goes in before the archive's last byte, the end byte, so that the copy is still among
         // the members. The original stands earlier, so its offsets remain right for the flip that
         // follows.
         a.insert(a.end() - 1, copy.begin(), copy.end());
         a[first.DataOffset() + 5] ^= 0x01;
       },
       {V, V, V, V, V}, {K, K, K, K, K}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has file names of its own, because Salvage without the replace option refuses a
    // catalog that exists.
    const std::string damaged = "damaged" + std::to_string(n), salvaged = "new" + std::to_string(n);
    ++n;
    Bytes catalog = catalog_, archive = archive_;
    c.damage(catalog, archive, layout_);
    WriteFile(Path(damaged + ".clb"), catalog);
    WriteFile(Path(damaged + ".CLH"), archive);
    SalvageReport report;
    Status status = Library::Salvage(Path(damaged + ".clb"), Path(salvaged + ".clb"), report);
    ASSERT_TRUE(status.ok()) << status.Describe();
    size_t lost = 0;
    for (size_t i = 0; i < kCount; ++i) {
      const SalvageReport::Item* item = ItemOf(report, i);
      ASSERT_NE(item, nullptr) << kSamples[i];
      EXPECT_EQ(item->outcome, c.outcomes[i]) << kSamples[i] << ": " << item->why;
      // A reason is required for recovered samples too, not only for lost ones.
      EXPECT_FALSE(item->why.empty());
      // Catches a reason put together from parts with one of them left empty.
      EXPECT_EQ(item->why.find(",:"), std::string::npos) << item->why;
      lost += c.outcomes[i] == L;
    }
    // One item per sample and no more: neither garbage nor a second copy of a member may add an
    // entry to the report.
    EXPECT_EQ(report.entries.size(), kCount);
    EXPECT_EQ(report.lost, lost);
    EXPECT_EQ(report.complete(), lost == 0);
    ExpectNewLibrary(Path(salvaged + ".clb"), report, std::vector<bool>(std::begin(c.blocks), std::end(c.blocks)));
    // The damaged library is read, never written.
    EXPECT_EQ(ReadFile(Path(damaged + ".clb")), catalog);
    EXPECT_EQ(ReadFile(Path(damaged + ".CLH")), archive);
  }
}

TEST_F(SalvageTest, MissingFiles) {
  // Without its catalog, every member comes back with empty blocks.
  fs::copy_file(Path("lib.CLH"), Path("bare.CLH"));
  // One report serves all the calls below, so a salvage must not leave counts from the one before:
  // five verified left over would make the size check of the empty library fail.
  SalvageReport report;
  ASSERT_TRUE(Library::Salvage(Path("bare.clb"), Path("a.clb"), report).ok());
  EXPECT_EQ(report.verified, kCount);
  // The absent catalog is itself noted as damage, although no image was lost.
  EXPECT_EQ(report.damage.size(), 1u);
  ExpectNewLibrary(Path("a.clb"), report, std::vector<bool>(kCount, false));

  // Without its archive, every record is lost, and the new library is empty.
  fs::copy_file(Path("lib.clb"), Path("lone.clb"));
  ASSERT_TRUE(Library::Salvage(Path("lone.clb"), Path("b.clb"), report).ok());
  EXPECT_EQ(report.lost, kCount);
  EXPECT_FALSE(report.complete());
  ExpectNewLibrary(Path("b.clb"), report, std::vector<bool>(kCount, false));

  // With neither file there is nothing to salvage: the call itself fails, and must not leave a new
  // catalog behind.
  Status status = Library::Salvage(Path("none.clb"), Path("c.clb"), report);
  EXPECT_EQ(status.condition(), Condition::NotFound) << status.Describe();
  EXPECT_FALSE(fs::exists(Path("c.clb")));
}

TEST_F(SalvageTest, NeverWritesOverWhatItWasNotAskedTo) {
  SalvageReport report;
  SalvageOptions replace;
  replace.replace = true;
  ASSERT_TRUE(Library::Salvage(Path("lib.clb"), Path("new.clb"), report).ok());
  // Kept as the measure for the forced run below, which must give the same catalog byte for byte
  // over the older file.
  const Bytes written = ReadFile(Path("new.clb"));
  WriteFile(Path("new.clb"), Text("older"));
  Status status = Library::Salvage(Path("lib.clb"), Path("new.clb"), report);
  EXPECT_EQ(status.condition(), Condition::Exists) << status.Describe();
  EXPECT_EQ(ReadFile(Path("new.clb")), Text("older"));
  ASSERT_TRUE(Library::Salvage(Path("lib.clb"), Path("new.clb"), report, replace).ok());
  EXPECT_EQ(ReadFile(Path("new.clb")), written);

  // The damaged library's own files, also when the new catalog only shares its archive (lib.xyz goes
  // with lib.CLH) or names it through a link: not even when asked.
  std::vector<const char*> targets = {"lib.clb", "lib.xyz", "LIB.clb"};
  // Windows gives the right to make a symbolic link to few (and Wine makes none).
  std::error_code noLink;
  // Taking an error code keeps a refused link from throwing; the link joins the targets only if it
  // was made.
  fs::create_symlink(Path("lib.clb"), Path("link.clb"), noLink);
  if (!noLink) targets.push_back("link.clb");
  for (const char* target : targets) {
    status = Library::Salvage(Path("lib.clb"), Path(target), report, replace);
    EXPECT_EQ(status.condition(), Condition::Exists) << target << ": " << status.Describe();
  }
  // Checks the bytes as well as the status, since a refusal that came after the files were opened
  // for writing would already have harmed them.
  EXPECT_EQ(ReadFile(Path("lib.clb")), catalog_);
  EXPECT_EQ(ReadFile(Path("lib.CLH")), archive_);
}

}  // namespace
}  // namespace daruze

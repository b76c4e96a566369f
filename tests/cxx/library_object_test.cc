// Library objects of the C++ interface, as a host uses them from the shared library: independent of
// each other, on threads of their own, beyond the C functions' 65,535 records, with images in
// memory, and batches that write what one image at a time writes.
#include <dar_uze.h>
#include <sys/stat.h>
#include <daruze/daruze.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../scratch_folder.h"

namespace daruze {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An entry's image as the tests compare them, through Read.
inline Status ReadInto(const Library& lib, std::string_view name, std::vector<uint8_t>& out) {
  Result<std::vector<std::byte>> read = lib.Read(name);
  out.clear();
  if (read) out.assign(ByteView(*read).u8().begin(), ByteView(*read).u8().end());
  return read.status();
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// An image of some structure: runs, repeats and noise, different for each seed.
Bytes Picture(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = i >= 13 && random() % 4 != 0 ? bytes[i - 13] : static_cast<uint8_t>(random() % 16);
  }
  return bytes;
}

// An archive with each member's time, date and header checksum cleared: images from memory are
// stamped with the moment they are added, which two libraries made one after the other need not
// share.
Bytes WithoutStamps(Bytes archive) {
  for (size_t at = 0; at + 22 <= archive.size() && archive[at] != 0;) {
    const size_t header = archive[at] + 2u;
    const uint32_t packed = archive[at + 7] | archive[at + 8] << 8 | archive[at + 9] << 16 |
                            static_cast<uint32_t>(archive[at + 10]) << 24;
    archive[at + 1] = 0;
    for (size_t i = 15; i < 19; ++i) archive[at + i] = 0;
    at += header + packed;
  }
  return archive;
}

std::string Name(size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "I%07zu.BMP", i);
  return name;
}

class LibraryObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeScratchFolder("library_object");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "tmp");
    testing::UseTemporaryFolder(dir_ / "tmp");
  }
  void TearDown() override {
    testing::UseTemporaryFolder({});
    fs::remove_all(dir_);
  }
  std::string Catalog(const std::string& name) const { return (dir_ / name).string(); }
  fs::path Archive(const std::string& name) const {
    fs::path catalog = dir_ / name;
    return catalog.replace_extension(".CLH");
  }

  fs::path dir_;
};

TEST_F(LibraryObjectTest, TwoLibrariesOpenAtOnceAreChangedAlternatelyAndBothCommitted) {
  Library first;
  Library second;
  ASSERT_TRUE(first.Create(Catalog("ONE.CLB")).ok());
  ASSERT_TRUE(second.Create(Catalog("TWO.CLB")).ok());
  for (unsigned i = 0; i < 6; ++i) {
    Library& lib = i % 2 == 0 ? first : second;
    Bytes image = Picture(i, 3000);
    ASSERT_TRUE(lib.AddBytes(Name(i), image, {}).ok()) << i;
  }
  ASSERT_TRUE(first.Remove(Name(2)).ok());
  ASSERT_TRUE(first.Close().ok());
  ASSERT_TRUE(second.Close().ok());

  for (auto [catalog, expected] : {std::pair{"ONE.CLB", std::vector<unsigned>{0, 4}},
                                   std::pair{"TWO.CLB", std::vector<unsigned>{1, 3, 5}}}) {
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog(catalog), Mode::Read).ok());
    std::vector<Entry> entries;
    ASSERT_TRUE(lib.Entries(entries).ok());
    ASSERT_EQ(entries.size(), expected.size()) << catalog;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i].name, Name(expected[i]));
      Bytes back;
      ASSERT_TRUE(ReadInto(lib, entries[i].name, back).ok());
      EXPECT_EQ(back, Picture(expected[i], 3000));
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(LibraryObjectTest, EightThreadsEachWithALibraryOfItsOwn) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Library lib;
      std::string catalog = Catalog("T" + std::to_string(t) + ".CLB");
      if (!lib.Create(catalog).ok()) ++failures[t];
      for (unsigned i = 0; i < 20; ++i) {
        Bytes image = Picture(t * 100 + i, 2000 + 50 * i);
        if (!lib.AddBytes(Name(i), image, {}).ok()) ++failures[t];
      }
      if (!lib.Remove(Name(3)).ok() || !lib.Close().ok()) ++failures[t];
      Library back;
      if (!back.Open(catalog, Mode::Read).ok()) ++failures[t];
      for (unsigned i = 0; i < 20; ++i) {
        Bytes image;
        Status s = ReadInto(back, Name(i), image);
        if (i == 3 ? s.kind() != Status::Kind::NoSuchMember : !s.ok() || image != Picture(t * 100 + i, 2000 + 50 * i)) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(LibraryObjectTest, ImagesInMemoryGoInAndComeBack) {
  Library lib;
  ASSERT_TRUE(lib.Create(Catalog("MEM.CLB")).ok());
  const uint8_t block1[] = {2, 0, 'h', 'i'};
  const Bytes empty;
  ASSERT_TRUE(lib.AddBytes("EMPTY.BIN", empty, {}).ok());
  ASSERT_TRUE(lib.AddBytes("PHOTO.BMP", Picture(7, 70000), {block1, {}}).ok());
  ASSERT_TRUE(lib.AddBytes("PHOTO.BMP", Picture(8, 500), {}).ok());  // replaced, uncommitted
  Bytes back;
  ASSERT_TRUE(ReadInto(lib, "photo.bmp", back).ok());  // the library as this object sees it
  EXPECT_EQ(back, Picture(8, 500));
  ASSERT_TRUE(ReadInto(lib, "EMPTY.BIN", back).ok());
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(ReadInto(lib, "NONE.BIN", back).kind(), Status::Kind::NoSuchMember);
  EXPECT_EQ(lib.AddBytes("../X", Picture(1, 10), {}).kind(), Status::Kind::InvalidName);
  ASSERT_TRUE(lib.Close().ok());

  Library read;
  ASSERT_TRUE(read.Open(Catalog("MEM.CLB"), Mode::Read).ok());
  EXPECT_EQ(read.AddBytes("OTHER", Picture(1, 10), {}).kind(), Status::Kind::InvalidArgument);
  Entry entry;
  ASSERT_TRUE(read.Find("PHOTO.BMP", entry).ok());
  EXPECT_EQ(entry.imageSize, 500u);
  ASSERT_TRUE(read.ExtractTo("PHOTO.BMP", dir_.string()).ok());
  EXPECT_EQ(ReadFile(dir_ / "PHOTO.BMP"), Picture(8, 500));
  VerifyReport report;
  ASSERT_TRUE(read.Verify(report).ok());
  EXPECT_TRUE(report.sound()) << report.faults.front().where << ": " << report.faults.front().what;
  EXPECT_EQ(report.entries, 2u);
}

// One member is found without the walk of the whole archive, and is the header the walk meets.
TEST_F(LibraryObjectTest, FindMemberGivesTheHeaderAScanMeets) {
  Library lib;
  ASSERT_TRUE(lib.Create(Catalog("FIND.CLB")).ok());
  for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(lib.AddBytes(Name(i), Picture(static_cast<unsigned>(i), 900), {}).ok());
  ASSERT_TRUE(lib.Close().ok());
  Library read;
  ASSERT_TRUE(read.Open(Catalog("FIND.CLB"), Mode::Read).ok());
  ArchiveScan scan;
  ASSERT_TRUE(read.Scan(scan).ok());
  ASSERT_EQ(scan.members.size(), 5u);
  for (size_t i : {3u, 0u, 4u}) {
    Member member;
    ASSERT_TRUE(read.FindMember(Name(i), member).ok()) << i;
    EXPECT_EQ(member.offset, scan.members[i].offset);
    EXPECT_EQ(member.name, scan.members[i].name);
    EXPECT_EQ(member.packedSize, scan.members[i].packedSize);
    EXPECT_EQ(member.crc, scan.members[i].crc);
    EXPECT_EQ(member.headerSize, scan.members[i].headerSize);
    EXPECT_EQ(member.storedChecksum, scan.members[i].storedChecksum);
    EXPECT_EQ(member.checksum, scan.members[i].checksum);
    EXPECT_EQ(member.method, scan.members[i].method);
    EXPECT_EQ(member.originalSize, scan.members[i].originalSize);
    EXPECT_EQ(member.time, scan.members[i].time);
    EXPECT_EQ(member.date, scan.members[i].date);
    EXPECT_EQ(member.attribute, scan.members[i].attribute);
    EXPECT_EQ(member.level, scan.members[i].level);
    EXPECT_EQ(member.hasCrcField, scan.members[i].hasCrcField);
  }
  Member none;
  EXPECT_EQ(read.FindMember("NONE.BMP", none).kind(), Status::Kind::NoSuchMember);
  fs::remove(Archive("FIND.CLB"));
  Library bare;
  ASSERT_TRUE(bare.Open(Catalog("FIND.CLB"), Mode::Read).ok());
  EXPECT_EQ(bare.FindMember(Name(1), none).error(), ENOENT);
}

// An entry added to a library open for update goes into the archive in place: on the disk the
// archive stays the old one until the commit, the library reads the new member at once, and the
// commit leaves the same file holding both, with no journal beside it.
TEST_F(LibraryObjectTest, AnAddIsAppendedInPlaceAndReadsBackBeforeTheCommit) {
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("APP.CLB")).ok());
    ASSERT_TRUE(lib.AddBytes(Name(0), Picture(1, 800), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  const Bytes old = ReadFile(Archive("APP.CLB"));
  struct stat was;
  ASSERT_EQ(stat(Archive("APP.CLB").string().c_str(), &was), 0);
  Library lib;
  ASSERT_TRUE(lib.Open(Catalog("APP.CLB"), Mode::Update).ok());
  ASSERT_TRUE(lib.AddBytes(Name(1), Picture(2, 1500), {}).ok());
  const Bytes during = ReadFile(Archive("APP.CLB"));
  ASSERT_GT(during.size(), old.size());
  EXPECT_TRUE(std::equal(old.begin(), old.end(), during.begin()));  // the end byte still 0
  EXPECT_TRUE(fs::exists(dir_ / "APP.CLJ"));
  Result<std::vector<std::byte>> back = lib.Read(Name(1));
  ASSERT_TRUE(back.ok());
  const Bytes expected = Picture(2, 1500);
  ASSERT_EQ(back->size(), expected.size());
  EXPECT_EQ(std::memcmp(back->data(), expected.data(), expected.size()), 0);
  ASSERT_TRUE(lib.Close().ok());
  struct stat now;
  ASSERT_EQ(stat(Archive("APP.CLB").string().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_FALSE(fs::exists(dir_ / "APP.CLJ"));
  Library check;
  ASSERT_TRUE(check.Open(Catalog("APP.CLB"), Mode::Read).ok());
  Result<VerifyReport> report = check.Verify();
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->sound());
  EXPECT_EQ(report->entries, 2u);
}

// An appending session leaves the caller's catalog as it was until the commit, which writes the
// new records behind it in place: the session reads them at once (look-ups, blocks, every
// record), and the files it leaves are byte for byte those a direct-mode session of the same
// changes writes.
TEST_F(LibraryObjectTest, TheCatalogTakesItsNewRecordsInPlaceAtTheCommit) {
  for (const char* lib : {"INP.CLB", "DIR.CLB"}) {
    Library made;
    ASSERT_TRUE(made.Create(Catalog(lib)).ok());
    ASSERT_TRUE(made.AddBytes(Name(0), Picture(1, 800), {}).ok());
    ASSERT_TRUE(made.Close().ok());
  }
  WriteFile(Catalog("DIR.CLB"), ReadFile(Catalog("INP.CLB")));
  WriteFile(Archive("DIR.CLB"), ReadFile(Archive("INP.CLB")));
  std::vector<fs::path> images;
  for (unsigned i = 1; i <= 3; ++i) {
    images.push_back(dir_ / ("IMG" + std::to_string(i) + ".BMP"));
    WriteFile(images.back(), Picture(10 + i, 700 * i));  // both sessions read the file's one time stamp
  }
  Bytes block1(20, 'a');
  block1[0] = 1;  // of kind 1, whose payload position the library writes
  block1[1] = 0;
  const Bytes block2 = {'n', 'o', 't', 'e'};
  auto change = [&](Library& lib, bool midway) {
    Status added = lib.AddFile(Name(1), images[0].string(), Blocks{block1, block2});
    ASSERT_TRUE(added.ok()) << added.Describe();
    ASSERT_TRUE(lib.AddFile(Name(2), images[1].string(), {}).ok());
    if (midway) {
      ASSERT_TRUE(lib.Commit().ok());
    }
    ASSERT_TRUE(lib.AddFile(Name(3), images[2].string(), Blocks{{}, block2}).ok());
    // A name looked for twice in vain, then added: found from then on.
    const std::string late = midway ? "LATER.BMP" : "LATE.BMP";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lib.Find(late).status().kind(), Status::Kind::NoSuchEntry);
    ASSERT_TRUE(lib.AddFile(late, images[0].string(), {}).ok());
    EXPECT_TRUE(lib.Find(midway ? "later.bmp" : "late.bmp").ok());
  };
  const Bytes oldCatalog = ReadFile(Catalog("INP.CLB"));
  struct stat was;
  ASSERT_EQ(stat(Catalog("INP.CLB").c_str(), &was), 0);
  {
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("INP.CLB"), Mode::Update).ok());
    change(lib, false);
    EXPECT_EQ(ReadFile(Catalog("INP.CLB")), oldCatalog);
    EXPECT_EQ(lib.size(), 5u);
    Result<Entry> found = lib.Find(Name(1));
    ASSERT_TRUE(found.ok());
    Result<std::vector<std::byte>> block = lib.ReadBlock(*found, 1);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(block->size(), block1.size());
    Result<std::vector<Entry>> records = lib.Records();
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 5u);
    EXPECT_EQ(records->back().name, "LATE.BMP");
    ASSERT_TRUE(lib.Close().ok());
  }
  {
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("DIR.CLB"), Mode::Direct).ok());
    change(lib, false);
    ASSERT_TRUE(lib.Close().ok());
  }
  struct stat now;
  ASSERT_EQ(stat(Catalog("INP.CLB").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(ReadFile(Catalog("INP.CLB")), ReadFile(Catalog("DIR.CLB")));
  EXPECT_EQ(ReadFile(Archive("INP.CLB")), ReadFile(Archive("DIR.CLB")));
  EXPECT_FALSE(fs::exists(dir_ / "INP.CLJ"));
  // The same with a commit between the adds, and a replacement that turns the session into one
  // with working copies after records were kept back.
  for (const char* lib : {"INP.CLB", "DIR.CLB"}) {
    Library again;
    ASSERT_TRUE(again.Open(Catalog(lib), std::string(lib) == "INP.CLB" ? Mode::Update : Mode::Direct).ok());
    ASSERT_TRUE(again.AddFile("NEXT.BMP", images[0].string(), {}).ok());
    ASSERT_TRUE(again.AddFile(Name(2), images[2].string(), Blocks{block1, {}}).ok());
    ASSERT_TRUE(again.Close().ok());
    Library more;
    ASSERT_TRUE(more.Open(Catalog(lib), std::string(lib) == "INP.CLB" ? Mode::Update : Mode::Direct).ok());
    change(more, true);
    ASSERT_TRUE(more.Close().ok());
  }
  EXPECT_EQ(ReadFile(Catalog("INP.CLB")), ReadFile(Catalog("DIR.CLB")));
  EXPECT_EQ(ReadFile(Archive("INP.CLB")), ReadFile(Archive("DIR.CLB")));
  Library check;
  ASSERT_TRUE(check.Open(Catalog("INP.CLB"), Mode::Read).ok());
  Result<VerifyReport> report = check.Verify();
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->sound());
}

// What a session killed in its commit left is finished by the next writing open, for journals of
// both layouts: the earlier one (46 bytes; the catalog renamed into place, so a catalog that is no
// longer the one the journal names means the held byte is to be written) and the one of a catalog
// that takes its records in place (55 bytes; both files cut back to their old lengths).
TEST_F(LibraryObjectTest, AJournalOfEitherLayoutIsFinishedByTheNextWritingOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "the journal names files by device and file number, which stat does not give here";
#endif
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("OLD.CLB")).ok());
    ASSERT_TRUE(lib.AddBytes(Name(0), Picture(1, 800), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  const Bytes oldCatalog = ReadFile(Catalog("OLD.CLB"));
  const Bytes oldArchive = ReadFile(Archive("OLD.CLB"));
  {
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("OLD.CLB"), Mode::Update).ok());
    ASSERT_TRUE(lib.AddBytes(Name(1), Picture(2, 900), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  const Bytes newCatalog = ReadFile(Catalog("OLD.CLB"));
  const Bytes newArchive = ReadFile(Archive("OLD.CLB"));
  // The new archive as it stands before the commit's last byte: its old end byte still 0.
  Bytes held = newArchive;
  held[oldArchive.size() - 1] = 0;
  auto put64 = [](Bytes& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto identity = [](const fs::path& path) {
    struct stat info;
    EXPECT_EQ(stat(path.string().c_str(), &info), 0);
    return std::pair<uint64_t, uint64_t>{info.st_dev, info.st_ino};
  };
  struct Case {
    const char* what;
    Bytes catalog;        // the caller's catalog the journal finds
    bool catalogNamed;    // the journal names that catalog file (else an earlier one)
    bool inPlace;         // the layout of a catalog that takes its records in place
    Bytes wantCatalog;
    Bytes wantArchive;
  } cases[] = {
      {"earlier layout, catalog not yet renamed", oldCatalog, true, false, oldCatalog, oldArchive},
      {"earlier layout, catalog renamed", newCatalog, false, false, newCatalog, newArchive},
      {"in place, records half written", Bytes(newCatalog.begin(), newCatalog.end() - 5), true, true, oldCatalog,
       oldArchive},
      {"in place, every record and the byte written", newCatalog, true, true, oldCatalog, oldArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Catalog("OLD.CLB"), c.catalog);
    WriteFile(Archive("OLD.CLB"), std::string(c.what).find("byte written") != std::string::npos ? newArchive : held);
    const auto catalogId = identity(Catalog("OLD.CLB"));
    const auto archiveId = identity(Archive("OLD.CLB"));
    Bytes journal = {'D', 'Z', 'A', 'J'};
    put64(journal, oldArchive.size());
    put64(journal, c.catalogNamed ? catalogId.first : 0);
    put64(journal, c.catalogNamed ? catalogId.second : 0);
    journal.push_back(c.inPlace ? 0 : 1);  // committing
    journal.push_back(newArchive[oldArchive.size() - 1]);
    put64(journal, archiveId.first);
    put64(journal, archiveId.second);
    if (c.inPlace) {
      put64(journal, oldCatalog.size());
      journal.push_back(1);
    }
    WriteFile(dir_ / "OLD.CLJ", journal);
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("OLD.CLB"), Mode::Update).ok());
    ASSERT_TRUE(lib.Abort().ok());
    EXPECT_EQ(ReadFile(Catalog("OLD.CLB")), c.wantCatalog);
    EXPECT_EQ(ReadFile(Archive("OLD.CLB")), c.wantArchive);
    EXPECT_FALSE(fs::exists(dir_ / "OLD.CLJ"));
  }
}

// An appending commit writes the new members into the member cache beside the library, in place:
// the next search is answered without a walk, and the cache holds what a walk of the whole archive
// would write into a new one.
TEST_F(LibraryObjectTest, AnAppendingCommitKeepsTheMemberCacheInStep) {
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("BIG.CLB")).ok());
    std::mt19937 random(7);
    for (size_t i = 0; i < 25; ++i) {
      Bytes noise(i < 5 ? 240000 : 500);
      for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
      ASSERT_TRUE(lib.AddBytes(Name(i), noise, {}).ok());
    }
    ASSERT_TRUE(lib.Close().ok());
  }
  ASSERT_GE(fs::file_size(Archive("BIG.CLB")), size_t{1} << 20);
  const fs::path cache = dir_ / "BIG.CLX";
  auto search = [&](const std::string& name) {
    Library read;
    EXPECT_TRUE(read.Open(Catalog("BIG.CLB"), Mode::Read).ok());
    Result<Member> member = read.FindMember(name);
    return member.ok() ? static_cast<int64_t>(member->offset) : -1;
  };
  ASSERT_NE(search(Name(3)), -1);
  ASSERT_TRUE(fs::exists(cache));
  struct stat made;
  ASSERT_EQ(stat(cache.string().c_str(), &made), 0);
  {
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("BIG.CLB"), Mode::Update).ok());
    ASSERT_TRUE(lib.AddBytes(Name(30), Picture(30, 3000), {}).ok());
    ASSERT_TRUE(lib.AddBytes(Name(31), Picture(31, 100), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  const Bytes followed = ReadFile(cache);
  Library scanning;
  ASSERT_TRUE(scanning.Open(Catalog("BIG.CLB"), Mode::Read).ok());
  Result<ArchiveScan> scan = scanning.Scan();
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->members.size(), 27u);
  for (size_t i : {0u, 4u, 24u, 25u, 26u}) {
    EXPECT_EQ(search(scan->members[i].name), static_cast<int64_t>(scan->members[i].offset)) << i;
  }
  EXPECT_EQ(search("NONE.BMP"), -1);
  // The searches believed the cache written in place: none wrote a new one.
  struct stat now;
  ASSERT_EQ(stat(cache.string().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, made.st_ino);
  EXPECT_EQ(ReadFile(cache), followed);
  fs::remove(cache);
  ASSERT_NE(search(Name(30)), -1);
  EXPECT_EQ(ReadFile(cache), followed);
}

// The journal's path may name a file of another program's: it is never written over or removed,
// and a session that would append copies instead. A journal cut short is a dead session's, and goes.
TEST_F(LibraryObjectTest, AFileAtTheJournalsPathThatIsNoJournalIsLeftAlone) {
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("OWN.CLB")).ok());
    ASSERT_TRUE(lib.AddBytes(Name(0), Picture(1, 800), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  const Bytes foreign = {'n', 'o', 't', 'e', 's', '\n'};
  const Bytes cutShort = {'D', 'Z'};
  for (const Bytes& standing : {foreign, cutShort}) {
    WriteFile(dir_ / "OWN.CLJ", standing);
    Library lib;
    ASSERT_TRUE(lib.Open(Catalog("OWN.CLB"), Mode::Update).ok());
    ASSERT_TRUE(lib.AddBytes(Name(standing == foreign ? 1 : 2), Picture(2, 900), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
    if (standing == foreign) {
      EXPECT_EQ(ReadFile(dir_ / "OWN.CLJ"), foreign);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "OWN.CLJ"));
    }
  }
  Library check;
  ASSERT_TRUE(check.Open(Catalog("OWN.CLB"), Mode::Read).ok());
  Result<VerifyReport> report = check.Verify();
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->sound());
  EXPECT_EQ(report->entries, 3u);
}

// A damaged member is said to be damaged, with no error number: the calls that failed on the way
// (a look for a destination file that is not there yet) were not the cause.
TEST_F(LibraryObjectTest, ADamagedMemberIsReportedAsDamageNotAsACallThatFailed) {
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("DMG.CLB")).ok());
    ASSERT_TRUE(lib.AddBytes("PHOTO.BMP", Picture(3, 4000), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  Bytes archive = ReadFile(Archive("DMG.CLB"));
  ASSERT_GT(archive.size(), 100u);
  for (size_t i = 40; i < 60; ++i) archive[i] ^= 0x5A;  // inside the compressed data
  WriteFile(Archive("DMG.CLB"), archive);
  Library lib;
  ASSERT_TRUE(lib.Open(Catalog("DMG.CLB"), Mode::Read).ok());
  Bytes back;
  const std::string out = (dir_ / "out").string();
  fs::create_directories(out);
  for (const Status& s : {ReadInto(lib, "PHOTO.BMP", back), lib.ExtractTo("PHOTO.BMP", out)}) {
    EXPECT_EQ(s.kind(), Status::Kind::Failed);
    EXPECT_EQ(s.error(), 0);
    EXPECT_NE(s.Describe().find("damaged"), std::string::npos) << s.Describe();
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / "PHOTO.BMP"));
}

TEST_F(LibraryObjectTest, BatchesOnAllThreadsWriteWhatOneImageAtATimeWrites) {
  // Images of every size around the lookahead and the ring, and small ones whose last searches
  // compare into the mirror bytes earlier compressions left, from files and from memory.
  std::vector<Bytes> bytes;
  std::vector<Image> images;
  const size_t sizes[] = {0, 1, 59, 60, 61, 100, 118, 119, 4095, 4096, 4155, 9000, 30000, 100};
  for (size_t i = 0; i < 40; ++i) {
    bytes.push_back(i % 5 == 4 ? Bytes(100, ' ') : Picture(static_cast<unsigned>(i), sizes[i % 14]));
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    Image image;
    image.name = Name(i % 31);  // some names twice: replaced within the batch
    if (i % 2 == 0) {
      image.path = (dir_ / ("source" + std::to_string(i))).string();
      WriteFile(image.path, bytes[i]);
    } else {
      image.image = bytes[i];
    }
    images.push_back(image);
  }
  auto make = [&](const std::string& catalog, unsigned threads) {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog(catalog)).ok());
    // One image ahead of the batch, one behind it: the mirror bytes carry over both ways.
    ASSERT_TRUE(lib.AddBytes("FIRST", Picture(99, 5000), {}).ok());
    size_t added = 0;
    {
    BatchResult batch = lib.Add(images, BatchOptions(threads));
    ASSERT_TRUE(batch.ok());
    added = batch.done;
  }
    EXPECT_EQ(added, images.size());
    ASSERT_TRUE(lib.AddBytes("LAST", Bytes(100, ' '), {}).ok());
    ASSERT_TRUE(lib.Close().ok());
  };
  make("ONE.CLB", 1);
  make("ALL.CLB", 8);
  EXPECT_EQ(ReadFile(Catalog("ALL.CLB")), ReadFile(Catalog("ONE.CLB")));
  EXPECT_EQ(WithoutStamps(ReadFile(Archive("ALL.CLB"))), WithoutStamps(ReadFile(Archive("ONE.CLB"))));

  // A batch that meets a missing file adds the images before it and stops there.
  images[7].path = (dir_ / "missing").string();
  Library lib;
  ASSERT_TRUE(lib.Open(Catalog("ALL.CLB"), Mode::Update).ok());
  size_t added = 0;
  BatchResult batch = lib.Add(images, BatchOptions(8));
  Status status = batch.status;
  added = batch.done;
  EXPECT_EQ(status.condition(), Condition::NotFound);
  EXPECT_EQ(added, 7u);
  ASSERT_TRUE(lib.Abort().ok());

  // Extracting every entry on all threads gives every image.
  Library read;
  ASSERT_TRUE(read.Open(Catalog("ALL.CLB"), Mode::Read).ok());
  std::vector<Entry> entries;
  ASSERT_TRUE(read.Entries(entries).ok());
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  names.push_back("NONE.BIN");
  fs::create_directories(dir_ / "out");
  std::vector<Status> each;
  EXPECT_EQ((each = read.ExtractTo(names, (dir_ / "out").string(), BatchOptions(8)).each, read.ExtractTo(names, (dir_ / "out").string(), BatchOptions(8)).status).kind(), Status::Kind::NoSuchMember);
  ASSERT_EQ(each.size(), names.size());
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    ASSERT_TRUE(each[i].ok()) << names[i];
    Bytes expected;
    ASSERT_TRUE(ReadInto(read, names[i], expected).ok());
    EXPECT_EQ(ReadFile(dir_ / "out" / names[i]), expected) << names[i];
  }
}

TEST_F(LibraryObjectTest, EveryLevelWritesMembersThatComeBackAndLeavesTheExactOnesAsTheyWere) {
  // A member packed at another level between two exact ones leaves the second as it would be after
  // an exact first: every level moves the coder's mirror bytes on alike.
  const Bytes first = Picture(1, 30000);
  const Bytes middle = Picture(2, 20000);
  const Bytes last = Bytes(100, ' ');
  std::vector<Bytes> archives;
  std::vector<uint32_t> middleSizes;
  for (Level level : {Level::Exact, Level::Fast, Level::Best}) {
    const std::string catalog = "L" + std::to_string(static_cast<int>(level)) + ".CLB";
    Library lib;
    EXPECT_EQ(lib.level(), Level::Exact);
    ASSERT_TRUE(lib.Create(Catalog(catalog)).ok());
    ASSERT_TRUE(lib.AddBytes("FIRST", first, {}).ok());
    ASSERT_TRUE(lib.AddBytes("MIDDLE", middle, {}, level).ok());
    // The object's level, for a batch on several threads and for a file.
    lib.SetLevel(level);
    std::vector<Image> images;
    for (unsigned i = 0; i < 6; ++i) images.push_back(Image{Name(i), std::string(), middle, {}});
    ASSERT_TRUE(lib.Add(images, BatchOptions(4)).ok());
    WriteFile(dir_ / "FILE.BMP", first);
    ASSERT_TRUE(lib.AddFile("FILE.BMP", (dir_ / "FILE.BMP").string()).ok());
    ASSERT_TRUE(lib.AddBytes("LAST", last, {}, Level::Exact).ok());
    EXPECT_EQ(lib.level(), level);
    ASSERT_TRUE(lib.Close().ok());

    Library read;
    ASSERT_TRUE(read.Open(Catalog(catalog), Mode::Read).ok());
    for (const auto& [name, bytes] : {std::pair{"FIRST", first}, {"MIDDLE", middle}, {"I0000005.BMP", middle},
                                     {"FILE.BMP", first}, {"LAST", last}}) {
      Bytes back;
      ASSERT_TRUE(ReadInto(read, name, back).ok()) << name;
      EXPECT_EQ(back, bytes) << name;
    }
    ArchiveScan scan;
    ASSERT_TRUE(read.Scan(scan).ok());
    ASSERT_EQ(scan.members.size(), 10u);
    for (const Member& member : scan.members) EXPECT_EQ(member.method, "-lh1-");
    middleSizes.push_back(scan.members[1].packedSize);
    const Bytes archive = WithoutStamps(ReadFile(Archive(catalog)));
    archives.emplace_back(archive.begin() + static_cast<ptrdiff_t>(scan.members.back().offset), archive.end());
  }
  EXPECT_LT(middleSizes[2], middleSizes[0]);
  // Each archive's last member, packed at the exact level, is the same.
  EXPECT_EQ(archives[1], archives[0]);
  EXPECT_EQ(archives[2], archives[0]);
}

// A folder opened once keeps its files wherever it is moved: extractions and whole files go into
// it, and a link in its place or inside it carries nothing elsewhere.
TEST_F(LibraryObjectTest, AnOpenFolderTakesTheFilesWhereverItIsMoved) {
  const Bytes picture = Picture(5, 3000);
  Library lib;
  ASSERT_TRUE(lib.Create((dir_ / "lib.clb").string()).ok());
  ASSERT_TRUE(lib.AddBytes("A.BMP", picture, {}).ok());
  ASSERT_TRUE(lib.AddBytes("B.BMP", picture, {}).ok());
  ASSERT_TRUE(lib.Close().ok());
  ASSERT_TRUE(lib.Open((dir_ / "lib.clb").string(), Mode::Read).ok());
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "outside");
  Folder folder;
  ASSERT_TRUE(folder.Open((dir_ / "out").string()).ok());
  std::error_code renamed;
  fs::rename(dir_ / "out", dir_ / "moved", renamed);
#ifdef _WIN32
  // Windows renames no folder while it is open (nor one above it): the files go where the folder
  // was opened, which is where they go on POSIX when it is moved.
  ASSERT_TRUE(renamed);
  const fs::path moved = dir_ / "out";
#else
  ASSERT_FALSE(renamed) << renamed.message();
  fs::create_directory_symlink("outside", dir_ / "out");
  const fs::path moved = dir_ / "moved";
#endif

  const std::vector<std::string> names{"A.BMP", "B.BMP"};
  std::vector<Status> each;
  ASSERT_TRUE((each = lib.ExtractTo(names, folder, BatchOptions(2)).each, lib.ExtractTo(names, folder, BatchOptions(2)).status).ok());
  EXPECT_EQ(ReadFile(moved / "A.BMP"), picture);
  EXPECT_EQ(ReadFile(moved / "B.BMP"), picture);
  const Bytes page{'h', 'i'};
  ASSERT_TRUE(folder.WriteFile("index.html", page).ok());
  EXPECT_EQ(ReadFile(moved / "index.html"), page);
  EXPECT_EQ(folder.What("A.BMP"), Folder::Holds::File);
  EXPECT_EQ(folder.What("none"), Folder::Holds::Nothing);

  Folder child;
  ASSERT_TRUE(folder.OpenChild("images", child).ok());
  EXPECT_EQ(folder.What("images"), Folder::Holds::Folder);
  ASSERT_TRUE(child.WriteFile("C.BMP", page).ok());
  EXPECT_EQ(ReadFile(moved / "images" / "C.BMP"), page);
#ifndef _WIN32  // making a symbolic link on Windows takes a right a test does not have
  fs::create_directory_symlink("../outside", moved / "linked");
  EXPECT_EQ(folder.What("linked"), Folder::Holds::Other);
  Status refused = folder.OpenChild("linked", child);
  EXPECT_EQ(refused.kind(), Status::Kind::HostError);
  EXPECT_EQ(refused.error(), ENOTDIR);
#endif
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

TEST_F(LibraryObjectTest, MoreEntriesThanTheCFunctionsCanCount) {
  constexpr size_t kEntries = 70000;
  const Bytes image = {'x'};
  {
    Library lib;
    ASSERT_TRUE(lib.Create(Catalog("BIG.CLB")).ok());
    std::vector<Image> images(kEntries);
    for (size_t i = 0; i < kEntries; ++i) images[i] = Image{Name(i), std::string(), image, {}};
    ASSERT_TRUE(lib.Add(images, BatchOptions(0)).ok());
    ASSERT_TRUE(lib.Close().ok());
  }
  Library lib;
  ASSERT_TRUE(lib.Open(Catalog("BIG.CLB"), Mode::Update).ok());
  EXPECT_EQ(lib.size(), kEntries);
  Entry entry;
  ASSERT_TRUE(lib.Get(69999, entry).ok());
  EXPECT_EQ(entry.name, Name(69999));
  EXPECT_EQ(entry.ordinal, 69999u);
  ASSERT_TRUE(lib.Find(Name(69999), entry).ok());
  EXPECT_EQ(entry.ordinal, 69999u);
  Bytes back;
  ASSERT_TRUE(ReadInto(lib, Name(69999), back).ok());
  EXPECT_EQ(back, image);
  ASSERT_TRUE(lib.Abort().ok());

  // The C functions refuse it: their count cannot hold it.
  StatusWord word = 0;
  uint16_t count = 0;
  EXPECT_EQ(DARUZE_OPEN(Catalog("BIG.CLB").c_str(), 1, &count, &word), 0);
  EXPECT_EQ(word, 0x1128);
}

}  // namespace
}  // namespace daruze

/*
 * Drives the catalog routines over files built record by record and checks return values, status
 * words, file positions and resulting bytes. A record is a 2-byte name length, the name with its
 * NUL, two blocks each behind a 4-byte length, and a 4-byte image size: 14 bytes plus the name
 * when both blocks are empty. The scan comparison runs in memory; the other tests share a fixture
 * that owns a scratch file and reaches it through a FaultPlatform, which counts calls and can fail
 * a chosen one. Successive calls share the handle's file position, so several checks rely on where
 * the call before left it.
 */
#include "library/catalog.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "library/catalog_index.h"
#include "library/checked_file.h"
#include "library/file_copy.h"
#include "runtime/testing/fault_platform.h"
#include "runtime/testing/memory_platform.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using runtime::Call;
using testing::Bytes;
using testing::Concat;
using testing::Kind1Block;
using testing::Kind2Block;
using testing::Record;

// A count of a catalog's records passes over them in the block read as a scan that fills each
// would: the same count, the same end, and the same verdict, for records that lie across the edges
// of the scan's read blocks, blocks larger than one read block, and catalogs cut anywhere.
TEST(RecordScanTest, ACountPassesOverWhatAFullScanReads) {
  std::vector<Bytes> records;
  // The fixed seed gives the same records and cuts on each run. The low bits of such a generator
  // repeat after a short period, so the lengths are taken from the bits above the lowest eight.
  uint32_t state = 99;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    // Records 5, 705, 1405, 2105 and 2805 get a first block of 70000 bytes, longer than the 65536
    // between the edges used below, so passing over one has to go beyond the bytes already read.
    const size_t length1 = i % 700 == 5 ? 70000 : (next() >> 8) % 90;
    const size_t length2 = (next() >> 8) % 60;
    records.push_back(Record("R" + std::to_string(i), Bytes(length1, 0x41), Bytes(length2, 0x42), 7));
  }
  const Bytes whole = Concat(records);
  std::vector<size_t> cuts = {whole.size(), 0, 1, 2};
  // Each edge gets 40 cuts, from 20 bytes before it to 19 after it, so the catalog also ends
  // within a few bytes of where a scan moves on to its next read block.
  for (size_t edge = 65536; edge < whole.size(); edge += 65536) {
    for (size_t near = edge - 20; near < edge + 20; ++near) cuts.push_back(near);
  }
  for (int i = 0; i < 40; ++i) cuts.push_back(next() % whole.size());
  runtime::MemoryPlatform memory;
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(memory.WriteFile("/catalog", whole.data(), cut));
    const int handle = memory.Open("/catalog", runtime::kOpenRead, 0);
    ASSERT_GT(handle, 0);
    RecordScan full(memory, handle, static_cast<int64_t>(cut));
    CatalogIndex::Record record;
    uint64_t filled = 0;
    while (full.Next(record)) ++filled;
    // The handle is not rewound after the full scan, so a new scan has to start at the catalog's
    // first byte whatever was read through the handle before.
    RecordScan count(memory, handle, static_cast<int64_t>(cut));
    EXPECT_EQ(count.SkipAll(), filled);
    EXPECT_EQ(count.Position(), full.Position());
    EXPECT_EQ(count.Sound(), full.Sound());
    // A cut may happen to fall between two records and leave a shorter but sound catalog, so for
    // the other cuts the two scans are just compared with each other.
    if (cut == whole.size()) {
      EXPECT_EQ(filled, records.size());
      EXPECT_TRUE(count.Sound());
    }
    memory.Close(handle);
  }
}

// Holds one open catalog at a time. A handle_ of 0 means that there is none to close, so a test
// that closes its handle itself sets handle_ to 0, or the destructor would close the same
// descriptor again.
class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() : faults_(posix_) {}
  ~CatalogTest() override {
    if (handle_ > 0) posix_.Close(handle_);
  }

  std::string Path() const { return dir_ / "LIB.CLB"; }
  // Replaces the file's contents and opens it through faults_, leaving the position at 0. An
  // earlier handle is overwritten without being closed, so a test that calls this twice closes the
  // first one itself.
  int Open(const Bytes& contents) {
    testing::WriteFile(Path(), contents);
    EngineStatus word;
    EXPECT_TRUE(CheckedOpen(faults_, Path().c_str(), OpenMode::ReadWrite, handle_, word));
    return handle_;
  }
  Bytes Contents() const { return testing::ReadFile(Path()); }
  int64_t Position() {
    EngineStatus word;
    int64_t at = -1;
    CheckedTell(faults_, handle_, at, word);
    return at;
  }

  testing::ScratchDirectory dir_;
  // Has to stand before faults_, which is built on it: members are initialised in the order they
  // are declared.
  runtime::Platform& posix_ = runtime::SystemPlatform();
  runtime::FaultPlatform faults_;
  int handle_ = 0;
};

TEST_F(CatalogTest, EmptyCatalog) {
  int handle = Open({});
  EngineStatus word;
  uint32_t count = 99;
  EXPECT_TRUE(CountRecords(faults_, handle, count, word));
  EXPECT_EQ(count, 0);
  EntryFields info;
  EXPECT_FALSE(ReadEntryInfo(faults_, handle, info, word));
  EXPECT_EQ(word, 0xE320);
  // Cleared so that the check below shows that a search which finds nothing records no failure;
  // the index it leaves is the number of records it passed.
  word = capi::StatusFrom(0);
  uint32_t index = 99;
  EXPECT_FALSE(FindRecord(faults_, handle, "A", index, word));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(word, 0);
  // Record 0 of an empty catalog is its end, where a seek succeeds and the read fails. The code
  // expected below shows that the read was reached.
  EXPECT_FALSE(SeekRecord(faults_, handle, 0, word) && ReadEntryInfo(faults_, handle, info, word));
  EXPECT_EQ(word, 0xE320);
}

TEST_F(CatalogTest, WalkReportsEveryRecordAndWhereItsBlocksLie) {
  Bytes first = Record("PHOTO.BMP", Kind2Block({7, 7}), {1, 2, 3}, 1000);
  Bytes second = Record("ABCDEFGH.IJK", {}, {}, 5);
  Bytes third = Record("Z", Kind1Block({9}, 0), Bytes(600, 4), 0xFFFFFFFF);
  int handle = Open(Concat({first, second, third}));
  EngineStatus word;
  uint32_t count = 0;
  ASSERT_TRUE(CountRecords(faults_, handle, count, word));
  EXPECT_EQ(count, 3);
  // The walk below starts without a seek, so it depends on the count leaving the file at its
  // start.
  EXPECT_EQ(Position(), 0);

  struct Expected {
    const char* name;
    // Both offsets count from the start of the file and point at a block's 4-byte length, not at
    // its contents. For PHOTO.BMP block 1 is at 2 + 10 = 12, and block 2 at 12 + 4 + 4 = 20, as a
    // kind 2 block of two bytes takes four.
    int32_t block1Offset;
    int32_t block2Offset;
    uint32_t imageSize;
  } expected[] = {
      {"PHOTO.BMP", 12, 12 + 4 + 4, 1000},
      {"ABCDEFGH.IJK", static_cast<int32_t>(first.size()) + 15, static_cast<int32_t>(first.size()) + 19, 5},
      {"Z", static_cast<int32_t>(first.size() + second.size()) + 4,
       static_cast<int32_t>(first.size() + second.size()) + 4 + 4 + 17, 0xFFFFFFFF},
  };
  for (const Expected& e : expected) {
    EntryFields info;
    // Filled with a pattern so that a field the read leaves unset does not pass for a zero.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_TRUE(ReadEntryInfo(faults_, handle, info, word)) << e.name;
    EXPECT_EQ(+info.nameLength, std::strlen(e.name) + 1);
    EXPECT_STREQ(info.name, e.name);
    EXPECT_EQ(+info.block1Offset, e.block1Offset) << e.name;
    EXPECT_EQ(+info.block2Offset, e.block2Offset) << e.name;
    EXPECT_EQ(+info.imageSize, e.imageSize);
  }
  EXPECT_EQ(word, 0);

  // Ordinals: N is the end (a failed read), beyond N fails with nothing recorded.
  EntryFields info;
  ASSERT_TRUE(SeekRecord(faults_, handle, 1, word));
  ASSERT_TRUE(ReadEntryInfo(faults_, handle, info, word));
  EXPECT_STREQ(info.name, "ABCDEFGH.IJK");
  EXPECT_TRUE(SeekRecord(faults_, handle, 3, word));
  EXPECT_FALSE(ReadEntryInfo(faults_, handle, info, word));
  EXPECT_EQ(word, 0xE320);
  // A value set beforehand shows that the failing seek leaves the word alone.
  word = capi::StatusFrom(0x0004);
  EXPECT_FALSE(SeekRecord(faults_, handle, 4, word));
  EXPECT_EQ(word, 0x0004);
}

TEST_F(CatalogTest, SearchIgnoresLetterCaseAndDeletionHidesTheName) {
  int handle = Open(Concat({Record(".LD.BMP", {}, {}, 0), Record("A", {}, {}, 0),
                            Record("PHOTO.BMP", Kind2Block({}), {}, 3), Record("B", {}, {}, 0)}));
  EngineStatus word;
  uint32_t index = 0;
  ASSERT_TRUE(FindRecord(faults_, handle, "photo.bmp", index, word));
  EXPECT_EQ(index, 2);
  int64_t start = Position();
  // The search leaves the file at the start of the record it found, which is where MarkDeleted
  // then works: 22 bytes for .LD.BMP and 16 for A put it at 38.
  EXPECT_EQ(start, (14 + 8) + (14 + 2));
  bool deleted = false;
  ASSERT_TRUE(MarkDeleted(faults_, handle, deleted, word));
  EXPECT_TRUE(deleted);
  EXPECT_EQ(Position(), start);

  EntryFields info;
  ASSERT_TRUE(ReadEntryInfo(faults_, handle, info, word));
  EXPECT_EQ(+info.nameLength, 10);
  EXPECT_STREQ(info.name, ".HOTO.BMP");
  EXPECT_FALSE(FindRecord(faults_, handle, "PHOTO.BMP", index, word));
  EXPECT_EQ(index, 4);
  // Deletion overwrites the first character of the name with a dot and nothing else hides the
  // record: it is still found under the changed name, keeps its ordinal and is counted.
  EXPECT_TRUE(FindRecord(faults_, handle, ".hoto.bmp", index, word));
  EXPECT_EQ(index, 2);
  uint32_t count = 0;
  EXPECT_TRUE(CountRecords(faults_, handle, count, word));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(word, 0);
}

// A damaged catalog ends every walk as a failure, never out of bounds and never backwards.
TEST_F(CatalogTest, DamagedCatalogsEndTheWalk) {
  Bytes good = Record("A", Kind2Block({1}), {2}, 3);
  Bytes negative = Record("B", {}, {}, 0);
  negative[4] = 0xF0;  // block 1 length -16: would point back into the first record
  negative[5] = negative[6] = negative[7] = 0xFF;
  Bytes longName = good;
  longName[0] = 14;
  Bytes pastEnd = Record("C", {}, {}, 0);
  // Block 1 claims 50 bytes where 8 are left in the file.
  pastEnd[4] = 50;
  struct Case {
    const char* what;
    Bytes contents;
  } cases[] = {
      {"truncated last record", Concat({good, Bytes(good.begin(), good.end() - 1)})},
      {"block past the end", Concat({good, pastEnd})},
      {"negative block length", Concat({good, negative})},
      {"name length above 13", Concat({good, longName})},
      {"stray byte", Concat({good, Bytes{0}})},
  };
  for (const Case& c : cases) {
    int handle = Open(c.contents);
    EngineStatus word;
    uint32_t count = 0;
    EXPECT_FALSE(CountRecords(faults_, handle, count, word)) << c.what;
    uint32_t index = 0;
    EXPECT_FALSE(FindRecord(faults_, handle, "NOPE", index, word)) << c.what;
    EXPECT_LE(index, 2) << c.what;
    posix_.Close(handle);
    handle_ = 0;
  }
  int handle = Open(longName);
  // A name length that is too large fails without touching the word, unlike a read at the end of
  // the catalog, which records 0xE320. The length itself has been filled in by then.
  EngineStatus word = capi::StatusFrom(0x0004);
  EntryFields info;
  EXPECT_FALSE(ReadEntryInfo(faults_, handle, info, word));
  EXPECT_EQ(+info.nameLength, 14);
  EXPECT_EQ(word, 0x0004);
}

TEST_F(CatalogTest, AppendWritesTheRecordWithItsTruePayloadPosition) {
  Bytes existing = Record("A", {}, {}, 0);
  int handle = Open(existing);
  Bytes block1 = Kind1Block({5, 6, 7}, 0xDEADBEEF);
  Bytes block2 = {8, 9};
  EntryContent data{static_cast<int32_t>(block1.size()), block1.data(), 2, block2.data(), 77};
  EngineStatus word;
  ASSERT_TRUE(AppendRecord(faults_, handle, "PHOTO.BMP", data, word));
  EXPECT_EQ(word, 0x0004);
  // The existing record takes 16 bytes, so the payload lies at 16 + 2 + 10 + 4 + 16 = 48: behind
  // the name length, the name, the block length and the 16 bytes that head a kind 1 block. That
  // number replaces 0xDEADBEEF in the file.
  const uint32_t payload = static_cast<uint32_t>(existing.size() + 2 + 10 + 4 + 16);
  EXPECT_EQ(Contents(), Concat({existing, Record("PHOTO.BMP", Kind1Block({5, 6, 7}, payload), block2, 77)}));
  EXPECT_EQ(Position(), static_cast<int64_t>(Contents().size()));
  EXPECT_EQ(testing::Load32(block1, 12), 0xDEADBEEFu);  // the caller's block is not changed

  Bytes plain = Kind2Block({1});
  EntryContent data2{3, plain.data(), 0, nullptr, 0};
  ASSERT_TRUE(AppendRecord(faults_, handle, "B", data2, word));
  EntryContent empty{0, nullptr, 0, nullptr, 1};
  ASSERT_TRUE(AppendRecord(faults_, handle, "ABCDEFGH.IJK", empty, word));
  uint32_t count = 0;
  EXPECT_TRUE(CountRecords(faults_, handle, count, word));
  EXPECT_EQ(count, 4);
}

TEST_F(CatalogTest, AppendRefusesWhatTheFormatCannotHoldBeforeWriting) {
  Bytes kind1Short = Kind1Block({}, 0);
  kind1Short.pop_back();
  Bytes kind3 = {3, 0, 0, 0};
  Bytes ok = Kind2Block({});
  struct Case {
    const char* what;
    const char* name;
    EntryContent data;
  } cases[] = {
      {"empty name", "", {0, nullptr, 0, nullptr, 0}},
      {"13 characters", "ABCDEFGHI.JKL", {0, nullptr, 0, nullptr, 0}},
      {"slash", "A/B", {0, nullptr, 0, nullptr, 0}},
      {"backslash", "A\\B", {0, nullptr, 0, nullptr, 0}},
      {"colon", "A:B", {0, nullptr, 0, nullptr, 0}},
      {"leading dot", ".A", {0, nullptr, 0, nullptr, 0}},
      {"negative block 1", "A", {-1, ok.data(), 0, nullptr, 0}},
      {"negative block 2", "A", {0, nullptr, -2, ok.data(), 0}},
      {"block 1 of 1 byte", "A", {1, ok.data(), 0, nullptr, 0}},
      {"kind 1 under 16", "A", {15, kind1Short.data(), 0, nullptr, 0}},
      {"kind 3", "A", {4, kind3.data(), 0, nullptr, 0}},
      {"missing block 1", "A", {2, nullptr, 0, nullptr, 0}},
      {"missing block 2", "A", {0, nullptr, 1, nullptr, 0}},
  };
  Bytes existing = Record("A", {}, {}, 0);
  int handle = Open(existing);
  for (const Case& c : cases) {
    EngineStatus word;
    // Comparing the number of writes tells a refusal made beforehand from an append that wrote
    // something and was then cut back, which would leave the same contents.
    uint64_t writes = faults_.Count(Call::Write);
    EXPECT_FALSE(AppendRecord(faults_, handle, c.name, c.data, word)) << c.what;
    EXPECT_EQ(word, 0x0004) << c.what;
    EXPECT_EQ(faults_.Count(Call::Write), writes) << c.what;
  }
  EXPECT_EQ(Contents(), existing);
}

TEST_F(CatalogTest, AFailedAppendCutsTheCatalogBack) {
  Bytes existing = Record("A", {}, {}, 0);
  Bytes block1 = Kind1Block(Bytes(70000, 1), 0);  // two pieces
  Bytes block2(10, 2);
  EntryContent data{static_cast<int32_t>(block1.size()), block1.data(), 10, block2.data(), 0};
  // Fails the first write of an append, then the second, and so on, each time on a fresh catalog.
  // The round in which no fault fires has gone past the last write, so its append succeeds and
  // ends the loop; nth above 4 there means that at least four writes were failed in turn.
  for (uint64_t nth = 1;; ++nth) {
    int handle = Open(existing);
    faults_.FailNth(Call::Write, nth, ENOSPC);
    EngineStatus word;
    bool appended = AppendRecord(faults_, handle, "B", data, word);
    bool fired = faults_.Fired();
    faults_.Clear();
    posix_.Close(handle);
    handle_ = 0;
    if (!fired) {
      EXPECT_TRUE(appended);
      EXPECT_GT(nth, 4u);
      break;
    }
    EXPECT_FALSE(appended) << nth;
    EXPECT_EQ(word, 0x1424) << nth;
    EXPECT_EQ(Contents(), existing) << nth;
  }
}

TEST_F(CatalogTest, CompactionDropsDeletedRecordsAndMovesPayloadPositions) {
  Bytes a = Record("A", Kind1Block({1}, 12345), {}, 1);  // in front: never rewritten
  Bytes b = Record(".B", Kind2Block({2, 2}), {3}, 2);
  Bytes c = Record("C", Kind1Block(Bytes(1000, 4), 0), Bytes(700, 5), 3);
  Bytes d = Record(".D", {}, {}, 4);
  Bytes e = Record("E", Kind2Block({6}), {}, 5);
  int handle = Open(Concat({a, b, c, d, e}));
  EngineStatus word;
  ASSERT_TRUE(CompactCatalog(faults_, handle, Path().c_str(), word));
  EXPECT_EQ(word, 0x0004);
  // Record A takes 33 bytes, so C moves up to 33, its block 1 starts at 41 and its payload at 57.
  // C held 0 before, so the position has to be worked out from where the record lands, not shifted
  // from the old value.
  const uint32_t cBlock1 = static_cast<uint32_t>(a.size() + 2 + 2 + 4);
  EXPECT_EQ(Contents(), Concat({a, Record("C", Kind1Block(Bytes(1000, 4), cBlock1 + 16), Bytes(700, 5), 3), e}));

  // Only the last record deleted: nothing is copied and the file is cut at its start.
  handle_ = 0;
  posix_.Close(handle);
  handle = Open(Concat({a, d}));
  ASSERT_TRUE(CompactCatalog(faults_, handle, Path().c_str(), word));
  EXPECT_EQ(Contents(), a);
}

TEST_F(CatalogTest, CompactionFailsOnARecordItCannotCopy) {
  // The deleted record in front of it means that this one has to be copied, which is where its
  // unknown kind matters.
  Bytes bad = Record("C", {3, 0}, {}, 0);  // kind 3
  int handle = Open(Concat({Record(".B", {}, {}, 0), bad}));
  EngineStatus word;
  EXPECT_FALSE(CompactCatalog(faults_, handle, Path().c_str(), word));
  // The word holds no failure here although the call failed, so a caller has to go by the return
  // value; the word still names the temporary catalog as its subject.
  EXPECT_FALSE(library::HasFailure(word));
  EXPECT_EQ(SubjectOf(word), StatusSubject::OurTemporaryClb);

  // A failure of the writing side is reported when the reading side recorded none.
  faults_.FailNth(Call::Open, 1, EMFILE);
  word = capi::StatusFrom(0);
  EXPECT_FALSE(CompactCatalog(faults_, handle, Path().c_str(), word));
  EXPECT_EQ(word, 0x5124);
}

TEST_F(CatalogTest, CopyBytesMovesAtMost512BytesAtATime) {
  // Two full pieces of 512 bytes and one of a single byte, hence three reads and three writes. The
  // counters run on from earlier calls, so differences are compared.
  Bytes source(1025);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
  int from = Open(source);
  int to = 0;
  EngineStatus word;
  ASSERT_TRUE(CheckedCreate(faults_, (dir_ / "copy").c_str(), to, word));
  uint64_t reads = faults_.Count(Call::Read);
  uint64_t writes = faults_.Count(Call::Write);
  EngineStatus sourceWord;
  ASSERT_TRUE(CopyBytes(faults_, to, from, 1025, word, sourceWord));
  EXPECT_EQ(faults_.Count(Call::Read) - reads, 3u);
  EXPECT_EQ(faults_.Count(Call::Write) - writes, 3u);
  // A count of zero or less succeeds and reads nothing.
  EXPECT_TRUE(CopyBytes(faults_, to, from, 0, word, sourceWord));
  EXPECT_TRUE(CopyBytes(faults_, to, from, -5, word, sourceWord));
  EXPECT_EQ(faults_.Count(Call::Read) - reads, 3u);
  posix_.Close(to);
  EXPECT_EQ(testing::ReadFile(dir_ / "copy"), source);
}

}  // namespace
}  // namespace daruze::library

// The library's walks read the catalog in blocks, and its indexes answer without walking at all.
// Both must give exactly what the straightforward walks give: the same results, words, catalog
// positions and file bytes. The straightforward walks, field by field through the handle, are kept
// here as the oracle.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_survey.h"
#include "archive/member_archive.h"
#include "compression/stream_coder.h"
#include "format/little_endian.h"
#include "format/names.h"
#include "library/catalog.h"
#include "library/checked_file.h"
#include "library/change_session.h"
#include "test_support.h"

namespace daruze::library {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Kind1Block;
using testing::Kind2Block;
using testing::Record;

// ---- the oracle: every field read and passed over through the handle

namespace oracle {

bool ReadShort(runtime::Platform& platform, int handle, uint16_t& value, EngineStatus& word) {
  unsigned char bytes[2];
  if (!CheckedRead(platform, handle, bytes, sizeof bytes, word)) return false;
  value = format::Load16(bytes);
  return true;
}

bool ReadLong(runtime::Platform& platform, int handle, uint32_t& value, EngineStatus& word) {
  unsigned char bytes[4];
  if (!CheckedRead(platform, handle, bytes, sizeof bytes, word)) return false;
  value = format::Load32(bytes);
  return true;
}

bool SkipBlock(runtime::Platform& platform, int handle, EngineStatus& word) {
  uint32_t length = 0;
  return ReadLong(platform, handle, length, word) && static_cast<int32_t>(length) >= 0 &&
         CheckedSeek(platform, handle, length, SeekOrigin::Current, word);
}

bool SkipFields(runtime::Platform& platform, int handle, EngineStatus& word) {
  uint16_t length = 0;
  return ReadShort(platform, handle, length, word) && length <= format::kMaxNameLength &&
         CheckedSeek(platform, handle, length, SeekOrigin::Current, word) && SkipBlock(platform, handle, word) &&
         SkipBlock(platform, handle, word) && CheckedSeek(platform, handle, 4, SeekOrigin::Current, word);
}

bool AtEnd(runtime::Platform& platform, int handle, EngineStatus& word) { return CheckedAtEnd(platform, handle, word); }

bool CountRecords(runtime::Platform& platform, int handle, uint32_t& count, EngineStatus& word) {
  int64_t kept = 0;
  if (!CheckedTell(platform, handle, kept, word) || !CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) {
    return false;
  }
  for (count = 0; !AtEnd(platform, handle, word); ++count) {
    if (!SkipFields(platform, handle, word)) return false;
  }
  return CheckedSeek(platform, handle, kept, SeekOrigin::Start, word);
}

bool SeekRecord(runtime::Platform& platform, int handle, uint32_t ordinal, EngineStatus& word) {
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) return false;
  for (uint32_t i = 0; i < ordinal; ++i) {
    if (AtEnd(platform, handle, word) || !SkipFields(platform, handle, word)) return false;
  }
  return true;
}

bool ReadEntryInfo(runtime::Platform& platform, int handle, EntryFields& info, EngineStatus& word) {
  uint16_t nameLength = 0;
  if (!ReadShort(platform, handle, nameLength, word)) return false;
  info.nameLength = nameLength;
  if (nameLength > format::kMaxNameLength) return false;
  char name[format::kMaxNameLength];
  if (!CheckedRead(platform, handle, name, nameLength, word)) return false;
  std::memcpy(info.name, name, nameLength);
  int64_t at = 0;
  if (!CheckedTell(platform, handle, at, word)) return false;
  info.block1Offset = static_cast<int32_t>(at);
  if (!SkipBlock(platform, handle, word) || !CheckedTell(platform, handle, at, word)) return false;
  info.block2Offset = static_cast<int32_t>(at);
  uint32_t imageSize = 0;
  if (!SkipBlock(platform, handle, word) || !ReadLong(platform, handle, imageSize, word)) return false;
  info.imageSize = imageSize;
  return true;
}

bool FindRecord(runtime::Platform& platform, int handle, const char* name, uint32_t& index, EngineStatus& word) {
  if (!CheckedSeek(platform, handle, 0, SeekOrigin::Start, word)) return false;
  for (index = 0;; ++index) {
    if (AtEnd(platform, handle, word)) return false;
    uint16_t length = 0;
    char stored[format::kMaxNameLength];
    if (!ReadShort(platform, handle, length, word) || length > format::kMaxNameLength ||
        !CheckedRead(platform, handle, stored, length, word)) {
      return false;
    }
    if (format::EqualIgnoringCase(std::string_view(stored, strnlen(stored, length)), name)) {
      return CheckedSeek(platform, handle, -(2 + int64_t{length}), SeekOrigin::Current, word);
    }
    if (!SkipBlock(platform, handle, word) || !SkipBlock(platform, handle, word) ||
        !CheckedSeek(platform, handle, 4, SeekOrigin::Current, word)) {
      return false;
    }
  }
}

}  // namespace oracle

int64_t PositionOf(int handle) { return lseek(handle, 0, SEEK_CUR); }

// What one call gave: its result, the word, the position, and what it filled in.
struct Outcome {
  bool result = false;
  StatusWord word = 0;
  int64_t position = 0;
  uint32_t number = 0;
  Bytes info;
  // Compares the info bytes too, which the printing operator leaves out: two outcomes that print
  // alike can still differ there.
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{result " << o.result << ", word " << std::hex << o.word << std::dec << ", position "
             << o.position << ", number " << o.number << "}";
}

Outcome Measure(int handle, bool result, const EngineStatus& word, uint32_t number, const EntryFields* info = nullptr) {
  Outcome o{result, capi::WordOf(word), PositionOf(handle), number, {}};
  if (info != nullptr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(info);
    o.info.assign(bytes, bytes + sizeof *info);
  }
  return o;
}

// Random catalogs, sound and damaged: names in several letter cases and with deleted ones, blocks of
// every kind and length, cut short, with stray and altered bytes.
Bytes RandomCatalog(std::mt19937& random) {
  // One name appears in two letter cases and once with its first character replaced by the
  // deletion mark. Drawing up to 11 records from eight names makes duplicates common.
  static const char* const kNames[] = {"A", "PHOTO.BMP", "photo.bmp", ".HOTO.BMP", "ABCDEFGH.IJK", "B", "b", "Z.Z"};
  std::vector<Bytes> records;
  int count = static_cast<int>(random() % 12);
  for (int i = 0; i < count; ++i) {
    Bytes block1;
    switch (random() % 4) {
      case 0: break;
      case 1: block1 = Kind2Block(Bytes(random() % 40, 7)); break;
      case 2: block1 = Kind1Block(Bytes(random() % 300, 9), 0); break;
      default: block1 = Kind2Block(Bytes(70000, 1)); break;  // larger than a read
    }
    records.push_back(Record(kNames[random() % 8], block1, Bytes(random() % 20, 3), static_cast<uint32_t>(random())));
  }
  Bytes catalog = Concat(records);
  // Three of the six values leave the catalog as built, so about half the rounds test sound files.
  switch (random() % 6) {
    case 0:
      if (!catalog.empty()) catalog.resize(random() % catalog.size());  // cut short
      break;
    case 1:
      if (!catalog.empty()) catalog[random() % catalog.size()] = static_cast<unsigned char>(random());
      break;
    // A single stray byte is too short for the 2-byte name length of a next record, so a walk
    // meets neither a clean end nor a whole record.
    case 2: catalog.push_back(0); break;
    default: break;
  }
  return catalog;
}

class CatalogWalkTest : public ::testing::Test {
 protected:
  // Two handles on one file: one for the oracle, one for the walks of the library.
  void Open(const Bytes& contents) {
    testing::WriteFile(dir_ / "LIB.CLB", contents);
    // The file is opened twice instead of duplicating one descriptor, because duplicates share a
    // file position and each side must move on its own.
    oracle_ = open((dir_ / "LIB.CLB").c_str(), O_RDWR);
    walks_ = open((dir_ / "LIB.CLB").c_str(), O_RDWR);
  }
  void TearDown() override {
    close(oracle_);
    close(walks_);
  }
  // Both handles at the same position.
  void Place(int64_t position) {
    lseek(oracle_, position, SEEK_SET);
    lseek(walks_, position, SEEK_SET);
  }

  testing::ScratchDirectory dir_;
  runtime::Platform& posix_ = runtime::SystemPlatform();
  int oracle_ = -1;
  int walks_ = -1;
};

TEST_F(CatalogWalkTest, BlockReadsGiveWhatTheFieldByFieldWalksGive) {
  std::mt19937 random(20261224);
  for (int round = 0; round < 400; ++round) {
    Bytes catalog = RandomCatalog(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(catalog.size()) + " bytes");
    Open(catalog);
    const int64_t start = catalog.empty() ? 0 : static_cast<int64_t>(random() % (catalog.size() + 3));
    uint32_t a = 7;
    uint32_t b = 7;
    EngineStatus wa = capi::StatusFrom(0x0004);
    EngineStatus wb = capi::StatusFrom(0x0004);
    Place(start);
    EXPECT_EQ(Measure(oracle_, oracle::CountRecords(posix_, oracle_, a, wa), wa, a),
              Measure(walks_, CountRecords(posix_, walks_, b, wb), wb, b));
    for (uint32_t ordinal = 0; ordinal < 14; ++ordinal) {
      wa = wb = {};
      EXPECT_EQ(Measure(oracle_, oracle::SeekRecord(posix_, oracle_, ordinal, wa), wa, 0),
                Measure(walks_, SeekRecord(posix_, walks_, ordinal, wb), wb, 0))
          << ordinal;
    }
    for (int at : {0, 1, 2, static_cast<int>(start)}) {
      EntryFields ia;
      EntryFields ib;
      std::memset(&ia, 0x5A, sizeof ia);
      std::memset(&ib, 0x5A, sizeof ib);
      wa = wb = {};
      Place(at);
      EXPECT_EQ(Measure(oracle_, oracle::ReadEntryInfo(posix_, oracle_, ia, wa), wa, 0, &ia),
                Measure(walks_, ReadEntryInfo(posix_, walks_, ib, wb), wb, 0, &ib))
          << at;
    }
    for (const char* name : {"photo.BMP", ".hoto.bmp", "b", "", "NONE", "ABCDEFGH.IJK"}) {
      wa = wb = {};
      a = b = 99;
      EXPECT_EQ(Measure(oracle_, oracle::FindRecord(posix_, oracle_, name, a, wa), wa, a),
                Measure(walks_, FindRecord(posix_, walks_, name, b, wb), wb, b))
          << name;
    }
    TearDown();
  }
}

// ---- whole libraries: indexes on against the walks, call for call


// A library over its own files: the caller's directory, the engine, and the handle of the session.
// `indexing`: whether it keeps its indexes (Options::keepIndexes); the one without walks the files
// for every call and is the oracle.
struct World {
  explicit World(bool indexing) : coder(posix), archive(posix, coder, indexing), library(posix, archive) {}
  std::string Catalog() const { return caller / "LIB.CLB"; }
  std::string Archive() const { return caller / "LIB.CLH"; }

  testing::ScratchDirectory caller;
  testing::ScratchDirectory out;
  runtime::Platform& posix = runtime::SystemPlatform();
  compression::StreamCoder coder;
  archive::MemberArchive archive;
  ChangeSession library;
  int handle = 0;
};

class LibraryIndexTest : public ::testing::Test {
 protected:
  LibraryIndexTest() : tmpdir_(work_.Path()), indexed_(true), walked_(false) {
    std::mt19937 random(7);
    for (int i = 0; i < 10; ++i) {
      Bytes image(random() % 3000, 0);
      // Every third image draws from all 256 byte values and the others from only four, so poorly
      // and well compressible data both occur. Sizes run from 0 to 2999 bytes.
      for (auto& byte : image) byte = static_cast<unsigned char>(random() % (i % 3 == 0 ? 256 : 4));
      testing::WriteFile(images_ / Name(i), image);
    }
  }

  static std::string Name(int i) {
    static const char* const kNames[] = {"A.BMP", "B.BMP", "C.BMP", "D.BMP", "E.BMP", "F.BMP", "G.BMP", "H.BMP", "I.BMP", "J.BMP"};
    return kNames[i];
  }

  // Both worlds take the same step; what they give must be the same.
  template <typename Step>
  void Both(const std::string& what, Step step) {
    // The step runs twice, first in the indexed world. It must not draw random numbers itself, or
    // the worlds would get different calls; all draws belong before Both or in a lambda's
    // init-capture. A failed ASSERT returns only from this function, so the loops outside test
    // HasFatalFailure.
    Outcome a = step(indexed_);
    Outcome b = step(walked_);
    ASSERT_EQ(a, b) << what;
  }

  void ExpectSameFiles(const std::string& what) {
    ASSERT_EQ(testing::ReadFile(indexed_.Catalog()), testing::ReadFile(walked_.Catalog())) << what;
    if (testing::FileExists(walked_.Archive())) {
      ASSERT_EQ(testing::ReadFile(indexed_.Archive()), testing::ReadFile(walked_.Archive())) << what;
    }
  }

  // A random call of the entry functions.
  void RandomCall(std::mt19937& random, bool direct) {
    // Names in other letter cases, and one whose image file is missing.
    std::string name = random() % 12 == 0 ? std::string("MISSING") : Name(static_cast<int>(random() % 10));
    if (random() % 3 == 0) name[0] = static_cast<char>(std::tolower(name[0]));
    // A deleted record answers to its marked name.
    const std::string marked = "." + name.substr(1);
    const uint32_t ordinal = static_cast<uint32_t>(random() % 16);
    const int64_t place = static_cast<int64_t>(random() % 400);
    switch (random() % 8) {
      case 0:
      case 1:
        Both("update " + name, [&, block1 = random() % 2 ? Kind1Block({1, 2, 3}, 0) : Kind2Block({4})](World& w) {
          EngineStatus word;
          EntryContent data{static_cast<int32_t>(block1.size()), block1.data(), 0, nullptr, 0};
          bool done = w.library.EntryUpdate(data, images_.Path().c_str(), name.c_str(), word);
          return Measure(w.handle, done, word, data.imageSize);
        });
        break;
      case 2:
        Both("remove " + name, [&](World& w) {
          EngineStatus word;
          return Measure(w.handle, w.library.EntryRemove(name.c_str(), word), word, 0);
        });
        break;
      case 3:
        Both("exists " + name, [&, wanted = random() % 4 == 0 ? marked : name](World& w) {
          EngineStatus word;
          uint32_t index = 77;
          bool found = w.library.EntryExists(wanted.c_str(), index, word);
          return Measure(w.handle, found, word, index);
        });
        break;
      case 4:
        Both("get " + std::to_string(ordinal), [&](World& w) {
          EngineStatus word;
          EntryFields info;
          std::memset(&info, 0x33, sizeof info);
          return Measure(w.handle, w.library.EntryGetById(ordinal, info, word), word, 0, &info);
        });
        break;
      case 5:
        Both("next at " + std::to_string(place), [&](World& w) {
          EngineStatus word;
          EntryFields info;
          std::memset(&info, 0x33, sizeof info);
          lseek(w.handle, place, SEEK_SET);
          return Measure(w.handle, w.library.EntryGetNext(info, word), word, 0, &info);
        });
        break;
      case 6: {
        // Several members compressed beforehand, added in one call: in one pass where the names are
        // new (the indexed library), else one by one.
        std::vector<std::string> names;
        for (size_t n = 1 + random() % 4; n > 0; --n) names.push_back(Name(static_cast<int>(random() % 10)));
        UpdateMany(names);
        break;
      }
      default:
        Both("extract " + name, [&](World& w) {
          EngineStatus word;
          bool done = w.library.EntryExtract(w.Catalog().c_str(), w.out.Path().c_str(), name.c_str(), word);
          Outcome o = Measure(w.handle, done, word, 0);
          o.info = testing::FileExists(w.out / name) ? testing::ReadFile(w.out / name) : Bytes{};
          unlink((w.out / name).c_str());
          return o;
        });
        break;
    }
    if (direct) ExpectSameFiles("after a call in direct mode");
  }

  // EntriesUpdate of the images of these names, compressed beforehand, in both worlds.
  void UpdateMany(const std::vector<std::string>& names) {
    std::string what = "update many";
    for (const std::string& n : names) what += " " + n;
    Both(what, [&](World& w) {
      std::vector<archive::PackedMember> members(names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = images_ / names[i];
        if (!w.archive.writer.PackMember(archive::MemberSource{names[i], path.c_str(), {}}, members[i]).ok()) {
          ADD_FAILURE() << "cannot pack " << names[i];
        }
      }
      const Bytes block2 = {9, 8, 7};
      std::vector<EntryContent> data(names.size(), EntryContent{0, nullptr, 3, block2.data(), 0});
      EngineStatus word;
      size_t added = 99;
      bool done = w.library.EntriesUpdate(data, members, added, word);
      return Measure(w.handle, done, word, static_cast<uint32_t>(added));
    });
  }

  // Another process changes a library in direct mode behind the library's back.
  void ChangeBehindTheBack(std::mt19937& random) {
    // A tick of the file system's clock, so that a change of the same size shows in the times.
    usleep(20000);
    const auto kind = random() % 3;
    for (World* w : {&indexed_, &walked_}) {
      Bytes catalog = testing::ReadFile(w->Catalog());
      if (kind == 0) {
        // A record appended by another host.
        Bytes more = Concat({catalog, Record("EXTRA.BMP", {}, {}, 9)});
        int fd = open(w->Catalog().c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(write(fd, more.data() + catalog.size(), more.size() - catalog.size()),
                  static_cast<ssize_t>(more.size() - catalog.size()));
        close(fd);
      } else if (kind == 1 && catalog.size() > 3) {
        // The first record marked deleted in place: the catalog keeps its size.
        int fd = open(w->Catalog().c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, ".", 1, 2), 1);
        close(fd);
      } else if (testing::FileExists(w->Archive())) {
        // The archive written anew without its first member, and renamed over.
        std::string copy = w->caller / "NEW.CLH";
        testing::WriteFile(copy, testing::ReadFile(w->Archive()));
        compression::StreamCoder coder(w->posix);
        archive::MemberArchive other(w->posix, coder);
        archive::ArchiveSurvey survey;
        archive::SurveyArchive(w->posix, copy.c_str(), survey);
        if (!survey.members.empty()) other.writer.DeleteMember(survey.members.front().name.c_str(), copy.c_str());
        ASSERT_EQ(rename(copy.c_str(), w->Archive().c_str()), 0);
      }
    }
  }

  void Session(std::mt19937& random, int16_t mode, int calls, bool readOnly = false) {
    const bool direct = mode != kUpdateMode;
    Both(readOnly ? "open to read" : direct ? "open direct" : "open for update", [&](World& w) {
      EngineStatus word;
      uint32_t count = 0;
      w.handle = w.library.Open(w.Catalog().c_str(), mode, count, word, readOnly);
      return Measure(w.handle, w.handle > 0, word, count);
    });
    if (indexed_.handle <= 0) return;
    for (int i = 0; i < calls && !HasFatalFailure(); ++i) {
      RandomCall(random, direct);
      if (direct && random() % 25 == 0) ChangeBehindTheBack(random);
    }
    const bool commit = random() % 5 != 0;
    Both(commit ? "close" : "close abort", [&](World& w) {
      EngineStatus word;
      w.handle = 0;
      bool closed = commit ? w.library.Close(word) : w.library.CloseAbort(word);
      return Outcome{closed, capi::WordOf(word), 0, 0, {}};
    });
    ExpectSameFiles("after the close");
  }

  testing::ScratchDirectory work_;
  testing::TemporaryDirectoryOverride tmpdir_;
  testing::ScratchDirectory images_;
  World indexed_;
  World walked_;
};

TEST_F(LibraryIndexTest, EveryCallGivesWhatTheWalksGive) {
  for (World* w : {&indexed_, &walked_}) {
    EngineStatus word;
    int handle = w->library.Create(w->Catalog().c_str(), word);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(w->library.Close(word));
  }
  std::mt19937 random(1224);
  for (int session = 0; session < 40 && !HasFatalFailure(); ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    Session(random, random() % 2 ? kUpdateMode : 1, 60);
  }
  // A session opened to read walks for its first look-ups and indexes for the rest.
  for (int session = 0; session < 15 && !HasFatalFailure(); ++session) {
    SCOPED_TRACE("session to read " + std::to_string(session));
    Session(random, 1, 1 + static_cast<int>(random() % 30), true);
  }
}

// A batch of new names goes into the indexed library in one pass, into the other one by one: the
// same results, handle positions and files, in both modes.
TEST_F(LibraryIndexTest, ManyNewEntriesAtOnceWriteWhatOneAtATimeWrites) {
  for (int16_t mode : {kUpdateMode, int16_t{1}}) {
    for (World* w : {&indexed_, &walked_}) {
      EngineStatus word;
      int handle = w->library.Create(w->Catalog().c_str(), word);
      ASSERT_GT(handle, 0);
      ASSERT_TRUE(w->library.Close(word));
      uint32_t count = 0;
      w->handle = w->library.Open(w->Catalog().c_str(), mode, count, word);
      ASSERT_GT(w->handle, 0);
    }
    UpdateMany({"A.BMP", "B.BMP", "C.BMP"});
    UpdateMany({"H.BMP", "A.BMP"});  // one held already: one by one
    UpdateMany({"I.BMP", "J.BMP", "I.BMP"});  // a name twice: one by one
    UpdateMany({"D.BMP", "E.BMP", "F.BMP", "G.BMP"});
    ExpectSameFiles("before the close");
    for (World* w : {&indexed_, &walked_}) {
      EngineStatus word;
      w->handle = 0;
      ASSERT_TRUE(w->library.Close(word));
    }
    ExpectSameFiles("after the close");
  }
}

}  // namespace
}  // namespace daruze::library

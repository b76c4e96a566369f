// The program beside other processes on one library: a command that meets a session of another
// process waits for it up to a second, then says the library is in use and exits 4; commands that
// change one library at once never lose what one of them reported done.
#include <dar_uze.h>
#include <daruze/daruze.hpp>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

constexpr const char* kInUse = "daruze: lib.clb: the library is in use by another process";

class InUseTest : public ProgramTest {
 protected:
  std::set<std::string> EntryNames() const {
    Outcome listed = Run({"list", "lib.clb", "--json"});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    std::set<std::string> names;
    const nlohmann::json list = nlohmann::json::parse(listed.out);
    for (const auto& entry : list["entries"]) names.insert(entry["name"].get<std::string>());
    return names;
  }
};

TEST_F(InUseTest, CommandsThatChangeOneLibraryAtOnceLoseNothing) {
  std::vector<std::string> adds[2] = {{"add", "lib.clb"}, {"add", "lib.clb"}};
  for (int i = 0; i < 40; ++i) {
    std::string name = std::string(i < 20 ? "a" : "b") + std::to_string(i) + ".bmp";
    WriteBytes(Path(name), std::string(300 + i, static_cast<char>('a' + i % 26)));
    adds[i / 20].push_back(name);
  }
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(Run({"create", "--force", "lib.clb"}).exit, 0);
    Started started[2] = {Start(adds[0], "0"), Start(adds[1], "1")};
    std::set<std::string> done;
    for (int i = 0; i < 2; ++i) {
      Outcome outcome = Await(started[i]);
      if (outcome.exit == 0) {
        done.insert(adds[i].begin() + 2, adds[i].end());
      } else {
        EXPECT_EQ(outcome.exit, 4) << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with(kInUse)) << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, "it holds the library's writer lock on lib.clb")) << outcome.err;
      }
    }
    EXPECT_FALSE(done.empty());
    std::set<std::string> names = EntryNames();
    for (const std::string& name : done) EXPECT_EQ(names.count(name), 1u) << name << " was lost";
    EXPECT_EQ(names.size(), done.size());
  }
}

TEST_F(InUseTest, ACommandWaitsForASessionThenSaysTheLibraryIsInUse) {
  WriteBytes(Path("a.bmp"), "image");
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  ASSERT_EQ(Run({"add", "lib.clb", "a.bmp"}).exit, 0);
  // A direct-mode session of this process keeps sessions and readers out.
  StatusWord word = 0;
  uint16_t count = 0;
  int handle = DARUZE_OPEN(Path("lib.clb").string().c_str(), 1, &count, &word);
  ASSERT_NE(handle, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "lib.clb"}, {"show", "lib.clb", "a.bmp"}, {"extract", "lib.clb", "-C", "out"},
           {"check", "lib.clb"}, {"add", "lib.clb", "a.bmp"}, {"remove", "lib.clb", "a.bmp"},
           {"create", "--force", "lib.clb"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, 4) << args[0];
    EXPECT_TRUE(outcome.err.starts_with(kInUse)) << args[0] << outcome.err;
  }
  // A session that ends within the second is waited for.
  Started listing = Start({"list", "lib.clb"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(DARUZE_CLOSEABORT(handle, &word), 1);
  Outcome listed = Await(listing);
  EXPECT_EQ(listed.exit, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "a.bmp")) << listed.out;
}

// A host that holds the library in update mode keeps other writers out, and no reader: they read
// the library as last committed, without its uncommitted changes.
TEST_F(InUseTest, ReadersReadTheLastCommitWhileAHostHoldsTheLibraryForUpdate) {
  WriteBytes(Path("a.bmp"), "committed image");
  ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
  ASSERT_EQ(Run({"add", "lib.clb", "a.bmp"}).exit, 0);
  Library host;
  ASSERT_TRUE(host.Open(Path("lib.clb").string(), Mode::Update).ok());
  ASSERT_TRUE(host.AddBytes("new.bmp", std::string_view("not yet committed")).ok());
  ASSERT_TRUE(host.Remove("a.bmp").ok());

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "lib.clb"}, {"show", "lib.clb", "a.bmp"}, {"cat", "lib.clb", "a.bmp"},
           {"extract", "lib.clb", "-C", "out"}, {"check", "lib.clb"}, {"gallery", "lib.clb", "page"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exit, 0) << args[0] << ": " << outcome.err;
    EXPECT_FALSE(Contains(outcome.out, "new.bmp")) << args[0];
  }
  EXPECT_TRUE(Contains(Run({"list", "lib.clb"}).out, "a.bmp"));
  EXPECT_EQ(Run({"cat", "lib.clb", "a.bmp"}).out, "committed image");
  EXPECT_EQ(ReadText(Path("out/a.bmp")), "committed image");
  Library reader;
  ASSERT_TRUE(reader.Open(Path("lib.clb").string(), Mode::Read).ok());
  EXPECT_TRUE(reader.Find("a.bmp").ok());
  ASSERT_TRUE(reader.Abort().ok());

  // A second writer is refused, and told who holds the lock and that readers run meanwhile.
  Outcome writer = Run({"add", "lib.clb", "a.bmp"});
  EXPECT_EQ(writer.exit, 4);
  EXPECT_TRUE(Contains(writer.err, "in use by another process: it holds the library's writer lock on lib.clb; "
                                   "try again once it is done (commands that only read run meanwhile)"))
      << writer.err;

  // Once committed, readers see the change.
  ASSERT_TRUE(host.Close().ok());
  Outcome after = Run({"list", "lib.clb"});
  EXPECT_TRUE(Contains(after.out, "new.bmp")) << after.out;
  EXPECT_FALSE(Contains(after.out, "a.bmp")) << after.out;
}

}  // namespace
}  // namespace daruze::testing

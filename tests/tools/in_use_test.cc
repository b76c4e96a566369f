// The program beside other processes on one library: a command that meets a session of another
// process waits for it up to a second, then says the library is in use and exits 4; commands that
// change one library at once never lose what one of them reported done.
#include <dar_uze.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace daruze::testing {
namespace {

constexpr const char* kInUse = "daruze: lib.clb: the library is in use by another process\n";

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
        EXPECT_EQ(outcome.err, kInUse);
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
    EXPECT_EQ(outcome.err, kInUse) << args[0];
  }
  // A session that ends within the second is waited for.
  Started listing = Start({"list", "lib.clb"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(DARUZE_CLOSEABORT(handle, &word), 1);
  Outcome listed = Await(listing);
  EXPECT_EQ(listed.exit, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "a.bmp")) << listed.out;
}

}  // namespace
}  // namespace daruze::testing

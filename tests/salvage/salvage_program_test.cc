// `daruze salvage` as a user runs it: a report line per entry and a summary line, or JSON; exit 0
// when nothing was lost, 1 when something was, and the usual statuses when the command fails.
#include <daruze/daruze.hpp>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tools/run_program.h"

namespace daruze::testing {
namespace {

const char* const kSamples[] = {"checker.bmp", "gradient.bmp", "noise.bmp", "rings.bmp", "stripes.bmp"};

class SalvageProgramTest : public ProgramTest {
 protected:
  // lib.clb of the samples, with a byte of the second member's data flipped when `damaged`.
  void MakeLibrary(bool damaged) {
    std::vector<std::string> add{"add", "lib.clb"};
    for (const char* name : kSamples) add.push_back(std::string(DARUZE_SAMPLES) + "/" + name);
    ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
    ASSERT_EQ(Run(add).exit, 0);
    if (!damaged) return;
    std::string archive = ReadText(Path("lib.CLH"));
    const size_t second = 35 + 165;  // CHECKER.BMP's header and data
    archive[second + 40 + 1000] ^= 0x08;
    WriteBytes(Path("lib.CLH"), archive);
  }
};

TEST_F(SalvageProgramTest, ReportsEachEntryAndExitsOneWhenAnyIsLost) {
  MakeLibrary(true);
  Outcome salvaged = Run({"salvage", "lib.clb", "new.clb"});
  EXPECT_EQ(salvaged.exit, 1) << salvaged.err;
  EXPECT_TRUE(Contains(salvaged.out, "checker.bmp: recovered, verified: ")) << salvaged.out;
  EXPECT_TRUE(Contains(salvaged.out, "gradient.bmp: lost: its member at offset 200 ")) << salvaged.out;
  EXPECT_TRUE(Contains(salvaged.out, "lib.clb: 4 of 5 entries recovered into new.clb (4 verified, 0 unverified), 1 lost\n"))
      << salvaged.out;
  EXPECT_EQ(salvaged.err, "");
  Outcome checked = Run({"check", "new.clb"});
  EXPECT_EQ(checked.exit, 0) << checked.out;

  // Not over a library that exists, unless asked.
  const std::string written = ReadText(Path("new.clb"));
  Outcome refused = Run({"salvage", "lib.clb", "new.clb", "--json"});
  EXPECT_EQ(refused.exit, 4);
  EXPECT_TRUE(Contains(refused.err, "--force")) << refused.err;
  Outcome json = Run({"salvage", "lib.clb", "new.clb", "--json", "--force"});
  EXPECT_EQ(json.exit, 1) << json.err;
  nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["verified"], 4);
  EXPECT_EQ(document["lost"], 1);
  ASSERT_EQ(document["entries"].size(), 5u);
  EXPECT_EQ(document["entries"][1]["name"], "gradient.bmp");
  EXPECT_EQ(document["entries"][1]["outcome"], "lost");
  EXPECT_EQ(ReadText(Path("new.clb")), written);
}

TEST_F(SalvageProgramTest, ExitsZeroWhenEverythingIsRecoveredAndFailsAsCommandsDo) {
  MakeLibrary(false);
  Outcome salvaged = Run({"salvage", "lib.clb", "new.clb"});
  EXPECT_EQ(salvaged.exit, 0) << salvaged.err;
  EXPECT_TRUE(Contains(salvaged.out, "5 of 5 entries recovered")) << salvaged.out;
  Outcome missing = Run({"salvage", "none.clb", "other.clb"});
  EXPECT_EQ(missing.exit, 3) << missing.err;
  Outcome usage = Run({"salvage", "lib.clb"});
  EXPECT_EQ(usage.exit, 2);
  Outcome itself = Run({"salvage", "lib.clb", "lib.clb", "--force"});
  EXPECT_EQ(itself.exit, 4) << itself.err;
}

TEST_F(SalvageProgramTest, ShowsNamesFromDamagedFilesSafely) {
  // A name that would drive a terminal, and one that is not UTF-8.
  Library lib;
  ASSERT_TRUE(lib.Create(Path("odd.clb").string()).ok());
  const std::vector<uint8_t> image(100, 7);
  ASSERT_TRUE(lib.AddBytes("a\x1b[2Jb", image).ok());
  ASSERT_TRUE(lib.AddBytes("caf\xe9.bmp", image).ok());
  ASSERT_TRUE(lib.Close().ok());
  for (const char* format : {"text", "json"}) {
    std::vector<std::string> args{"salvage", "odd.clb", std::string("new-") + format + ".clb"};
    if (std::string(format) == "json") args.push_back("--json");
    Outcome salvaged = Run(args);
    EXPECT_EQ(salvaged.exit, 0) << salvaged.err;
    EXPECT_FALSE(Contains(salvaged.out, "\x1b")) << format;
    if (std::string(format) == "json") {
      // JSON names as the other commands give them: each byte as its Latin-1 character, and in hex.
      nlohmann::json document = nlohmann::json::parse(salvaged.out);
      EXPECT_EQ(document["entries"][0]["name"].get<std::string>(), "a\x1b[2Jb");
      EXPECT_EQ(document["entries"][0]["nameHex"].get<std::string>(), "611b5b324a62");
      EXPECT_EQ(document["entries"][1]["name"].get<std::string>(), "caf\xc3\xa9.bmp");
    } else {
      EXPECT_TRUE(Contains(salvaged.out, "a\\x1b[2Jb")) << salvaged.out;
      EXPECT_TRUE(Contains(salvaged.out, "caf\\xe9.bmp")) << salvaged.out;
    }
  }
}

}  // namespace
}  // namespace daruze::testing

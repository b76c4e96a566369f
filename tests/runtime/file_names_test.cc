/*
 * Checks two rules for file names: IsWindowsFileName, which gives the same answers on every
 * system, and IsFileNameHere, whose answer for names such as "AUX.BMP" depends on the system the
 * test is built for.
 */
#include "runtime/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace daruze::runtime {
namespace {

TEST(WindowsFileNameTest, RefusesDevicesAndWhatWindowsCannotHold) {
  struct Case {
    const char* name;
    bool holds;
  };
  // Device names are refused in either case and with any extension, even after a space as in "NUL
  // .BMP". One digit makes a device, so COM10 passes; the bytes C2 B9 are a superscript one in
  // UTF-8 and count as a digit.
  const Case cases[] = {
      {"PHOTO.BMP", true},  {"con.txt.bak", false}, {"CON", false},        {"nul", false},
      {"AUX.BMP", false},   {"Com1", false},        {"LPT9.X", false},     {"COM0", false},
      {"COM10", true},      {"LPT", true},          {"CONSOLE", true},     {"NUL .BMP", false},
      {"AUXI.BMP", true},   {"COM\xC2\xB9", false}, {"COM\xC2\xB9.A", false}, {"PRNX", true},
      {"NAME.", false},     {"NAME ", false},       {" NAME", true},       {"A.B.C", true},
      {"A*B", false},       {"A?", false},          {"A<B", false},        {"A|B", false},
      {"A\"B", false},      {"A\x01", false},       {"A:B", false},        {"A\\B", false},
      {"A/B", false},       {"", false},            {"ring\xC3\xA9.bmp", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWindowsFileName(c.name), c.holds) << c.name;
}

TEST(WindowsFileNameTest, HereIsTheSystemsOwnRule) {
#ifdef _WIN32
  EXPECT_FALSE(IsFileNameHere("AUX.BMP"));
#else
  EXPECT_TRUE(IsFileNameHere("AUX.BMP"));
  EXPECT_TRUE(IsFileNameHere("NAME."));
  EXPECT_FALSE(IsFileNameHere(".."));
  EXPECT_FALSE(IsFileNameHere("A/B"));
#endif
  EXPECT_TRUE(IsFileNameHere("PHOTO.BMP"));
}

}  // namespace
}  // namespace daruze::runtime

// quillon-sim's command line and simulator.ini.
#include <gtest/gtest.h>

#include "options.h"

namespace quillon::sim {
namespace {

// Two sections. "Family = omniLC" has spaces around '=', and a module is named by type in one
// section and by row number in the other.
const char* kIni =
    "; bundled\n"
    "[omnSIM]\n"
    "module=vPANTFT480x272\n"
    "Family = omniLC\n"
    "echo=1\n"
    "[BRDSIM]\n"
    "module=3\n";

// Every call reads the same `kIni` text; the printed output is dropped, and 0 means success.
int parse(std::vector<std::string> args, Options& o, std::string& error) {
  std::string out;
  return parseOptions(args, kIni, o, out, error);
}

TEST(SimOptions, ASectionNameAsProgramNameOrWindowClassBringsItsSettings) {
  Options a;
  std::string error;
  // The program's base name matches section [omnSIM], which brings Window mode and that name as
  // the window class.
  ASSERT_EQ(parse({"/opt/quillon/omnSIM"}, a, error), 0) << error;
  EXPECT_EQ(a.mode, Mode::Window);
  EXPECT_EQ(a.windowClass, "omnSIM");
  ASSERT_EQ(a.modules.size(), 1u);
  EXPECT_EQ(a.modules[0].row, 15);
  EXPECT_EQ(a.modules[0].family, "omniLC");
  EXPECT_TRUE(a.modules[0].echo);

  // The same started on Windows, folder and ".exe" included.
  for (const char* program : {"C:\\Quillon\\omnSIM.exe", "Z:/q/omnSIM.EXE"}) {
    Options w;
    ASSERT_EQ(parse({program}, w, error), 0) << program << ": " << error;
    EXPECT_EQ(w.mode, Mode::Window) << program;
    EXPECT_EQ(w.windowClass, "omnSIM") << program;
  }
  Options plain;
  ASSERT_EQ(parse({"C:\\Quillon\\quillon-sim.exe", "--window", "x"}, plain, error), 0) << error;
  EXPECT_EQ(plain.windowClass, "x");

  // Options given on the command line win over the section.
  Options b;
  // Section [BRDSIM] sets module 3, but the later --module picks row 18.
  ASSERT_EQ(parse({"quillon-sim", "--window", "BRDSIM", "--module", "xSLATE172x72", "--echo"}, b, error), 0);
  EXPECT_EQ(b.modules[0].row, 18);
  EXPECT_TRUE(b.modules[0].echo);

  // A class without a section is still a window, with the defaults.
  Options c;
  ASSERT_EQ(parse({"quillon-sim", "--window", "mySIM"}, c, error), 0);
  EXPECT_EQ(c.windowClass, "mySIM");
  EXPECT_EQ(c.modules[0].row, 15);
  EXPECT_FALSE(c.modules[0].echo);
}

TEST(SimOptions, AddressesFaultsAndTools) {
  Options o;
  std::string error;
  // Two addresses make two modules. The --module and screen-stop settings are expected on the
  // second module, while drop and stall go to `faults`.
  ASSERT_EQ(parse({"quillon-sim", "--pty", "--address", "3,17", "--module", "BRD128x64", "--fault",
                   "drop=2,stall=100", "--fault", "screen-stop=500", "--baud", "9600"},
                  o, error),
            0)
      << error;
  EXPECT_EQ(o.mode, Mode::Pty);
  ASSERT_EQ(o.modules.size(), 2u);
  EXPECT_EQ(o.modules[0].address, 3);
  EXPECT_EQ(o.modules[1].address, 17);
  EXPECT_EQ(o.modules[1].row, 3);
  EXPECT_EQ(o.modules[1].screenStop, 500);
  EXPECT_EQ(o.faults.drop, 2);
  EXPECT_EQ(o.faults.stallMs, 100);
  EXPECT_EQ(o.baud, 9600);

  Options s;
  ASSERT_EQ(parse({"quillon-sim", "--coding", "plain", "--framed-only", "--pattern"}, s, error), 0)
      << error;
  EXPECT_EQ(s.modules[0].coding, ModuleConfig::Coding::Plain);
  EXPECT_TRUE(s.modules[0].framedOnly);
  EXPECT_TRUE(s.modules[0].pattern);

  Options t;
  // "-1" is accepted as the tool's seconds, and the --input escapes \r and \x1b become bytes.
  ASSERT_EQ(parse({"quillon-sim", "--preview-tool", "-1", "--idle", "--input", "a\\r\\x1b"}, t, error), 0);
  EXPECT_EQ(t.mode, Mode::PreviewTool);
  EXPECT_EQ(t.toolSeconds, -1);
  EXPECT_TRUE(t.toolIdle);
  EXPECT_EQ(t.inputCodes, "a\r\x1b");
}

TEST(SimOptions, BadValuesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"quillon-sim", "--address", "300"},   {"quillon-sim", "--fault", "melt=1"},
      {"quillon-sim", "--fault", "drop"},    {"quillon-sim", "--module", "BRD999"},
      {"quillon-sim", "--editor", "soon"},   {"quillon-sim", "--family", "ABC"},
      {"quillon-sim", "--section", "nope"},  {"quillon-sim", "--window"},
      {"quillon-sim", "--frobnicate"},        {"quillon-sim", "--coding", "zip"},
  };
  for (const auto& args : bad) {
    Options o;
    std::string error;
    // Every refusal returns 2 and leaves a reason in `error`.
    EXPECT_EQ(parse(args, o, error), 2) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

}  // namespace
}  // namespace quillon::sim

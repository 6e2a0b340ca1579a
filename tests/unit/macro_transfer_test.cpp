/*
 * Tests the stripping of macro source text and the sending of macros onto a module's card.
 * stripMacroText is checked against a table of 8-bit and UTF-16LE inputs, then against
 * pseudo-random buffers to show it never grows them. The fixture tests build files in a temporary
 * folder and run dispatchFileName or sendMacroToCard on a ModuleRig. They compare the bytes the
 * fake module received with the expected header, body and trailer, and check the console text.
 * moduleKind 2 is what routes a macro file to the card rather than sending it as it is.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "transfer/macro_transfer.h"
#include "transfer/send_file.h"

namespace quillon {
namespace {

using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

// One byte per char, with no terminator, so a string literal's NUL never reaches the buffer.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-16LE of the characters, optionally after the mark FF FE.
Bytes wide(const std::u16string& text, bool mark) {
  // Low byte first: 'A' (0x41) becomes 41 00, and the mark FF FE goes in front only when asked.
  Bytes b;
  if (mark) b = {0xFF, 0xFE};
  for (const char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// A 35-byte source: an indented command, a line without one, a command with a comment.
const std::string kSource = "  #ABC 1\r\nno hash!\r\n#DEF /** more\r\n";
// What survives of kSource: the indent and the line without '#' go, and the comment goes but the
// blank before it stays. That leaves 8 + 7 = 15 of the 35 bytes, the sizes the card tests expect.
const std::string kStripped = "#ABC 1\r\n#DEF \r\n";

TEST(StripMacroText, KeepsCommandLinesOnly) {
  struct Case {
    const char* what;
    Bytes in;
    int makeAsciiLine;
    Bytes out;
  };
  const Case cases[] = {
      {"8-bit lines and a comment", bytes(kSource), 0, bytes(kStripped)},
      {"no command at all", bytes("just text\r\nmore\r\n"), 0, {}},
      {"shorter than two bytes", bytes("#"), 1, bytes("#")},
      {"empty", {}, 1, {}},
      {"text before the # of a line goes", bytes("ab#C\n"), 0, bytes("#C\n")},
      {"a comment swallows a # behind it", bytes("/** #X\n#Y\n"), 0, bytes("#Y\n")},
      {"a comment outside a line", bytes("text /** #Z\n"), 0, {}},
      {"/** in the last three characters is text", bytes("#A /**"), 0, bytes("#A /**")},
      {"/** with one character after it is a comment", bytes("#A /**\n"), 0, bytes("#A \r\n")},
      {"a last line without line end is kept", bytes("#A\n#B 2"), 0, bytes("#A\n#B 2")},
      {"the scan steps over the byte after a #", Bytes{'a', '#', '#', 0, 'b', '\n'}, 1,
       Bytes{'#', '#', 0, 'b', '\n'}},
      {"16-bit with mark, narrowed", wide(u"#A\r\n", true), 1, bytes("#A\r\n")},
      {"16-bit odd line gets a blank", wide(u"#AB\r\n", true), 1, bytes("#AB \r\n")},
      {"16-bit odd line with LF only", wide(u"#AB\n", true), 1, bytes("#AB\n")},
      {"16-bit odd line before its LF", wide(u"#A\n", true), 1, bytes("#A \n")},
      {"16-bit stays 16-bit without makeAsciiLine", wide(u"#AB\r\n", true), 0, wide(u"#AB\r\n", false)},
      {"16-bit wide character keeps its line 16-bit", wide(u"x #\u0141\r\n#B\r\n", true), 1,
       [] {
         Bytes b = wide(u"#\u0141\r\n", false);
         for (char c : std::string("#B\r\n")) b.push_back(static_cast<uint8_t>(c));
         return b;
       }()},
      {"16-bit without mark found by its #", wide(u"x#A\r\n", false), 1, bytes("#A\r\n")},
      {"16-bit comment", wide(u"#A /** c\r\n", true), 0, wide(u"#A \r\n", false)},
      {"16-bit trailing odd byte is no character",
       [] {
         Bytes b = wide(u"#A\n", true);
         b.push_back('x');
         return b;
       }(),
       1, bytes("#A \n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.in;
    // The return value is the kept length, and the buffer is resized to exactly that many bytes.
    EXPECT_EQ(stripMacroText(buffer, c.makeAsciiLine), c.out.size());
    EXPECT_EQ(buffer, c.out);
  }
}

// Whatever a "macro" holds, the kept text is never longer than the file: no byte is
// written beyond it, and every run ends.
TEST(StripMacroText, AnyBytesStayWithinTheBuffer) {
  // A fixed seed, so every run tests the same buffers.
  uint32_t x = 12345;
  for (size_t size = 0; size < 600; size += 7) {
    Bytes b(size);
    for (auto& v : b) {
      // The constants of the classic C rand() linear congruential generator; the top byte is the
      // least regular part to draw from.
      x = x * 1103515245u + 12345u;
      const uint8_t r = static_cast<uint8_t>(x >> 24);
      // Plenty of the characters that matter.
      static constexpr uint8_t kMix[] = {'#', 0, '\n', '\r', '/', '*', 0xFF, 0xFE};
      // An odd r picks one of the eight bytes that steer the scan, and an even r stays a random
      // byte, so about half the bytes are special.
      v = (r & 1) ? kMix[(r >> 1) % 8] : r;
    }
    // Both modes, since narrowing 16-bit text takes a path of its own.
    for (const int ascii : {0, 1}) {
      Bytes buffer = b;
      const size_t n = stripMacroText(buffer, ascii);
      EXPECT_LE(n, size);
      EXPECT_EQ(buffer.size(), n);
    }
  }
}

class MacroToCard : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    rig.state.moduleKind = 2;
  }
  // The expected header: the folder command, the open of /_temp/<n>, then the data command with
  // the size in decimal and a comma before the body.
  static std::string opening(const std::string& n, size_t size) {
    return "#FDC</_temp>\n#FWO</_temp/" + n + ">0\n#FWD" + std::to_string(size) + ",";
  }
  // The expected trailer after the body: the close, then the run command whose sending the console
  // reports as "Start macro".
  static std::string closing(const std::string& n) { return "\n#FWC\n#MRN</_temp/" + n + ">\n"; }
  std::string sent() const { return std::string(rig.module.data.begin(), rig.module.data.end()); }
  ModuleRig rig;
};

// A dropped source text goes stripped into the card folder as demo.qmc and is started;
// the caller keeps the name of the file on this side, so it can be sent again.
TEST_F(MacroToCard, SourceTextIsStrippedWrittenAndStarted) {
  const std::string path = write("demo.QMS", bytes(kSource));
  for (const ProtocolMode mode : {ProtocolMode::Small, ProtocolMode::Short}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ModuleRig r(mode);
    r.state.moduleKind = 2;
    // The quotes a dropped name carries are removed in the caller's string, which dispatchFileName
    // shows by leaving name equal to path.
    std::string name = "\"" + path + "\"";
    EXPECT_EQ(dispatchFileName(r.services, name), 1);
    EXPECT_EQ(name, path);
    EXPECT_EQ(std::string(r.module.data.begin(), r.module.data.end()),
              opening("demo.qmc", 15) + kStripped + closing("demo.qmc"));
    const std::string head =
        "Create file on SDcard: </_temp/demo.qmc>\nremove spaces+comments (orgsize 35) -> send 15 bytes:     ";
    EXPECT_EQ(r.console.out.substr(0, head.size()), head);
    const std::string tail = "100% ok \nStart macro </_temp/demo.qmc>";
    EXPECT_EQ(r.console.out.substr(r.console.out.size() - tail.size()), tail);
    // Once more, as CTRL+F8 does it.
    r.module.data.clear();
    EXPECT_EQ(dispatchFileName(r.services, name), 1);
    EXPECT_EQ(std::string(r.module.data.begin(), r.module.data.end()),
              opening("demo.qmc", 15) + kStripped + closing("demo.qmc"));
  }
}

TEST_F(MacroToCard, CompiledFileGoesUnchanged) {
  Bytes compiled(500);
  // The byte value wraps mod 256; every third byte is '#' so the data looks like commands and
  // would change if it were stripped.
  for (size_t i = 0; i < compiled.size(); ++i) compiled[i] = static_cast<uint8_t>(i % 3 == 0 ? '#' : i);
  std::string name = write("Run.qmc", compiled);
  EXPECT_EQ(sendMacroToCard(rig.services, name), 1);
  EXPECT_EQ(name, (dir_ / "Run.qmc").string());
  const std::string expected =
      opening("Run.qmc", 500) + std::string(compiled.begin(), compiled.end()) + closing("Run.qmc");
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(rig.console.out.find("orgsize"), std::string::npos);
  // No stripping line: the console goes straight from the create line to the send count.
  EXPECT_EQ(rig.console.out.substr(0, 64), "Create file on SDcard: </_temp/Run.qmc>\nsend 500 bytes:     \b\b\b\b");
}

// The name in the caller's buffer becomes the card name; a text without commands
// leaves an empty file whose closing follows the opening at once.
TEST_F(MacroToCard, NoCommandsMakeAnEmptyCardFile) {
  // A mixed-case extension is still taken as source text; the 14 bytes hold no '#', so the card
  // file is empty.
  std::string name = write("demo.QmM", bytes("nothing here\r\n"));
  EXPECT_EQ(sendMacroToCard(rig.services, name), 1);
  EXPECT_EQ(name, (dir_ / "demo.qmc").string());
  EXPECT_EQ(sent(), opening("demo.qmc", 0) + closing("demo.qmc"));
  EXPECT_NE(rig.console.out.find("(orgsize 14) -> send 0 bytes:     "), std::string::npos);
}

// Only an omniLC module takes macros onto its card; in any letter case of the extension.
TEST_F(MacroToCard, RoutingByModuleAndExtension) {
  const std::string upper = write("a.QMS", bytes(kSource));
  const std::string lower = write("b.qms", bytes(kSource));
  const std::string other = write("c.txt", bytes(kSource));
  struct Case {
    std::string path;
    int kind;
    bool card;
  };
  for (const Case& c : {Case{upper, 1, false}, Case{lower, 1, false}, Case{upper, 2, true},
                        Case{lower, 2, true}, Case{other, 2, false}}) {
    SCOPED_TRACE(c.path + " kind " + std::to_string(c.kind));
    ModuleRig r;
    r.state.moduleKind = c.kind;
    std::string name = c.path;
    EXPECT_EQ(dispatchFileName(r.services, name), 1);
    if (c.card) {
      // "x.qmc" only stands for the length, since a.qmc and b.qmc are just as long.
      EXPECT_EQ(r.module.data.size(), opening("x.qmc", 15).size() + 15 + closing("x.qmc").size());
    } else {
      // Without card routing the file goes out byte for byte, unstripped.
      EXPECT_EQ(r.module.data, bytes(kSource));
      EXPECT_EQ(r.console.out.substr(0, 5), "send ");
    }
  }
}

TEST_F(MacroToCard, MissingFileAndUnusableNames) {
  std::string missing = (dir_ / "gone.QMS").string();
  EXPECT_EQ(dispatchFileName(rig.services, missing), 0);
  EXPECT_EQ(rig.console.out, "cannot open file " + missing);
  EXPECT_TRUE(rig.device.written.empty());

  std::string folder = (dir_ / "folder.QMS").string();
  std::filesystem::create_directories(folder);
  ModuleRig f;
  f.state.moduleKind = 2;
  // A folder that merely has the extension in its name fails the same way as a missing file.
  EXPECT_EQ(dispatchFileName(f.services, folder), 0);
  EXPECT_TRUE(f.device.written.empty());

  // The opening command must fit one 8-bit frame for any file size.
  const std::string longest(255 - opening("", 2147483647).size() - 4, 'n');
  // A name with a line break and a command in it, and one containing '>', are refused as well.
  for (const std::string& file : {longest + "x", std::string("a\n#FDC<x>.QMS"), std::string("a>b.QMS")}) {
    SCOPED_TRACE(file);
    ModuleRig r;
    r.state.moduleKind = 2;
    // Appends the extension only to the long name; the other two already carry it.
    std::string name = file.find(".QMS") == std::string::npos ? file + ".QMS" : file;
    EXPECT_EQ(dispatchFileName(r.services, name), 0);
    EXPECT_EQ(r.console.out.substr(0, 38), "\nfile name not usable on the SD card: ");
    EXPECT_TRUE(r.device.written.empty());
  }
  // One character less fits.
  std::string fits = write(longest + ".QMS", bytes("#A\n"));
  EXPECT_EQ(dispatchFileName(rig.services, fits), 1);
  EXPECT_NE(rig.console.out.find("Start macro"), std::string::npos);
}

// A refused opening sends nothing more; a broken block does not start the macro.
TEST_F(MacroToCard, FailuresDoNotStartTheMacro) {
  const std::string path = write("demo.QMS", bytes(kSource));
  std::string name = path;
  // A NAK for every retry, so the header never gets through.
  rig.module.nakNext = rig.state.retryCount;
  EXPECT_EQ(sendMacroToCard(rig.services, name), 0);
  EXPECT_TRUE(rig.module.data.empty());
  EXPECT_EQ(rig.console.out.substr(rig.console.out.size() - 9), "\nTimeout?");
  EXPECT_EQ(rig.console.out.find("Start macro"), std::string::npos);

  ModuleRig broken;
  broken.state.moduleKind = 2;
  broken.state.retryCount = 1;
  broken.module.packetSize = -1;
  // After the opening the module takes no frame any more.
  broken.device.onWrite = [&broken, take = broken.device.onWrite](const Bytes& b) {
    take(b);
    if (broken.module.dataFrameSizes.size() == 1) broken.module.nakNext = 1000;
  };
  name = path;
  EXPECT_EQ(sendMacroToCard(broken.services, name), 0);
  // Only the header arrived: no body, trailer or start followed.
  EXPECT_EQ(broken.module.data, bytes(opening("demo.qmc", 15)));
  const std::string out = broken.console.out;
  EXPECT_EQ(out.substr(out.size() - 14), "\nTimeout CTS ?");
}

}  // namespace
}  // namespace quillon

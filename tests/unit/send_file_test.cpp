/*
 * Checks dispatchFileName and sendFile against a ModuleRig, whose fake module, console, device and
 * window bus record what a call produced. Files are written into the per-test folder from
 * TempFolderTest. Each case builds a fresh rig, sets its state or module fields, and makes one
 * call with a mutable name. It then compares the 1 or 0 returned, the bytes the module received
 * and the exact console text. The cases cover every protocol mode, empty, missing and folder
 * names, non-ASCII names, quoting, the simulator route and a stalled transfer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "simulator/simulator_link.h"
#include "transfer/send_file.h"

namespace quillon {
namespace {

using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

class SendFile : public test::TempFolderTest {
 protected:
  // Fills n bytes with a position-derived pattern rather than a constant, so a misplaced chunk
  // shows up in the comparison; for i = 8, 1048 ^ 1 = 1049, which truncates to 25.
  static Bytes content(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
    return b;
  }
};

// The file arrives byte for byte in every mode, after the heading and the progress.
TEST_F(SendFile, ArrivesExactlyInEveryMode) {
  const Bytes data = content(1000);
  const std::string path = write("data.bin", data);
  struct Case {
    ProtocolMode mode;
    int packet;
    int room;
  };
  // Raw runs unframed with no packet limits. The two Small cases differ in whether the packet size
  // equals room (255) or is below it (64 against 100). Short uses 2042 with a room of 4000.
  for (const Case c : {Case{ProtocolMode::Raw, 0, 0}, Case{ProtocolMode::Small, 255, 255},
                       Case{ProtocolMode::Small, 64, 100}, Case{ProtocolMode::Short, 2042, 4000}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ModuleRig rig(c.mode);
    rig.module.framed = c.mode != ProtocolMode::Raw;
    rig.module.packetSize = c.packet;
    rig.module.room = c.room;
    std::string name = path;
    // dispatchFileName takes the name by reference and may rewrite it, so each case passes its own
    // copy of path.
    EXPECT_EQ(dispatchFileName(rig.services, name), 1);
    EXPECT_EQ(rig.module.data, data);
    // The heading is followed by five spaces, after which the progress is printed using
    // backspaces.
    const std::string heading = "send " + path + " with 1000 bytes:     ";
    EXPECT_EQ(rig.console.out.substr(0, heading.size()), heading);
    // The last 12 characters are four backspaces, the 4-character "100%" and the 4-character " ok
    // ".
    EXPECT_EQ(rig.console.out.substr(rig.console.out.size() - 12), "\b\b\b\b100% ok ");
  }
}

TEST_F(SendFile, EmptyAndMissingFiles) {
  std::string empty = write("empty.txt", {});
  ModuleRig rig;
  // An empty file still counts as sent and goes straight to 100%, and no data frame reaches the
  // module.
  EXPECT_EQ(dispatchFileName(rig.services, empty), 1);
  EXPECT_EQ(rig.console.out, "send " + empty + " with 0 bytes:     \b\b\b\b100% ok ");
  EXPECT_TRUE(rig.module.dataFrameSizes.empty());

  ModuleRig missing;
  std::string name = (dir_ / "missing.txt").string();
  // A missing name returns 0 and writes nothing to the device; the console holds only the error
  // text, with no heading.
  EXPECT_EQ(dispatchFileName(missing.services, name), 0);
  EXPECT_EQ(missing.console.out, "cannot open file " + name);
  EXPECT_TRUE(missing.device.written.empty());

  ModuleRig folder;
  std::string dirName = dir_.string();
  // A folder fails like a missing file, with the same result and message.
  EXPECT_EQ(dispatchFileName(folder.services, dirName), 0);
  EXPECT_EQ(folder.console.out, "cannot open file " + dirName);
}

// A name beyond ASCII is shown as the name (the console's writeName), while the file's
// bytes, UTF-8 letters among them, reach the module exactly as stored.
TEST_F(SendFile, NamesAreShownAsNamesAndTheBytesGoUntouched) {
  // 0xC3 0xBC is a UTF-8 letter, while a lone 0x81 or 0xFF is not valid UTF-8, so any text
  // conversion of the content would alter these bytes.
  const Bytes data = {'M', 0xC3, 0xBC, 'l', 0x81, 0x00, 0xFF};
  std::string name = write("M\xC3\xBCller.bin", data);
  ModuleRig rig;
  EXPECT_EQ(dispatchFileName(rig.services, name), 1);
  EXPECT_EQ(rig.module.data, data);
  // Exactly one writeName call is expected. The heading is checked only up to " with ": 5
  // characters for "send ", then the name, then 6 for " with ".
  ASSERT_EQ(rig.console.names.size(), 1u);
  EXPECT_EQ(rig.console.names[0], name);
  EXPECT_EQ(rig.console.out.substr(0, 5 + name.size() + 6), "send " + name + " with ");

  ModuleRig missing;
  std::string gone = (dir_ / "Gr\xC3\xBC\xC3\x9F" "e.txt").string();
  // The error path also passes the missing non-ASCII name through writeName.
  EXPECT_EQ(dispatchFileName(missing.services, gone), 0);
  EXPECT_EQ(missing.console.names, std::vector<std::string>{gone});
}

TEST_F(SendFile, QuotedNames) {
  const Bytes data = content(10);
  const std::string path = write("with space.txt", data);
  struct Case {
    std::string typed;
    int result;
  };
  // The quotes are stripped, text after a closing quote is ignored, and an empty quoted name fails
  // with 0.
  const Case cases[] = {
      {"\"" + path + "\"", 1},
      {"\"" + path + "\" and more", 1},
      {"\"" + path, 1},  // no closing quote: the name runs to the end
      {path, 1},
      {"\"\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ModuleRig rig;
    std::string name = c.typed;
    EXPECT_EQ(dispatchFileName(rig.services, name), c.result);
    if (c.result == 1) {
      EXPECT_EQ(name, path);  // the caller keeps the name without quotes
      EXPECT_EQ(rig.module.data, data);
    }
  }
}

TEST_F(SendFile, TargetsOtherThanAPort) {
  const std::string path = write("x.txt", content(5));
  // Neither port nor simulator: nothing happens.
  ModuleRig none;
  none.state.comPort = -1;
  std::string name = path;
  // With comPort -1 and no simulator set up, the call returns 0 and neither the console nor the
  // device sees anything.
  EXPECT_EQ(dispatchFileName(none.services, name), 0);
  EXPECT_TRUE(none.console.out.empty());
  EXPECT_TRUE(none.device.written.empty());

  // A simulator is told the path (even of a missing file) and loads it itself.
  for (const std::string& file : {path, std::string("\"C:\\nowhere\\missing.lnk\"")}) {
    ModuleRig rig;
    rig.state.simulatorClassNames = {"ZRsim43"};
    rig.state.simulatorIndex = 0;
    const WindowHandle w = rig.bus.addWindow("ZRsim43", "ZR vPAN simulator");
    std::string n = file;
    EXPECT_EQ(dispatchFileName(rig.services, n), 1);
    EXPECT_TRUE(rig.console.out.empty());
    EXPECT_TRUE(rig.device.written.empty());
    // There are at least three posts: a StringControl with wParam 0 first, then the pieces, then a
    // StringControl with wParam 1 sent to the simulator window.
    ASSERT_GE(rig.bus.posted.size(), 3u);
    EXPECT_EQ(rig.bus.posted.front().message, msg::StringControl);
    EXPECT_EQ(rig.bus.posted.front().wParam, 0u);
    EXPECT_EQ(rig.bus.posted.back().window, w);
    EXPECT_EQ(rig.bus.posted.back().message, msg::StringControl);
    EXPECT_EQ(rig.bus.posted.back().wParam, 1u);
    std::string text;
    // Each middle post carries k bytes, where k is its message number minus msg::StringBytes;
    // unpacking k bytes from wParam and lParam and appending them rebuilds the string.
    for (size_t i = 1; i + 1 < rig.bus.posted.size(); ++i) {
      const auto& m = rig.bus.posted[i];
      const int k = static_cast<int>(m.message - msg::StringBytes);
      uint8_t bytes[6];
      unpackPacked({m.wParam, m.lParam}, bytes, k);
      text.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(k));
    }
    // n is read after the call, so the text is compared with the name as dispatchFileName left it.
    EXPECT_EQ(text, n);
  }
  // Its window gone: still 1, nothing posted.
  ModuleRig gone;
  gone.state.simulatorClassNames = {"ZRsim43"};
  gone.state.simulatorIndex = 0;
  std::string n = path;
  // Calls sendFile directly; the class name is listed but no window with it was added to the bus.
  EXPECT_EQ(sendFile(gone.services, n), 1);
  EXPECT_TRUE(gone.bus.posted.empty());
}

TEST_F(SendFile, TransferFailureIsReported) {
  const std::string path = write("x.bin", content(300));
  ModuleRig rig(ProtocolMode::Raw);
  rig.module.framed = false;
  // With 100-byte chunks the 300-byte file needs three. The onWrite hook drops CTS on a write, so
  // progress stops at 100/300 = 33% and the wait for CTS runs out after transferTimeout 5.
  rig.state.chunkSize = 100;
  rig.state.transferTimeout = 5;
  rig.device.onWrite = [&rig](const Bytes&) { rig.device.cts = false; };
  std::string name = path;
  EXPECT_EQ(dispatchFileName(rig.services, name), 0);
  // A timeout returns 0 and ends the console text with a newline and the message, leaving the
  // progress at " 33%".
  EXPECT_EQ(rig.console.out, "send " + path + " with 300 bytes:     \b\b\b\b 33%\nTimeout CTS ?");
}

}  // namespace
}  // namespace quillon

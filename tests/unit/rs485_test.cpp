/*
 * Runs the RS485 scan and select-address commands against a fake bus of addressed modules. Each
 * test calls a command through rig.services, then checks the console text, the addresses the fake
 * was asked to select, the retry count left behind and the key events still queued. screen()
 * replays the output as a terminal would, so overwritten progress lines reduce to what stays
 * visible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "terminal/rs485.h"

namespace quillon {
namespace {

using test::ModuleRig;

// What stays on the screen: lines as a terminal shows them after carriage returns
// overwrite the start of a line.
std::vector<std::string> screen(const std::string& out) {
  // Starts with one empty line, so output with no newline still yields one entry.
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char ch : out) {
    if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (ch == '\r') {
      // Later characters overwrite the line from its start: "abc\rX" leaves "Xbc".
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) line[column] = ch;
      else line.push_back(ch);
      ++column;
    }
  }
  return lines;
}

struct Bus : ModuleRig {
  Bus() {
    state.transferTimeout = 20;  // keeps the 254 empty addresses quick on the fake clock
    module.bus = {{3, "vPAN-43 at three"}, {17, "BRD-7 at seventeen"}};
  }
};

TEST(Rs485, ScanListsTheModulesAndSelectsTheFirst) {
  Bus rig;
  rig.state.retryCount = 5;
  scanAddressesCommand(rig.services);
  const std::vector<std::string> expected = {
      "",
      "Scanning RS485 Addresses (press any key to abort):",
      "address   3:  vPAN-43 at three",
      "address  17:  BRD-7 at seventeen",
      "found 2 modules",
      "select first module with address 3",
      ""};
  EXPECT_EQ(screen(rig.console.out), expected);
  EXPECT_EQ(rig.console.textIn(attr::BrightWhite), "vPAN-43 at three\nBRD-7 at seventeen\n");
  // That is 256 selections during the scan plus the final selection of the first module found.
  EXPECT_EQ(rig.module.selectedAddresses.size(), 257u);
  EXPECT_EQ(rig.module.selectedAddresses.back(), 3);
  // The scan leaves retryCount at 3, although it was 5 before.
  EXPECT_EQ(rig.state.retryCount, 3);
  // One attempt per address during the scan.
  EXPECT_EQ(std::count(rig.module.selectedAddresses.begin(), rig.module.selectedAddresses.end(), 200), 1);
}

TEST(Rs485, ScanWithoutModules) {
  ModuleRig rig;
  rig.state.transferTimeout = 5;
  rig.module.bus = {{999, ""}};  // a bus nobody answers on
  scanAddressesCommand(rig.services);
  const auto lines = screen(rig.console.out);
  EXPECT_EQ(lines[lines.size() - 2], "found 0 modules");
  EXPECT_EQ(rig.console.out.find("select first"), std::string::npos);
  // With no module found, no final selection follows, so the last address asked is 255, the last
  // one scanned.
  EXPECT_EQ(rig.module.selectedAddresses.back(), 255);
}

TEST(Rs485, KeyEndsTheScanAndIsTaken) {
  Bus rig;
  bool pressed = false;  // once, as a user would
  rig.console.onPoll = [&rig, &pressed] {
    if (rig.module.selectedAddresses.size() == 10 && !pressed) {
      rig.console.keyDown(vk::Escape, 27);
      pressed = true;
    }
  };
  rig.console.keyUp(vk::fn(7), 0, ks::LeftCtrl);  // the command's own key release
  scanAddressesCommand(rig.services);
  EXPECT_NE(rig.console.out.find("\raddress   9:  "), std::string::npos);
  EXPECT_EQ(rig.console.out.find("\raddress  10:  "), std::string::npos);
  EXPECT_NE(rig.console.out.find("\rfound 1 modules\nselect first module with address 3\n"), std::string::npos) << rig.console.out;
  // The key that ended the scan and the earlier key-up were both taken from the queue.
  EXPECT_TRUE(rig.console.events.empty());
  EXPECT_EQ(rig.state.retryCount, 3);
}

TEST(Rs485, SelectTypedAddress) {
  struct Case {
    const char* typed;
    std::string shown;  // after the prompt
    std::vector<int> selected;
  };
  // Spaces before a number and words after it are accepted. 300 reaches the module as its low byte
  // 44, while the message keeps 300. A silent address is tried three times. Non-numbers, an empty
  // line and an out-of-range number select nothing.
  const Case cases[] = {
      {"300", "300\nok, selected address 300:  omni at 44\n", {44}},
      {"  44 modules", "  44 modules\nok, selected address 44:  omni at 44\n", {44}},
      {"5", "5\nerror, no module found with address 5\n", {5, 5, 5}},
      {"abc", "abc\n", {}},
      {"", "\n", {}},
      {"99999999999", "99999999999\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ModuleRig rig;
    rig.state.transferTimeout = 5;
    rig.module.bus = {{44, "omni at 44"}};
    rig.console.type(std::string(c.typed) + "\r");
    selectAddressCommand(rig.services);
    EXPECT_EQ(rig.console.out, "\nEnter RS485 Address to select: " + c.shown);
    EXPECT_EQ(rig.module.selectedAddresses, c.selected);
    // rfind(text, 0) == 0 checks that the help row again starts with the function-key help once
    // the prompt is done.
    EXPECT_EQ(rig.console.helpRow.rfind(rig.view.helpText(HelpLine::FunctionKeys), 0), 0u);
  }
}

TEST(Rs485, RawModeRefusesBoth) {
  ModuleRig rig(ProtocolMode::Raw);
  rig.console.type("3\r");
  selectAddressCommand(rig.services);
  scanAddressesCommand(rig.services);
  EXPECT_EQ(rig.console.out,
            "\nchanging RS485 address only possible with Smallprotocol!\n"
            "\nscaning RS485 address only possible with Smallprotocol!\n");
  EXPECT_TRUE(rig.device.written.empty());
  EXPECT_EQ(rig.console.events.size(), 4u);  // the typed line was left unread
}

}  // namespace
}  // namespace quillon

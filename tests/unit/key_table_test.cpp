#include "terminal/key_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/baud_rates.h"
#include "terminal/key_overview.h"
#include "terminal/trace.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// The terminal on COM3 (RTS/CTS on, raw, nothing identified), with a trace to switch.
struct Rig : test::TerminalRig {
  Trace trace{state, clock};
  Rig() {
    EXPECT_EQ(openCom3(), 1);
    services.trace = &trace;
  }
  // escAfter: an ESC follows the key, for a key that waits for one.
  void press(Modifier m, uint16_t key, bool escAfter = false, uint8_t character = 0) {
    const uint32_t held[] = {0, ks::Shift, ks::LeftCtrl, ks::LeftAlt};
    console.keyDown(key, character, held[static_cast<int>(m)]);
    if (escAfter) console.keyDown(vk::Escape, 27);
    for (int guard = 0; guard < 1000 && !console.events.empty() && loop.running; ++guard) loop.pass();
    passes(3);
  }
  bool wrote(const std::string& text) const { return console.out.find(text) != std::string::npos; }
};

struct KeyTable : test::TempFolderTest {};

// Every key of the table, pressed on the fakes, does what its label says: what goes to
// the module, what changes in the state, which question is asked. The checks go by the
// label, so a key bound to the wrong action fails here.
TEST_F(KeyTable, EveryKeyDoesWhatItsLabelSays) {
  const std::string file = write("again.bin", {'x', 'y', 'z'});
  using Kind = FileDialogs::Kind;
  const auto asks = [](Kind kind) {
    return [kind](Rig& f) { EXPECT_EQ(f.dialogs.asked, std::vector{kind}); };
  };
  const auto shows = [](const char* text) {
    return [text](Rig& f) { EXPECT_TRUE(f.wrote(text)) << text; };
  };
  const auto view = [](ViewMode mode) {
    return [mode](Rig& f) {
      EXPECT_EQ(f.state.viewMode, mode);
      EXPECT_TRUE(f.device.written.empty());
    };
  };
  const std::map<std::string, std::function<void(Rig&)>> checks = {
      {"view ASCII", [](Rig& f) {
         f.state.viewMode = ViewMode::HEX;  // from another view, or the check shows nothing
         f.press(Modifier::Shift, vk::fn(1));
         EXPECT_EQ(f.state.viewMode, ViewMode::ASCII);
       }},
      {"view DEZ", view(ViewMode::DEZ)},
      {"view HEX", view(ViewMode::HEX)},
      {"view MIX", view(ViewMode::MIX)},
      {"code table on/off", [](Rig& f) {
         EXPECT_TRUE(f.state.codeTableOn);
         EXPECT_NE(f.console.title.find("[CodeTable]"), std::string::npos);
       }},
      {"RTS/CTS on/off", [](Rig& f) {
         EXPECT_FALSE(f.state.rtsCts);
         EXPECT_FALSE(f.device.flowControl);
       }},
      {"short protocol", [](Rig& f) { EXPECT_EQ(f.state.protocolMode, ProtocolMode::Short); }},
      {"small protocol", [](Rig& f) { EXPECT_EQ(f.state.protocolMode, ProtocolMode::Small); }},
      // No hardcopy tool: the terminal asks the module itself, and none answers.
      {"hardcopy", [](Rig& f) {
         EXPECT_FALSE(f.device.written.empty());
         EXPECT_TRUE(f.wrote("ERROR: no vPAN/BRD found!"));
       }},
      {"hardcopy file name", asks(Kind::HardcopyName)},
      {"trace on/off", asks(Kind::TraceFile)},
      // Nobody answers the first text, so the clock itself is not sent after it.
      {"set omniLC clock", [](Rig& f) {
         const std::string wire(f.device.written.begin(), f.device.written.end());
         EXPECT_NE(wire.find("old: #YPD"), std::string::npos) << wire;
       }},
      // In raw mode both RS485 keys say why they cannot work, each in its own words.
      {"RS485 address", shows("changing RS485 address only possible with Smallprotocol!")},
      {"RS485 scan", shows("scaning RS485 address only possible with Smallprotocol!")},
      {"send file again", [](Rig& f) { EXPECT_EQ(f.device.written, (Bytes{'x', 'y', 'z'})); }},
      {"choose file to send", asks(Kind::FileToSend)},
      {"capture on/off", asks(Kind::CaptureFile)},
      // This program has no script engine: the key says so and asks for no file.
      {"run a script", shows("Scripts are not available in this build")},
      // The line opens on the bottom row and the ESC after the key leaves it unsent.
      {"send line", [](Rig& f) {
         EXPECT_GE(f.console.bottomOpens, 1);
         EXPECT_EQ(f.console.bottomOpens, f.console.bottomCloses);
         EXPECT_TRUE(f.device.written.empty());
       }},
      {"quit", [](Rig& f) {
         EXPECT_FALSE(f.loop.running);
         EXPECT_EQ(f.loop.exitCode, 1);
       }},
      {"this overview", [](Rig& f) {
         EXPECT_TRUE(f.wrote("Quillon keys and state"));
         EXPECT_TRUE(f.device.written.empty());
       }},
  };
  for (const KeyEntry& e : keyTable()) {
    const std::vector<Modifier> modifiers =
        e.modifier == Modifier::Any ? std::vector{Modifier::None, Modifier::Shift, Modifier::Ctrl, Modifier::Alt}
                                    : std::vector{e.modifier};
    const std::string label = e.label;
    for (const Modifier m : modifiers) {
      SCOPED_TRACE(keyName(e.key) + " with modifier " + std::to_string(static_cast<int>(m)) + ": " + label);
      Rig f;
      if (label == "set omniLC clock") f.state.moduleKind = 2;  // only an omniLC has one
      if (label == "send file again") f.loop.rememberFile(file);
      if (label == "view ASCII") {
        checks.at(label)(f);
        continue;
      }
      f.press(m, e.key, label == "this overview" || label == "send line");
      if (label.rfind("send $", 0) == 0) {
        EXPECT_EQ(f.device.written, Bytes{static_cast<uint8_t>(std::stoi(label.substr(6), nullptr, 16))});
      } else if (const auto check = checks.find(label); check != checks.end()) {
        check->second(f);
      } else {
        ADD_FAILURE() << "a key whose label this test does not know";
      }
      if (label != "quit") {
        EXPECT_TRUE(f.loop.running);
      }
      if (label.find("file") == std::string::npos && label != "trace on/off" && label != "capture on/off") {
        EXPECT_TRUE(f.dialogs.asked.empty());
      }
    }
  }
}

// The rate keys, from the rate table the chooser shares: each picks its rate (the high
// ones where the port takes them), and the ALT row names it.
TEST(KeyRates, EveryRateKeyPicksItsRate) {
  for (const BaudChoice& c : kBaudChoices) {
    SCOPED_TRACE(c.key);
    Rig f;
    f.state.highBaudRates = true;
    f.press(Modifier::Alt, static_cast<uint16_t>(c.key), false, static_cast<uint8_t>(c.key));
    EXPECT_EQ(f.state.baudRate, c.rate);
    EXPECT_EQ(f.device.baud, static_cast<uint32_t>(c.rate));
    const std::string shown = std::string(1, c.key) + "=" + std::to_string(c.rate / 100) + " ";
    EXPECT_NE((helpRow(Modifier::Alt, true) + " ").find(shown), std::string::npos);
    if (!isHighBaud(c.rate)) {
      EXPECT_NE(helpRow(Modifier::Alt, false).find(std::string(1, c.key) + "=" + std::to_string(c.rate) + " "),
                std::string::npos);
    }
  }
}

// The rows and the overview read exactly as the terminal has always shown them.
TEST(KeyRows, HelpRowsAndOverviewAreTheTerminalsTexts) {
  EXPECT_EQ(helpRow(Modifier::None, false),
            "F1=$01  F2=$02  F3=$03  F4=$04  F5=$05  F6=$06  F7=$07  F8=$08  F9=$09  F10=$00");
  EXPECT_EQ(helpRow(Modifier::Shift, false),
            "SHIFT+ F1-F4=ASC/DEZ/HEX/MIX  F5=CodeTable F6=RTS/CTS F7/8=Short/Small F11=Line");
  EXPECT_EQ(helpRow(Modifier::Ctrl, false),
            "CTRL+F1/2=HC/Name F3=Trace F4=Clock F6/7=RS485/Scan F8/9=Re/Send F10/11=Cap/Lua");
  EXPECT_EQ(helpRow(Modifier::Alt, false),
            "ALT+    1=1200 2=2400 4=4800 9=9600 0=19200 8=38400 7=57600 5=115200    F4=Exit");
  EXPECT_EQ(helpRow(Modifier::Alt, true),
            "ALT+ 1=12 2=24 4=48 9=96 0=192 8=384 7=576 5=1152 3=2304 6=4608 A=9216  F4=Exit");

  const std::vector<std::string> keyRows = {
      " key   alone          SHIFT+             CTRL+                ALT+",
      " F1    send $01       view ASCII         hardcopy",
      " F2    send $02       view DEZ           hardcopy file name",
      " F3    send $03       view HEX           trace on/off",
      " F4    send $04       view MIX           set omniLC clock     quit",
      " F5    send $05       code table on/off",
      " F6    send $06       RTS/CTS on/off     RS485 address",
      " F7    send $07       short protocol     RS485 scan",
      " F8    send $08       small protocol     send file again",
      " F9    send $09                          choose file to send",
      " F10   send $00                          capture on/off",
      " F11                  send line          run a script",
      " F12   this overview",
      " ALT+1 2 4 9 0 8 7 5   baud 1200 2400 4800 9600 19200 38400 57600 115200",
  };
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "high rates" : "standard rates");
    Rig f;
    f.state.highBaudRates = high;
    const std::vector<std::string> lines = keyOverviewLines(f.services);
    const auto first = std::find(lines.begin(), lines.end(), keyRows.front());
    ASSERT_NE(first, lines.end());
    ASSERT_GE(lines.end() - first, static_cast<std::ptrdiff_t>(keyRows.size() + 2));
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(keyRows.size())), keyRows);
    EXPECT_EQ(first[static_cast<std::ptrdiff_t>(keyRows.size())],
              high ? " ALT+3 6 A             baud 230400 460800 921600"
                   : " ALT+3 6 A             (this port takes no higher rates)");
    EXPECT_EQ(first[static_cast<std::ptrdiff_t>(keyRows.size()) + 1],
              " ALT+keypad digits     send that byte (the number modulo 256)");
  }
}

}  // namespace
}  // namespace quillon

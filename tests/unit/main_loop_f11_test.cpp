#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/file_dialogs.h"
#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "terminal/main_loop.h"
#include "terminal/script_entry.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LCtrl = ks::LeftCtrl, Shift = ks::Shift;

// A script engine that plays one script: it writes a line as print() would, may change
// the terminal's state as a script can, and reads the console for an ESC as a running
// script does at its waits.
class FakeScripts : public ScriptEntry {
 public:
  std::string runInTerminal(Services& s, const std::string& file) override {
    files.push_back(file);
    s.console.write("\nprinted by the script");
    if (leaveHexView) s.state.viewMode = ViewMode::HEX;
    InputEvent ev;
    while (s.console.waitingEvents() > 0 && s.console.readEvent(ev))
      if (ev.kind == InputEvent::Kind::Key && ev.key.keyDown && ev.key.character == 27) return "script ended by ESC";
    return "script ended";
  }
  std::vector<std::string> files;
  bool leaveHexView = false;
};

// The terminal on a fake module at COM1, raw unless a case switches the protocol on.
struct Rig : test::ModuleRig {
  Rig() : test::ModuleRig(ProtocolMode::Raw) { module.framed = false; }
  MainLoop loop{services};
  FakeScripts scripts;
  // Runs passes until every scripted key has been read (kept ones too), then a few more.
  void settle() {
    for (int guard = 0; guard < 1000 && (!console.events.empty() || keys.heldCount() > 0) && loop.running; ++guard)
      loop.pass();
    for (int i = 0; i < 3 && loop.running; ++i) loop.pass();
  }
  // Keys typed while the bottom row waits for them, a step each time the row has been
  // opened anew and has nothing left to read: all at once they would be pasted text,
  // and keys typed ahead of a send would be read by its waits.
  void typeWhenAsked(std::vector<std::function<void()>> steps) {
    console.onPoll = [this, steps = std::move(steps), next = size_t{0}, opened = 0]() mutable {
      if (next < steps.size() && console.bottomOpens > opened && console.bottomOpens > console.bottomCloses &&
          console.events.empty()) {
        opened = console.bottomOpens;
        steps[next++]();
      }
    };
  }
  bool shows(const std::string& text) const { return console.out.find(text) != std::string::npos; }
};

struct ScriptKeyCase {
  const char* name;
  bool engine;                                 // the program has a script engine
  std::vector<std::optional<std::string>> answers;  // to the file questions, in turn
  bool escDuringRun;
  std::vector<std::string> ran;                // the files the engine was handed
  std::vector<const char*> shown;              // on the console, in this order
  std::vector<const char*> notShown;
};

TEST(ScriptKey, AsksForAScriptRunsItAndShowsHowItEnded) {
  const ScriptKeyCase cases[] = {
      {"runs the chosen file, its lines before its end", true, {"bench.lua"}, false, {"bench.lua"},
       {"\nprinted by the script\nscript ended"}, {}},
      {"a cancelled question runs nothing", true, {std::nullopt}, false, {}, {}, {"script ended"}},
      {"ESC pressed meanwhile is the script's to read", true, {"bench.lua"}, true, {"bench.lua"},
       {"script ended by ESC"}, {}},
      {"no engine: says so and asks nothing", false, {"bench.lua"}, false, {},
       {"Scripts are not available in this build"}, {"script ended"}},
  };
  for (const ScriptKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    if (c.engine) f.services.scripts = &f.scripts;
    for (const auto& a : c.answers) f.dialogs.answers.push_back(a);
    f.console.keyDown(vk::F11, 0, LCtrl);
    if (c.escDuringRun) f.console.keyDown(vk::Escape, 27);
    f.settle();
    EXPECT_EQ(f.scripts.files, c.ran);
    const std::vector<FileDialogs::Kind> asked = c.engine ? std::vector{FileDialogs::Kind::ScriptFile}
                                                          : std::vector<FileDialogs::Kind>{};
    EXPECT_EQ(f.dialogs.asked, asked);
    size_t at = 0;
    for (const char* text : c.shown) {
      const size_t found = f.console.out.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << " in " << f.console.out;
      at = found;
    }
    for (const char* text : c.notShown) EXPECT_FALSE(f.shows(text)) << text;
    EXPECT_TRUE(f.device.written.empty());  // the key itself types nothing
    EXPECT_TRUE(f.loop.running);
  }
}

TEST(ScriptKey, OffersTheLastScriptAgainAndRedrawsWhatTheScriptLeft) {
  Rig f;
  f.services.scripts = &f.scripts;
  f.scripts.leaveHexView = true;
  f.dialogs.answers = {"first.lua", "second.lua"};
  f.console.keyDown(vk::F11, 0, LCtrl);
  f.settle();
  EXPECT_NE(f.console.title.find("[HEX]"), std::string::npos) << f.console.title;
  EXPECT_EQ(f.view.helpText(HelpLine::FunctionKeys).substr(0, 6), f.console.helpRow.substr(0, 6));
  f.console.keyDown(vk::F11, 0, LCtrl);
  f.settle();
  EXPECT_EQ(f.dialogs.offered, (std::vector<std::string>{"", "first.lua"}));
  EXPECT_EQ(f.scripts.files, (std::vector<std::string>{"first.lua", "second.lua"}));
}

// The question is the bottom-line one of CTRL+F9, with its own title, and it takes
// only an existing file.
struct ScriptQuestion : test::TempFolderTest {};
TEST_F(ScriptQuestion, IsAskedOnTheBottomLineAndWantsAnExistingFile) {
  const std::string script = write("run.lua", {'-', '-'});
  Rig f;
  f.services.scripts = &f.scripts;
  PromptFileDialogs prompt(f.console);
  f.dialogs.answerer = &prompt;
  f.console.keyDown(vk::F11, 0, LCtrl);
  f.typeWhenAsked({[&] {
    f.console.paste(script + ".missing", false);
    f.console.type("\r");
    for (size_t i = 0; i < script.size() + 8; ++i) f.console.keyDown(vk::Back, 8);
    f.console.paste(script, false);
    f.console.type("\r");
  }});
  f.settle();
  EXPECT_TRUE(f.shows("Choose Script to run"));
  EXPECT_TRUE(f.shows("File not found: " + script + ".missing"));
  EXPECT_EQ(f.scripts.files, std::vector<std::string>{script});
}

struct SendLineCase {
  const char* name;
  ProtocolMode mode;
  std::function<void(Rig&)> keys;  // after SHIFT+F11; an ESC follows them
  Bytes wire;                      // the data the module received
  const char* shown = nullptr;
  bool quits = false;  // the terminal ends from the line
};

void line(Rig& f, const char* text) {
  f.console.type(text);
  f.console.type("\r");
}

TEST(SendLine, SendsTheEscapedBytesAsTypedKeys) {
  const SendLineCase cases[] = {
      {"escapes become bytes, CR as ENTER sends it", ProtocolMode::Raw,
       [](Rig& f) { line(f, "AB\\x00\\xFF\\r"); }, {'A', 'B', 0x00, 0xFF, 0x0D, 0x0A}},
      {"the same in frames, a byte a frame", ProtocolMode::Small,
       [](Rig& f) { line(f, "AB\\x00\\xFF\\r"); }, {'A', 'B', 0x00, 0xFF, 0x0D, 0x0A}},
      {"the line stays open for the next", ProtocolMode::Raw,
       [](Rig& f) { line(f, "a\\t"); line(f, "\\\\b\\n"); }, {'a', 9, '\\', 'b', 10}},
      {"a bad escape sends nothing and says why", ProtocolMode::Raw,
       [](Rig& f) { line(f, "ok\\q"); }, {}, "Not sent: unknown escape \\q"},
      {"a short hex escape sends nothing", ProtocolMode::Raw,
       [](Rig& f) { line(f, "\\x4"); }, {}, "Not sent: \\x needs two hex digits"},
      {"the bad line stays to be mended", ProtocolMode::Raw,
       [](Rig& f) { line(f, "ok\\"); f.console.keyDown(vk::Back, 8); f.console.type("!\r"); }, {'o', 'k', '!'}},
      {"Up brings back the lines sent, Down goes forward", ProtocolMode::Raw,
       [](Rig& f) {
         line(f, "1"); line(f, "2");
         f.console.keyDown(vk::Up); f.console.keyDown(vk::Up); f.console.type("\r");      // 1
         for (int i = 0; i < 3; ++i) f.console.keyDown(vk::Up);  // 1 2 1 sent: back to the first
         f.console.keyDown(vk::Down); f.console.type("\r");                                // 2
         f.console.type("3"); f.console.keyDown(vk::Up); f.console.keyDown(vk::Down);
         f.console.type("\r");                                                            // 3 kept
       }, {'1', '2', '1', '2', '3'}},
      {"ESC leaves the line unsent: keys are typed again", ProtocolMode::Raw,
       [](Rig& f) { f.console.type("x\x1b" "y"); }, {'y'}},
      {"ALT+F4 quits from the line", ProtocolMode::Raw,
       [](Rig& f) { f.console.type("q"); f.console.keyDown(vk::F4, 0, ks::LeftAlt); }, {}, nullptr, true},
  };
  for (const SendLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    f.state.protocolMode = c.mode;
    f.module.framed = c.mode != ProtocolMode::Raw;
    f.console.keyDown(vk::F11, 0, Shift);
    f.typeWhenAsked({[&] { c.keys(f); }, [&] { f.console.type("\x1b"); }});
    f.settle();
    EXPECT_EQ(f.module.data, c.wire);
    if (c.mode != ProtocolMode::Raw) {
      EXPECT_EQ(f.module.dataFrameSizes, std::vector<size_t>(c.wire.size(), 1));
    }
    if (c.shown) {
      EXPECT_TRUE(f.shows(c.shown)) << f.console.out;
    }
    EXPECT_FALSE(f.shows("Timeout"));
    EXPECT_EQ(f.console.bottomOpens, f.console.bottomCloses);
    EXPECT_EQ(f.loop.running, !c.quits);
  }
}

TEST(SendLine, GoesThroughTheCodeTableAndShowsWhatWasTyped) {
  Rig f;
  f.state.codeTable['a'] = 'A';
  f.state.codeTableOn = true;
  f.console.keyDown(vk::F11, 0, Shift);
  f.typeWhenAsked({[&] { line(f, "a\\x61"); }, [&] { f.console.type("\x1b"); }});
  f.settle();
  EXPECT_EQ(f.module.data, (Bytes{'A', 'A'}));
  EXPECT_NE(f.console.textIn(attr::White).find("aa"), std::string::npos);
}

// A module that does not answer holds the line's bytes up until ESC: that ESC ends
// the sending and leaves the line, and the rest of the line is not sent.
TEST(SendLine, EscWhileAFrameWaitsEndsTheSendingAndTheLine) {
  Rig f;
  f.state.protocolMode = ProtocolMode::Small;
  f.module.framed = true;
  f.module.present = false;
  f.console.keyDown(vk::F11, 0, Shift);
  f.typeWhenAsked({[&] { line(f, "ab"); }});
  bool pressed = false;
  const auto typing = f.console.onPoll;
  f.console.onPoll = [&] {
    typing();
    // The row is closed while the line's bytes go out.
    if (!pressed && f.console.bottomOpens == 1 && f.console.bottomCloses == 1) {
      pressed = true;
      f.console.keyDown(vk::Escape, 27);
    }
  };
  f.settle();
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(f.shows("Timeout?"));
  f.module.present = true;
  f.console.type("z");
  f.settle();
  EXPECT_EQ(f.module.data, Bytes{'z'});
  EXPECT_EQ(f.console.bottomOpens, 1);
  EXPECT_TRUE(f.loop.running);
}

// What the module sends while the line is open is shown: the line steps aside for it
// and comes back with what was typed so far.
TEST(SendLine, StepsAsideForReceivedBytesAndKeepsTheText) {
  for (const ProtocolMode mode : {ProtocolMode::Raw, ProtocolMode::Small}) {
    SCOPED_TRACE(mode == ProtocolMode::Raw ? "raw" : "framed");
    Rig f;
    f.state.protocolMode = mode;
    f.module.framed = mode != ProtocolMode::Raw;
    f.console.keyDown(vk::F11, 0, Shift);
    f.console.type("he");
    // The answer comes while the line waits (with the release of the last key); the
    // rest of the line is typed once the line is back.
    f.typeWhenAsked({[&] {
                       if (mode == ProtocolMode::Raw)
                         f.device.deliver("answer");
                       else
                         f.module.sendBuffer = {'a', 'n', 's', 'w', 'e', 'r'};
                       f.console.keyUp('E', 'e');
                     },
                     [&] { f.console.type("llo\r"); }, [&] { f.console.type("\x1b"); }});
    f.settle();
    EXPECT_EQ(f.module.data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // Shown before the rest of the line was typed: while the line was open.
    const size_t answer = f.console.out.find("answer");
    ASSERT_NE(answer, std::string::npos) << f.console.out;
    EXPECT_LT(answer, f.console.out.find("hello"));
    EXPECT_EQ(f.console.bottomOpens, f.console.bottomCloses);
    EXPECT_TRUE(f.loop.running);
  }
}

}  // namespace
}  // namespace quillon

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "fakes/fake_console.h"
#include "terminal/view.h"

namespace quillon {
namespace {

struct ViewFixture : ::testing::Test {
  TerminalState state;
  test::FakeConsole console;
  PortList ports;
  View view{state, console, ports};
  ViewFixture() { view.reset(); }
  void show(std::initializer_list<int> bytes) {
    for (int b : bytes) view.showByte(static_cast<uint8_t>(b));
  }
  // Lines as the view broke them (help-line redraws are not in the text).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string cur;
    for (char c : console.out) {
      if (c == '\n') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    out.push_back(cur);
    return out;
  }
};

TEST_F(ViewFixture, LineLengthsAt80ColumnsPerMode) {
  const struct {
    ViewMode mode;
    int perLine;
    size_t width;
  } cases[] = {{ViewMode::ASCII, 79, 1}, {ViewMode::DEZ, 15, 5}, {ViewMode::HEX, 19, 4}, {ViewMode::MIX, 6, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    console.clearOutput();
    state.viewMode = c.mode;
    view.lineRemaining = 0;
    for (int i = 0; i < c.perLine * 2 + 1; ++i) view.showByte('x');
    const auto l = lines();
    ASSERT_EQ(l.size(), 4u);  // leading break, two full lines, one byte
    EXPECT_EQ(view.bytesPerLine, c.perLine);
    EXPECT_EQ(l[1].size(), c.perLine * c.width);
    EXPECT_EQ(l[2].size(), c.perLine * c.width);
    EXPECT_EQ(l[3].size(), c.width);
    EXPECT_EQ(view.queueLimit, c.perLine * 24);
  }
}

TEST_F(ViewFixture, FormatsOfTheNumericModes) {
  state.viewMode = ViewMode::MIX;
  view.lineRemaining = 0;
  show({65, 13, 7, 0xFF});
  EXPECT_EQ(console.out, std::string("\n[41h: 65d:A] [0Dh: 13d: ] [07h:  7d: ] [FFh:255d:\xFF] "));
  console.clearOutput();
  state.viewMode = ViewMode::DEZ;
  view.lineRemaining = 0;
  show({5, 255});
  EXPECT_EQ(console.out, "\n  5d 255d ");
  console.clearOutput();
  state.viewMode = ViewMode::HEX;
  view.lineRemaining = 0;
  show({10, 171});
  EXPECT_EQ(console.out, "\n0Ah ABh ");
}

TEST_F(ViewFixture, AsciiCarriageReturnRestartsTheCountAndBellIsBlank) {
  show({'A', 13, 10, 'B', 7});
  EXPECT_EQ(console.out, "A\r\nB ");
  EXPECT_EQ(view.lineRemaining, 79 - 4);  // CR gave a fresh count; CR, LF, B, bell used 4
  // Breaks come before the first byte of the next line, and redraw the help line.
  console.clearOutput();
  const int before = console.helpWrites;
  for (int i = 0; i < 75; ++i) view.showByte('y');
  EXPECT_EQ(console.out.find('\n'), std::string::npos);
  view.showByte('z');
  EXPECT_EQ(console.out.back(), 'z');
  EXPECT_EQ(console.out[console.out.size() - 2], '\n');
  EXPECT_EQ(console.helpWrites, before + 1);
}

TEST_F(ViewFixture, ModeSwitchStartsANewLineWithTheNewLength) {
  show({'a', 'b'});
  state.viewMode = ViewMode::HEX;
  view.lineRemaining = 0;  // what the view keys do
  show({0x41});
  EXPECT_EQ(console.out, "ab\n41h ");
  EXPECT_EQ(view.lineRemaining, 18);
}

TEST_F(ViewFixture, NarrowScreensStillBreakLines) {
  console.size = {10, 25};
  view.reset();
  state.viewMode = ViewMode::MIX;  // one shown byte is wider than the screen
  view.lineRemaining = 0;
  show({1, 2, 3});
  EXPECT_EQ(std::count(console.out.begin(), console.out.end(), '\n'), 3);
  EXPECT_EQ(view.queueLimit, 24);
}

TEST(ReceiveQueue, KeepsOrderAndBoundsTheCountWhenFull) {
  ReceiveQueue q;
  EXPECT_EQ(q.take(), -1);
  EXPECT_EQ(q.count(), 0);
  for (int i = 0; i < kReceiveQueueSize + 10; ++i) q.append(static_cast<uint8_t>(i % 251));
  EXPECT_EQ(q.count(), kReceiveQueueSize);
  // The oldest ten were overwritten: the next byte out is the eleventh appended.
  EXPECT_EQ(q.take(), 10 % 251);
  int expected = 11;
  int n = 1;
  for (int b; (b = q.take()) >= 0; ++n, ++expected) ASSERT_EQ(b, expected % 251) << n;
  EXPECT_EQ(n, kReceiveQueueSize);
}

// The block paths against the byte-at-a-time rule: a full ring loses its oldest bytes,
// and whatever is left comes out in the order it went in, across the wrap.
TEST(ReceiveQueue, BlocksBehaveAsBytesAcrossWrapAndOverflow) {
  constexpr size_t N = kReceiveQueueSize;
  struct Step {
    enum { Append, Take, Drop } op;
    size_t n;
  };
  const Step steps[] = {
      {Step::Append, 100},     {Step::Take, 40},        {Step::Append, N - 100},  // fills up to the end, then over
      {Step::Take, N - 200},   {Step::Append, 500},     // the write wraps
      {Step::Take, 300},       {Step::Drop, 150},       // the read wraps
      {Step::Append, N - 10},  // overflows part of what was there
      {Step::Take, 7},         {Step::Append, 3 * N + 17},  // more than the ring: only the newest stay
      {Step::Drop, 2 * N},     {Step::Take, 5},         // empty: nothing more to drop or take
      {Step::Append, 1},       {Step::Append, N},       {Step::Take, N + 9},
  };
  ReceiveQueue q;
  std::deque<uint8_t> model;
  uint8_t next = 0;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.op == Step::Append) {
      std::vector<uint8_t> block(s.n);
      for (uint8_t& b : block) b = next = static_cast<uint8_t>(next * 5 + 3);
      q.append(block.data(), block.size());
      for (uint8_t b : block) {
        if (model.size() == N) model.pop_front();
        model.push_back(b);
      }
    } else if (s.op == Step::Take) {
      out.assign(s.n + 1, 0xEE);
      const size_t got = q.take(out.data(), s.n);
      const size_t want = std::min(s.n, model.size());
      ASSERT_EQ(got, want) << "step " << i;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got), model.begin())) << "step " << i;
      EXPECT_EQ(out[got], 0xEE) << "step " << i << ": wrote past what it took";
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(want));
    } else {
      q.drop(s.n);
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(s.n, model.size())));
    }
    ASSERT_EQ(static_cast<size_t>(q.count()), model.size()) << "step " << i;
    // Byte by byte, a copy hands out exactly what the rule left.
    ReceiveQueue copy = q;
    for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ(copy.take(), model[k]) << "step " << i << " byte " << k;
    EXPECT_EQ(copy.take(), -1) << "step " << i;
  }
}

struct TitleFixture : ViewFixture {
  TitleFixture() {
    ports.entries.push_back({PortKind::Serial, 3, 1, "Communications Port (COM3)", "/dev/ttyS2", false, ""});
    ports.entries.push_back({PortKind::UsbCdc, 12, 0, "USB CDC (COM12)", "/dev/ttyACM0", false, ""});
  }
};

TEST_F(TitleFixture, TitleForEveryStateAndSuffix) {
  state.comPort = 3;
  state.portIndex = 0;
  state.baudRate = 9600;
  view.showTitle(3);
  EXPECT_EQ(console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");

  state.viewMode = ViewMode::HEX;
  state.protocolMode = ProtocolMode::Small;
  state.baudRate = 115200;
  state.moduleKind = 1;
  state.moduleName = "vPAN 320x240 V1.2";
  view.showTitle(3);
  EXPECT_EQ(console.title, "Quillon - COM3: 115200 baud  [HEX]  [smallprotocol] vPAN 320x240 V1.2");

  state.protocolMode = ProtocolMode::Short;
  state.codeTableOn = 1;
  state.captureName = "logs/run1.bin";
  state.captureFile.reset(std::tmpfile());
  view.showTitle(3);
  EXPECT_EQ(console.title,
            "Quillon - COM3: 115200 baud  [HEX]  [CodeTable]  [shortprotocol]  Capture to File: run1.bin");
  // A trace shows beside the capture, by its file's name.
  state.traceRunning = true;
  state.traceName = "C:\\logs\\line.trace";
  view.showTitle(3);
  EXPECT_EQ(console.title, "Quillon - COM3: 115200 baud  [HEX]  [CodeTable]  [shortprotocol]  Capture to File: "
                           "run1.bin  Trace to File: line.trace");
  state.captureFile.reset();

  // A USB CDC port: no rate, no handshake flag.
  state = TerminalState{};
  state.comPort = 12;
  state.portIndex = 1;
  state.baudRate = 9600;
  view.showTitle(12);
  EXPECT_EQ(console.title, "Quillon - COM12:  [ASCII]");

  // A port missing from the list is shown with its rate and no handshake flag.
  state.portIndex = -1;
  view.showTitle(12);
  EXPECT_EQ(console.title, "Quillon - COM12: 9600 baud  [ASCII]");

  state = TerminalState{};
  state.addSimulatorName("omnXYZ");
  state.simulatorIndex = 0;
  state.codeTableOn = 1;
  state.protocolMode = ProtocolMode::Small;
  view.showTitle(0);
  EXPECT_EQ(console.title, "Quillon - ZR omnXYZ simulator  [ASCII]  [CodeTable]");

  state.comPort = 7;
  const struct {
    int state;
    const char* text;
  } fixed[] = {{title::Disconnected, "Quillon - COM7: disconnected"},
               {title::ClosedForCompiler, "Quillon - COM7: closed for Compiler"},
               {title::ClosedForHardcopy, "Quillon - COM7: closed for Hardcopy"},
               {title::SimulatorClosedForHardcopy, "Quillon - closed for Hardcopy"}};
  for (const auto& f : fixed) {
    view.showTitle(f.state);
    EXPECT_EQ(console.title, f.text);
  }
}

TEST_F(TitleFixture, LongTitlesAreCutAt255) {
  state.comPort = 3;
  state.baudRate = 9600;
  state.moduleKind = 2;
  state.moduleName = std::string(127, 'M');
  state.captureName = std::string(250, 'c');
  view.showTitle(3);
  EXPECT_EQ(console.title.size(), 27u + 7 + 11 + 1 + 127);
  state.captureFile.reset(std::tmpfile());
  view.showTitle(3);
  EXPECT_EQ(console.title.size(), 255u);
  state.captureFile.reset();
}

TEST_F(ViewFixture, HelpLinesAreCutOrPaddedToTheWidth) {
  for (HelpLine h : {HelpLine::FunctionKeys, HelpLine::Shift, HelpLine::Ctrl, HelpLine::Alt})
    EXPECT_EQ(view.helpText(h).size(), 79u);  // 80 with the terminator
  console.size = {60, 25};
  view.showHelpLine(HelpLine::Ctrl);
  EXPECT_EQ(console.helpRow, "CTRL+F1/2=HC/Name F3=Trace F4=Clock F6/7=RS485/Scan F8/9=Re/");
  EXPECT_EQ(console.helpAttribute, 244);
  console.size = {100, 25};
  view.showHelpLine(HelpLine::Shift);
  EXPECT_EQ(console.helpRow, view.helpText(HelpLine::Shift) + std::string(21, ' '));
  view.prepareHelpLines(true);
  EXPECT_EQ(view.helpText(HelpLine::Alt),
            "ALT+ 1=12 2=24 4=48 9=96 0=192 8=384 7=576 5=1152 3=2304 6=4608 A=9216  F4=Exit");
}

}  // namespace
}  // namespace quillon

/*
 * Checks the helpers that pass bytes to simulator windows through a window bus. packBytes and
 * unpackPacked spread up to six bytes over a message's wParam and lParam, and unpackBytes splits a
 * result value. The find functions pick windows by title, and postString and postData cut their
 * input into posted messages. FakeWindowBus records every posted message so the pieces can be read
 * back.
 */
#include <gtest/gtest.h>

#include "fakes/fake_window_bus.h"
#include "simulator/simulator_link.h"

namespace quillon {
namespace {

struct PackCase {
  int n;
  uint64_t wParam;
  int64_t lParam;
};

// Bytes 0x11, 0x22, ... packed: byte 0 -> w 0-7, 1 -> l 0-7, 2 -> w 8-15,
// 3 -> l 8-15, 4 -> l 16-23, 5 -> l 24-31.
TEST(SimulatorLink, PacksOneToSixBytesAtTheirBitPositions) {
  // The last byte 0xF6 has its top bit set, so the 6-byte case also checks that lParam comes out
  // as the positive 0xF6554422 rather than sign-extended.
  const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xF6};
  const PackCase cases[] = {
      {1, 0x11, 0x0},           {2, 0x11, 0x22},         {3, 0x3311, 0x22},
      {4, 0x3311, 0x4422},      {5, 0x3311, 0x554422},   {6, 0x3311, 0xF6554422},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.n);
    const PackedBytes p = packBytes(bytes, c.n);
    EXPECT_EQ(p.wParam, c.wParam);
    EXPECT_EQ(p.lParam, c.lParam);
    // A zeroed buffer, so any byte unpackPacked fails to write differs from the nonzero source.
    uint8_t back[6] = {};
    unpackPacked(p, back, c.n);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(back[i], bytes[i]);
  }
}

TEST(SimulatorLink, UnpacksResultBytesInOrder) {
  uint8_t out[4] = {};
  // Bytes come out lowest first: 0xFFEE0D41 gives 0x41, 0x0D, 0xEE, 0xFF.
  unpackBytes(static_cast<int64_t>(0xFFEE0D41u), out, 4);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0x0D);
  EXPECT_EQ(out[2], 0xEE);
  EXPECT_EQ(out[3], 0xFF);
}

TEST(SimulatorLink, FindsWindowsByTheirTitles) {
  test::FakeWindowBus bus;
  bus.addWindow("Notepad", "ZR notes");  // "ZR" but no "simulator"
  const auto sim = bus.addWindow("omnSIM", "ZR omniLC simulator");
  const auto editor = bus.addWindow("GDMain", "GlyphDesk - project.gdp");
  const auto preview = bus.addWindow("PrevCls", "Preview (ZR Hardcopy)");
  // A window whose title extends the preview's title is added after it; the expected result is the
  // earlier window with the exact title.
  bus.addWindow("Other", "Preview (ZR Hardcopy) 2");

  TerminalState state;
  findSimulators(bus, state);
  ASSERT_EQ(state.simulatorClassNames, std::vector<std::string>{"omnSIM"});
  state.simulatorIndex = 0;
  EXPECT_EQ(findSimulatorWindow(bus, state), sim);
  EXPECT_EQ(findEditorWindow(bus), editor);
  EXPECT_EQ(findPreviewTool(bus), preview);
}

TEST(SimulatorLink, PostsDataAndStringsInPiecesOfSix) {
  test::FakeWindowBus bus;
  const auto w = bus.addWindow("omnSIM", "ZR omniLC simulator");
  const std::string text = "C:\\a\\b.txt";  // 10 bytes: 6 + 4
  postString(bus, w, text);
  // Ten bytes give three messages: the opening one with wParam 0 and two pieces, whose message
  // numbers differ by 2 just as their sizes 6 and 4 do.
  ASSERT_EQ(bus.posted.size(), 3u);
  EXPECT_EQ(bus.posted[0].message, 1034u);
  EXPECT_EQ(bus.posted[0].wParam, 0u);
  EXPECT_EQ(bus.posted[1].message, 1040u);
  EXPECT_EQ(bus.posted[2].message, 1038u);
  std::string back(10, '\0');
  unpackPacked({bus.posted[1].wParam, bus.posted[1].lParam}, reinterpret_cast<uint8_t*>(&back[0]), 6);
  unpackPacked({bus.posted[2].wParam, bus.posted[2].lParam}, reinterpret_cast<uint8_t*>(&back[6]), 4);
  EXPECT_EQ(back, text);

  bus.posted.clear();
  const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
  postData(bus, w, data, 7);
  // Seven data bytes give two messages, the second carrying the count 7 in wParam.
  ASSERT_EQ(bus.posted.size(), 2u);
  EXPECT_EQ(bus.posted[0].message, 1030u);
  EXPECT_EQ(bus.posted[1].message, 1025u);
  EXPECT_EQ(bus.posted[1].wParam, 7u);
}

}  // namespace
}  // namespace quillon

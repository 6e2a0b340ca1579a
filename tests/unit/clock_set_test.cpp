#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "terminal/main_loop.h"
#include "transfer/clock_set.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kOld = "#ODI0\n#YDO1\n#YPA12\nold: #YPD'%h:%m:%s  %D.%M:%Y'\n";
const std::string kNew = "\r\nnew: #YPD'%h:%m:%s  %D.%M:%Y'\n";

std::tm at(int hour, int minute, int second, int day, int month, int year) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  return t;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both texts go out byte for byte, each in one data frame of the mode, with the time
// written without leading zeros; the console stays untouched.
TEST(ClockSet, SendsBothTextsWithTheLocalTimeInOneFrameEach) {
  struct Case {
    ProtocolMode mode;
    std::tm time;
    std::string set;
  };
  const Case cases[] = {
      {ProtocolMode::Small, at(9, 5, 7, 3, 2, 2031), "#WTD9,5,7,3,2,2031,1\n"},
      {ProtocolMode::Small, at(23, 59, 59, 31, 12, 2099), "#WTD23,59,59,31,12,2099,1\n"},  // longest
      {ProtocolMode::Short, at(0, 0, 0, 1, 1, 2000), "#WTD0,0,0,1,1,2000,1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    test::ModuleRig rig(c.mode);
    rig.state.moduleKind = 2;
    int reads = 0;
    setModuleClock(rig.services, [&] {
      ++reads;
      // The old time is asked for only after the first text went out.
      EXPECT_EQ(rig.module.dataFrameSizes.size(), 1u);
      return std::optional<std::tm>(c.time);
    });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(rig.module.data, bytes(kOld + c.set + kNew));
    EXPECT_EQ(rig.module.dataFrameSizes, (std::vector<size_t>{49, c.set.size() + kNew.size()}));
    const uint8_t lead = c.mode == ProtocolMode::Small ? ctl::DC1 : ctl::DC3;
    ASSERT_EQ(rig.module.frames.size(), 2u);
    EXPECT_EQ(rig.module.frames[0][0], lead);
    EXPECT_EQ(rig.module.frames[1][0], lead);
    EXPECT_EQ(rig.console.out, "");
  }
}

TEST(ClockSet, OnlyAnOmniLcModuleIsTouched) {
  for (const int kind : {0, 1}) {
    test::ModuleRig rig;
    rig.state.moduleKind = kind;
    bool asked = false;
    setModuleClock(rig.services, [&] {
      asked = true;
      return std::optional<std::tm>(at(9, 5, 7, 3, 2, 2031));
    });
    EXPECT_TRUE(rig.device.written.empty()) << kind;
    EXPECT_FALSE(asked);
  }
}

// A refused first frame does not stop the setting; an unreadable PC clock sets nothing.
TEST(ClockSet, RefusedFrameAndUnreadableClock) {
  test::ModuleRig refused;
  refused.state.moduleKind = 2;
  refused.module.nakNext = refused.state.retryCount;
  setModuleClock(refused.services, [] { return std::optional<std::tm>(at(9, 5, 7, 3, 2, 2031)); });
  EXPECT_EQ(refused.module.data, bytes("#WTD9,5,7,3,2,2031,1\n" + kNew));
  EXPECT_EQ(refused.console.out, "");

  test::ModuleRig noClock;
  noClock.state.moduleKind = 2;
  setModuleClock(noClock.services, [] { return std::optional<std::tm>(); });
  EXPECT_EQ(noClock.module.data, bytes(kOld));
}

// A module that stays silent through the first frame and its repeats is not sent the
// second: the command fails within the tries of one frame.
TEST(ClockSet, ASilentModuleCostsOneFramesTries) {
  test::ModuleRig rig;
  rig.state.moduleKind = 2;
  rig.state.transferTimeout = 500;
  rig.module.present = false;
  const uint32_t start = rig.clock.now();
  EXPECT_FALSE(setModuleClock(rig.services, [] { return std::optional<std::tm>(at(9, 5, 7, 3, 2, 2031)); }));
  EXPECT_LE(rig.clock.now() - start, 3u * 5000u + Link::kSettleQuietMs + 100u);
}

// The fields read back to the moment it was taken: a month off by one, a year not
// counted from 1900 or a day of the week in place of the day would all land elsewhere.
TEST(ClockSet, PcLocalTimeIsAPlausibleDate) {
  const std::time_t before = std::time(nullptr);
  const std::optional<std::tm> t = pcLocalTime();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(t.has_value());
  std::tm back = *t;
  const std::time_t at = std::mktime(&back);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  // mktime leaves a valid date as it is and moves an impossible one (a 31st of June).
  EXPECT_EQ(back.tm_mday, t->tm_mday);
  EXPECT_EQ(back.tm_mon, t->tm_mon);
}

// CTRL+F4 in the terminal sets the clock from the PC; it prints nothing.
TEST(ClockSet, CtrlF4InTheMainLoop) {
  test::ModuleRig rig;
  rig.state.moduleKind = 2;
  MainLoop loop{rig.services};
  rig.console.keyDown(vk::fn(4), 0, ks::LeftCtrl);
  loop.pass();
  const std::string sent(rig.module.data.begin(), rig.module.data.end());
  EXPECT_EQ(sent.substr(0, kOld.size()), kOld);
  EXPECT_EQ(sent.substr(kOld.size(), 4), "#WTD");
  EXPECT_EQ(sent.substr(sent.size() - kNew.size()), kNew);
  EXPECT_EQ(rig.console.out.find("#"), std::string::npos);
}

}  // namespace
}  // namespace quillon

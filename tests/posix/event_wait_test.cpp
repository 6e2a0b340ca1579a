// The loop's sleep on real descriptors: a console on a pseudo-terminal, a serial device
// on another, the bus in a folder of its own. Each source must end a long wait; with
// nothing happening the wait runs out.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "fakes/temp_folder.h"
#include "platform/event_wait.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/serial_device_posix.h"
#include "platform/posix/window_bus_posix.h"

namespace quillon {
namespace {

// Long enough never to run out on a loaded machine: a wait that ends is woken.
constexpr int kLong = 20000;

struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    char n[128] = {};
    if (openpty(&master, &slave, n, nullptr, nullptr) == 0) name = n;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

class EventWaitTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    ASSERT_FALSE(keyboard.name.empty());
    ASSERT_FALSE(line.name.empty());
    posix::ConsoleOptions o;
    o.inFd = keyboard.slave;
    o.outFd = devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    o.queryTimeoutMs = 0;
    console = posix::makeConsole(o);
    ASSERT_TRUE(device.open(line.name)) << device.lastError();
    ASSERT_TRUE(device.configure(115200, false)) << device.lastError();
    bus = std::make_unique<posix::PosixWindowBus>((dir_ / "bus").string(), "QuillonConsole", "Quillon");
    ASSERT_EQ(bus->error(), "");
    wait = makeEventWait(*console, device, *bus);
  }
  void TearDown() override {
    wait.reset();
    bus.reset();
    device.close();
    console.reset();
    close(devNull);
    test::TempFolderTest::TearDown();
  }

 public:
  std::string busFolder() const { return (dir_ / "bus").string(); }
  Pty keyboard, line;
  int devNull = -1;
  std::unique_ptr<Console> console;
  PosixSerialDevice device;
  std::unique_ptr<posix::PosixWindowBus> bus;
  std::unique_ptr<EventWait> wait;
};

TEST_F(EventWaitTest, WatchesEverySourceAndRunsOutWhenNothingHappens) {
  EXPECT_TRUE(wait->watchesAll());
  EXPECT_FALSE(wait->wait(0));
  EXPECT_FALSE(wait->wait(30));
}

TEST_F(EventWaitTest, EachSourceEndsALongWait) {
  const struct {
    const char* name;
    std::function<void(EventWaitTest&)> act;
  } cases[] = {
      {"a key at the console", [](EventWaitTest& t) { ASSERT_EQ(::write(t.keyboard.master, "a", 1), 1); }},
      {"a byte at the port", [](EventWaitTest& t) { ASSERT_EQ(::write(t.line.master, "b", 1), 1); }},
      {"a window appearing on the bus",
       [](EventWaitTest& t) { std::ofstream(t.busFolder() + "/42.info") << "pid 1\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(*this);
    EXPECT_TRUE(wait->wait(kLong));
    // What woke it is taken away, as the loop's pass would, so the next case starts quiet.
    InputEvent ev;
    while (console->waitingEvents() > 0) console->readEvent(ev);
    uint8_t bytes[64];
    while (device.read(bytes, sizeof bytes) > 0) {
    }
    EXPECT_FALSE(wait->wait(0));
  }
}

TEST_F(EventWaitTest, APortThatHangsUpEndsTheWait) {
  close(line.master);
  line.master = -1;
  EXPECT_TRUE(wait->wait(kLong));
}

}  // namespace
}  // namespace quillon

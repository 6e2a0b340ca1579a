// The loop's sleep on real descriptors: a console on a pseudo-terminal, a serial device
// on another, the bus in a folder of its own. Each source must end a long wait; with
// nothing happening the wait runs out.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "fakes/temp_folder.h"
#include "platform/event_wait.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/port_arrivals_posix.h"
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

// A device coming back, as udev and quillon-sim make it: a node in the device folder,
// its permissions set, a link made anew beside the path that was opened. Each ends a
// long wait while the watch is on, and is told once; once the watch is off, nothing is.
TEST_F(EventWaitTest, ADeviceArrivingEndsTheWaitWhileWatched) {
  const std::string devices = (dir_ / "dev").string(), links = (dir_ / "links").string();
  std::filesystem::create_directories(devices);
  std::filesystem::create_directories(links);
  std::ofstream(devices + "/ttyS9") << "";
  posix::PosixPortArrivals arrivals(devices);
  std::unique_ptr<EventWait> w = makeEventWait(*console, device, *bus, &arrivals);
  const struct {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"a node appearing", [&] { std::ofstream(devices + "/ttyUSB0") << ""; }},
      {"a node's permissions set", [&] { ASSERT_EQ(::chmod((devices + "/ttyS9").c_str(), 0660), 0); }},
      {"a link made anew beside the path opened",
       [&] { std::filesystem::create_symlink(devices + "/ttyUSB0", links + "/port"); }},
  };
  ASSERT_TRUE(arrivals.watch(links + "/port"));
  EXPECT_FALSE(w->wait(30));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_TRUE(w->wait(kLong));
    EXPECT_TRUE(arrivals.arrived());
    EXPECT_FALSE(arrivals.arrived());
    EXPECT_FALSE(w->wait(0));
  }
  arrivals.stop();
  std::ofstream(devices + "/ttyUSB1") << "";
  EXPECT_FALSE(w->wait(30));
  EXPECT_FALSE(arrivals.arrived());
  // Nothing to watch at all: the caller keeps its timed attempts.
  posix::PosixPortArrivals nowhere((dir_ / "none").string());
  EXPECT_FALSE(nowhere.watch((dir_ / "none" / "port").string()));
  EXPECT_FALSE(nowhere.arrived());
}

}  // namespace
}  // namespace quillon

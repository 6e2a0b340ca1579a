/*
 * Drives the FTDI binding and the link's adapter path against a fake D2XX library held in memory.
 * FakeLibrary hands out the fake free functions by name, and those functions read and change the
 * single FakeAdapter that the global pointer `fake` points to. Tests steer the adapter by setting
 * its fields, then check what the link did through the call log, the written bytes and the
 * counters. Each test gets a fresh fixture that points `fake` at its own adapter, and the binding
 * must be loaded before the link can open the adapter port.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_serial_device.h"
#include "link/ftdi.h"
#include "link/link.h"

namespace quillon {
namespace {

// What the fake D2XX functions see and answer. The library calls carry no context
// pointer, so the one adapter they emulate lives here; each test starts it afresh.
struct FakeAdapter {
  // Each string is one attached device, and its position is its record index in the device list.
  std::vector<std::string> serials;  // attached devices
  // Returned by the list creation call, which fills in the count even when this status is a
  // failure.
  FT_STATUS listStatus = FT_OK;
  // When false, opening fails and no handle is handed out.
  bool present = true;
  // Returned once by the queue status call, which then resets it to FT_OK.
  FT_STATUS queueStatus = FT_OK;
  // Bytes the adapter has received: reads take from the front and the queue status counts them.
  std::deque<uint8_t> input;
  std::vector<uint8_t> written;
  // Holds the control calls in the order they were made. Reads, writes and queue status queries
  // are not logged, so a test can compare the whole setup sequence.
  std::vector<std::string> calls;
  uint32_t baud = 0;
  int opens = 0;
  int closes = 0;
  // Only its address matters: it is the handle every successful open returns.
  int handleTag = 0;
  FT_STATUS latencyStatus = FT_OK;
};
// The fakes dereference this without a check, so it must point at a live adapter whenever the
// binding can call into them. The fixture sets it first and clears it last.
FakeAdapter* fake = nullptr;

FT_STATUS fakeCreateList(uint32_t* n) {
  fake->calls.push_back("CreateDeviceInfoList");
  *n = static_cast<uint32_t>(fake->serials.size());
  return fake->listStatus;
}
// Fills at most *n records, whichever is smaller of the caller's room and the attached count. Each
// record is zeroed first so that only the serial field carries data.
FT_STATUS fakeGetList(FT_DEVICE_LIST_INFO_NODE* records, uint32_t* n) {
  fake->calls.push_back("GetDeviceInfoList");
  for (size_t i = 0; i < fake->serials.size() && i < *n; ++i) {
    std::memset(&records[i], 0, sizeof records[i]);
    // Serial numbers fill the field without a terminator when they are 16 long.
    std::memcpy(records[i].SerialNumber, fake->serials[i].data(),
                std::min(fake->serials[i].size(), sizeof records[i].SerialNumber));
  }
  return FT_OK;
}
// The argument is taken as a serial string and logged together with the flags, giving entries such
// as "OpenEx ZR4410-1 1".
FT_STATUS fakeOpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
  fake->calls.push_back(std::string("OpenEx ") + static_cast<const char*>(arg) + " " +
                        std::to_string(flags));
  if (!fake->present) return 2;  // FT_DEVICE_NOT_FOUND
  ++fake->opens;
  *handle = &fake->handleTag;
  return FT_OK;
}
FT_STATUS fakeClose(FT_HANDLE) {
  fake->calls.push_back("Close");
  ++fake->closes;
  return FT_OK;
}
// Never waits: it returns up to n of the queued bytes, so an empty queue gives got 0 at once.
FT_STATUS fakeRead(FT_HANDLE, void* buffer, uint32_t n, uint32_t* got) {
  uint32_t k = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (k < n && !fake->input.empty()) {
    out[k++] = fake->input.front();
    fake->input.pop_front();
  }
  *got = k;
  return FT_OK;
}
// Accepts every byte and appends it to written, so consecutive writes appear as one stream.
FT_STATUS fakeWrite(FT_HANDLE, void* buffer, uint32_t n, uint32_t* written) {
  auto* in = static_cast<uint8_t*>(buffer);
  fake->written.insert(fake->written.end(), in, in + n);
  *written = n;
  return FT_OK;
}
FT_STATUS fakeSetBaudRate(FT_HANDLE, uint32_t baud) {
  fake->calls.push_back("SetBaudRate " + std::to_string(baud));
  fake->baud = baud;
  return 4;  // FT_IO_ERROR: the link ignores it
}
FT_STATUS fakeSetData(FT_HANDLE, uint8_t bits, uint8_t stop, uint8_t parity) {
  fake->calls.push_back("SetDataCharacteristics " + std::to_string(bits) + " " +
                        std::to_string(stop) + " " + std::to_string(parity));
  return FT_OK;
}
FT_STATUS fakeSetFlow(FT_HANDLE, uint16_t flow, uint8_t on, uint8_t off) {
  fake->calls.push_back("SetFlowControl " + std::to_string(flow) + " " + std::to_string(on) +
                        " " + std::to_string(off));
  return FT_OK;
}
// The count is set even on the failing call, so only the status signals the failure.
FT_STATUS fakeQueue(FT_HANDLE, uint32_t* n) {
  *n = static_cast<uint32_t>(fake->input.size());
  const FT_STATUS s = fake->queueStatus;
  fake->queueStatus = FT_OK;  // one failure, then the reopened adapter answers
  return s;
}
FT_STATUS fakeSetLatency(FT_HANDLE, uint8_t ms) {
  fake->calls.push_back("SetLatencyTimer " + std::to_string(ms));
  return fake->latencyStatus;
}
// This address is returned for table names that have no fake, so binding those names succeeds.
void unused() {}

// A library with every name unless told otherwise; names it lacks answer nullptr.
class FakeLibrary : public DynamicLibrary {
 public:
  // Records the requested file name and counts the attempts; the library counts as loaded only
  // when exists is true.
  bool load(const std::string& fileName) override {
    loadedName = fileName;
    ++loads;
    loaded_ = exists;
    return exists;
  }
  // Logs every request in order, which lets tests check the binding order and where binding
  // stopped.
  void* symbol(const char* name) override {
    asked.push_back(name);
    // An unloaded library or a name listed as missing gives nullptr, the case a binding must treat
    // as failure.
    if (!loaded_ || missing.count(name)) return nullptr;
    // Built once on first use; the function pointers are cast to void* as a dynamic loader would
    // return them.
    static const std::map<std::string, void*> real = {
        {"FT_CreateDeviceInfoList", reinterpret_cast<void*>(&fakeCreateList)},
        {"FT_GetDeviceInfoList", reinterpret_cast<void*>(&fakeGetList)},
        {"FT_OpenEx", reinterpret_cast<void*>(&fakeOpenEx)},
        {"FT_Close", reinterpret_cast<void*>(&fakeClose)},
        {"FT_Read", reinterpret_cast<void*>(&fakeRead)},
        {"FT_Write", reinterpret_cast<void*>(&fakeWrite)},
        {"FT_SetBaudRate", reinterpret_cast<void*>(&fakeSetBaudRate)},
        {"FT_SetDataCharacteristics", reinterpret_cast<void*>(&fakeSetData)},
        {"FT_SetFlowControl", reinterpret_cast<void*>(&fakeSetFlow)},
        {"FT_GetQueueStatus", reinterpret_cast<void*>(&fakeQueue)},
        {"FT_SetLatencyTimer", reinterpret_cast<void*>(&fakeSetLatency)},
    };
    auto it = real.find(name);
    return it != real.end() ? it->second : reinterpret_cast<void*>(&unused);
  }
  // Counts only a real unload, so a second unload leaves unloads unchanged.
  void unload() override {
    if (loaded_) ++unloads;
    loaded_ = false;
  }
  bool isLoaded() const override { return loaded_; }

  bool exists = true;
  // Used as a set: only the presence of a name counts, and the value is ignored.
  std::map<std::string, int> missing;
  std::vector<std::string> asked;
  std::string loadedName;
  int loads = 0;
  int unloads = 0;

 private:
  bool loaded_ = false;
};

struct FtdiFixture : ::testing::Test {
  FakeAdapter adapter;
  FakeLibrary library;
  // Members are built in declaration order, so the library exists before the binding that refers
  // to it, and the binding exists before the link.
  FtdiBinding ftdi{library, "libftd2xx-test.so"};
  TerminalState state;
  test::FakeSerialDevice device;
  test::FakeClock clock;
  Link link{state, device, clock, &ftdi};

  FtdiFixture() { fake = &adapter; }
  // Unloading closes an open adapter through fakeClose, which still needs `fake`, so the pointer
  // is cleared only afterwards.
  ~FtdiFixture() override {
    ftdi.unloadFtdiLibrary();
    fake = nullptr;
  }
};

// The binding asks for every name exactly once, in the order of kFtdiFunctionNames.
TEST_F(FtdiFixture, BindsAllNamesInTableOrder) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  EXPECT_EQ(library.loadedName, "libftd2xx-test.so");
  EXPECT_TRUE(ftdi.loaded());
  ASSERT_EQ(library.asked.size(), kFtdiFunctionCount);
  for (size_t i = 0; i < kFtdiFunctionCount; ++i) EXPECT_EQ(library.asked[i], kFtdiFunctionNames[i]);
  EXPECT_EQ(std::string(kFtdiFunctionNames.front()), "FT_CreateDeviceInfoList");
  EXPECT_EQ(std::string(kFtdiFunctionNames.back()), "FT_W32_WaitCommEvent");
}

// Uses one name from the end of the table and one from the middle. Binding stops at the missing
// name, unloads the library and reports that name. After that, neither the serial search nor
// opening the adapter port reaches the adapter.
TEST_F(FtdiFixture, AMissingNameMakesTheWholeLibraryUnavailable) {
  for (const char* name : {"FT_W32_WaitCommEvent", "FT_SetDivisor"}) {
    SCOPED_TRACE(name);
    library.missing = {{name, 1}};
    library.asked.clear();
    const int unloadsBefore = library.unloads;
    EXPECT_EQ(ftdi.loadFtdiLibrary(), 0);
    EXPECT_EQ(ftdi.missingName(), name);
    EXPECT_EQ(library.asked.back(), name);  // no name after the missing one is tried
    EXPECT_FALSE(ftdi.loaded());
    EXPECT_EQ(library.unloads, unloadsBefore + 1);
    adapter.serials = {kAdapterSerial};
    EXPECT_EQ(ftdi.findFtdiSerial(kAdapterSerial), 0);
    EXPECT_EQ(link.openPort(kAdapterPort, 115200), 0);
    EXPECT_TRUE(adapter.calls.empty());  // no entry of a failed binding is used
  }
}

// Without the library the adapter port cannot open, yet RTS/CTS is still switched off. A link
// built with no binding refuses the port too.
TEST_F(FtdiFixture, NoLibraryMeansNoAdapter) {
  library.exists = false;
  EXPECT_EQ(ftdi.loadFtdiLibrary(), 0);
  EXPECT_EQ(ftdi.findFtdiSerial(kAdapterSerial), 0);
  state.rtsCts = 1;
  EXPECT_EQ(link.openPort(kAdapterPort, 115200), 0);
  EXPECT_EQ(state.rtsCts, 0);
  EXPECT_FALSE(link.anyOpen());

  TerminalState s2;
  Link withoutBinding{s2, device, clock, nullptr};
  EXPECT_EQ(withoutBinding.openPort(kAdapterPort, 115200), 0);
}

// Only an exact, case-sensitive match counts. Longer, shorter or lower-case serials, an empty list
// and a failing list status all give 0.
TEST_F(FtdiFixture, FindsOnlyAnExactSerialNumber) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  const struct {
    std::vector<std::string> serials;
    FT_STATUS listStatus;
    int expected;
  } cases[] = {
      {{"A1B2C3", "ZR4410-1"}, FT_OK, 1},
      {{"ZR4410-1X"}, FT_OK, 0},
      {{"ZR4410-"}, FT_OK, 0},
      {{"zr4410-1"}, FT_OK, 0},
      {{"0123456789ABCDEF"}, FT_OK, 0},  // a full field without terminator is read safely
      {{}, FT_OK, 0},
      {{"ZR4410-1"}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serials.empty() ? "none" : c.serials.back());
    adapter.serials = c.serials;
    adapter.listStatus = c.listStatus;
    EXPECT_EQ(ftdi.findFtdiSerial(kAdapterSerial), c.expected);
  }
  // A serial of exactly 16 characters, filling the field with no terminator, is still found when
  // asked for in full.
  adapter.serials = {"0123456789ABCDEF"};
  adapter.listStatus = FT_OK;
  EXPECT_EQ(ftdi.findFtdiSerial("0123456789ABCDEF"), 1);
}

// Opening sets up the adapter in a fixed order and keeps hardware handshake off, even when
// handshake is asked for later.
TEST_F(FtdiFixture, OpensTheAdapterBySerialAndDrivesItWithoutHandshake) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  state.rtsCts = 1;
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  EXPECT_EQ(state.rtsCts, 0);
  EXPECT_TRUE(link.adapterOpen());
  EXPECT_FALSE(link.comOpen());
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"OpenEx ZR4410-1 1",
                                                     "SetLatencyTimer 2",
                                                     "SetDataCharacteristics 8 0 0",
                                                     "SetFlowControl 0 0 0",
                                                     "SetBaudRate 115200"}));
  link.setHandshake(1);
  EXPECT_EQ(state.rtsCts, 0);
  // The adapter path has no baud query and reports 0.
  EXPECT_EQ(link.queryBaudRate(), 0u);
  EXPECT_EQ(link.setBaudRate(9600), 1);  // whatever the library answers
  EXPECT_EQ(link.ctsBlocked(), 0);
  EXPECT_EQ(link.portLost(), 0);

  adapter.input = {0xFF, 'o', 'k'};
  EXPECT_EQ(link.inputCount(), 3);
  // 0xFF comes back as 255 rather than as a negative value, so -1 stays free to mean no byte.
  EXPECT_EQ(link.readByteTimed(0), 255);
  uint8_t buf[2];
  EXPECT_EQ(link.readBlockTimed(buf, 2, 0), 2);
  EXPECT_EQ(buf[0], 'o');
  EXPECT_EQ(link.readByteTimed(0), -1);

  const uint8_t out[3] = {'a', 'b', 'c'};
  EXPECT_EQ(link.writeBlock(out, 3), 1);
  EXPECT_EQ(link.writeByte('d'), 1);
  EXPECT_EQ(adapter.written, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  // Adapter writes do not yield the clock.
  EXPECT_EQ(clock.yields, 0u);

  link.closePort();
  EXPECT_FALSE(link.adapterOpen());
  EXPECT_EQ(adapter.closes, 1);
}

// A library that refuses the low latency still gives a working link, and says so once.
TEST_F(FtdiFixture, ARefusedLatencyIsNotedNotAnError) {
  // An accepted latency leaves the note empty. A refused one still opens the port and fills the
  // note, and closing the port clears the note.
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  EXPECT_EQ(link.latencyNote(), "");
  link.closePort();
  adapter.latencyStatus = 4;
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  EXPECT_TRUE(link.adapterOpen());
  EXPECT_NE(link.latencyNote().find("latency stays as it is"), std::string::npos) << link.latencyNote();
  link.closePort();
  EXPECT_EQ(link.latencyNote(), "");
}

// A failing queue status closes the adapter, waits 100 ms on the clock and opens it again at the
// last rate set. Here that rate is 230400, not the 115200 the port was opened with, and the count
// reported for that call is 0.
TEST_F(FtdiFixture, AStatusFailureReopensTheAdapterAtTheChangedRate) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  link.setBaudRate(230400);
  adapter.calls.clear();
  adapter.queueStatus = 4;
  const uint64_t sleptBefore = clock.slept;
  EXPECT_EQ(link.inputCount(), 0);
  EXPECT_EQ(clock.slept - sleptBefore, 100u);
  EXPECT_TRUE(link.adapterOpen());
  EXPECT_EQ(adapter.calls.front(), "Close");
  EXPECT_EQ(adapter.calls.back(), "SetBaudRate 230400");
  EXPECT_EQ(adapter.opens, 2);
}

// If the reopen finds no device, nothing stays open and later counts report -1.
TEST_F(FtdiFixture, AFailedReopenLeavesNoLink) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  adapter.queueStatus = 4;
  adapter.present = false;
  EXPECT_EQ(link.readByteTimed(3), -1);
  EXPECT_FALSE(link.anyOpen());
  EXPECT_EQ(link.inputCount(), -1);
}

TEST_F(FtdiFixture, UnloadClosesTheAdapterAndASecondUnloadDoesNothing) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  ASSERT_EQ(link.openPort(kAdapterPort, 9600), 1);
  ftdi.unloadFtdiLibrary();
  EXPECT_EQ(adapter.closes, 1);
  EXPECT_EQ(library.unloads, 1);
  EXPECT_FALSE(link.adapterOpen());
  ftdi.unloadFtdiLibrary();
  EXPECT_EQ(adapter.closes, 1);
  EXPECT_EQ(library.unloads, 1);
}

// Only one device talks to the module: opening the port closes the adapter and the
// other way round, so that reads never come from a device left open unused.
TEST_F(FtdiFixture, OpeningOneDeviceClosesTheOther) {
  ASSERT_EQ(ftdi.loadFtdiLibrary(), 1);
  // COM3 is marked as existing so that opening port 3 succeeds.
  device.existing.insert("COM3");
  ASSERT_EQ(link.openPort(3, 9600), 1);
  ASSERT_EQ(link.openPort(kAdapterPort, 115200), 1);
  EXPECT_FALSE(device.opened);
  EXPECT_TRUE(link.adapterOpen());
  adapter.input = {'u'};
  EXPECT_EQ(link.readByteTimed(0), 'u');

  // Reopening the COM port closes the adapter, so the next byte comes from the COM device.
  ASSERT_EQ(link.openPort(3, 9600), 1);
  EXPECT_TRUE(link.comOpen());
  EXPECT_FALSE(link.adapterOpen());
  EXPECT_EQ(adapter.closes, 1);
  device.input.push_back('c');
  EXPECT_EQ(link.readByteTimed(0), 'c');
}

}  // namespace
}  // namespace quillon

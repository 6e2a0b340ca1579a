#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace quillon::test {

// A scripted serial device: bytes to deliver, CTS to report, errors to raise. What is
// written is kept in `written`. `onWrite` lets a test play the module's side.
class FakeSerialDevice : public SerialDevice {
 public:
  bool open(const std::string& path) override;
  void close() override {
    if (opened) ++closes;
    opened = false;
  }
  bool isOpen() const override { return opened; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override;
  uint32_t queryBaud() override { return opened ? baud : 0; }
  bool raiseDtrRts() override {
    if (opened) ++dtrRtsRaises;
    return opened && !noModemLines;
  }
  bool setModemLines(int rtsOn, int dtrOn) override {
    if (!opened || lost || noModemLines) return false;
    lineChanges.push_back({rtsOn, dtrOn});
    return true;
  }
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  long read(uint8_t* buffer, size_t n) override;
  long write(const uint8_t* buffer, size_t n) override;
  // With onWaitReadable set, the device can wait for input: the script plays the wait
  // (advances a clock, delivers bytes) and says whether it waited. Otherwise it cannot.
  bool waitReadable(uint32_t ms) override {
    ++waits;
    return onWaitReadable ? onWaitReadable(ms) : false;
  }
  bool drainOutput(uint32_t ms) override {
    drainWaits.push_back(ms);
    return drained;
  }
  std::string lastError() const override { return error; }
  DeviceIdentity identify(const std::string& path) const override {
    const auto it = identities.find(path);
    return it == identities.end() ? DeviceIdentity{} : it->second;
  }

  // Queue bytes as if the module had sent them.
  void deliver(const std::vector<uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void deliver(std::string_view text) { input.insert(input.end(), text.begin(), text.end()); }

  // --- script ---
  std::set<std::string> existing{"COM1", "COM2", "COM3", "COM9", "COM10", "COM12"};  // paths that open
  bool refuseSettings = false;
  bool cts = true;
  bool lost = false;              // status and modem queries fail, reads and writes fail
  uint32_t pendingErrors = 0;     // reported once by status()
  long writeLimit = -1;           // >= 0: at most this many bytes per write
  long readLimit = -1;            // >= 0: at most this many bytes per read
  std::vector<std::pair<int, int>> lineChanges;  // setModemLines (RTS, DTR) in order
  uint32_t otherLines = 0;                        // modem bits beside CTS
  bool noModemLines = false;      // raiseDtrRts answers false (a pseudo-terminal)
  bool drained = true;            // drainOutput's answer (a server that sent it all)
  std::map<std::string, DeviceIdentity> identities;  // what identify() reports per path
  std::function<void(const std::vector<uint8_t>&)> onWrite;
  std::function<bool(uint32_t ms)> onWaitReadable;
  // Called before every look at the input (status, read): a module that answers late
  // puts its answer on the line there once it is due.
  std::function<void()> onLook;

  // --- observed ---
  bool opened = false;
  std::string openedPath;
  std::vector<std::string> openedPaths;
  uint32_t baud = 0;
  bool flowControl = false;
  std::deque<uint8_t> input;
  std::vector<uint8_t> written;
  std::vector<size_t> writeSizes;
  int readCalls = 0;
  int statusCalls = 0;
  int waits = 0;
  int closes = 0;
  int dtrRtsRaises = 0;
  std::vector<uint32_t> drainWaits;  // the bound of each drainOutput
  std::string error;
};

}  // namespace quillon::test

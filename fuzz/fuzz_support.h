#pragma once
// A line and a protocol for the fuzz targets, without a test framework: the module's
// side of the line plays bytes from the fuzz input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "link/link.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "protocol/protocol.h"
#include "core/terminal_state.h"

namespace quillon::fuzz {

// Bytes arrive from a script. In `replyPerWrite` mode the script is a sequence of
// replies, each a length byte and that many bytes, one reply released per write
// (so that the purge before each send does not eat the module's answer); otherwise
// the whole script is waiting from the start.
class ScriptDevice : public SerialDevice {
 public:
  ScriptDevice(const uint8_t* data, size_t size, bool replyPerWrite)
      : data_(data), size_(size), perWrite_(replyPerWrite) {
    if (!perWrite_) {
      input_.assign(data, data + size);
      pos_ = size;
    }
  }
  bool open(const std::string&) override { return opened_ = true; }
  void close() override { opened_ = false; }
  bool isOpen() const override { return opened_; }
  bool configure(uint32_t, bool) override { return true; }
  bool setFlowControl(bool) override { return true; }
  uint32_t queryBaud() override { return 115200; }
  bool raiseDtrRts() override { return true; }
  bool status(uint32_t& errors, uint32_t& queued) override {
    errors = 0;
    queued = static_cast<uint32_t>(input_.size());
    return true;
  }
  bool modemStatus(uint32_t& bits) override {
    bits = kModemCtsOn;
    return true;
  }
  long read(uint8_t* buffer, size_t n) override {
    const size_t k = std::min(n, input_.size());
    for (size_t i = 0; i < k; ++i) {
      buffer[i] = input_.front();
      input_.pop_front();
    }
    return static_cast<long>(k);
  }
  long write(const uint8_t*, size_t n) override {
    if (perWrite_ && pos_ < size_) {
      const size_t len = std::min<size_t>(data_[pos_], size_ - pos_ - 1);
      input_.insert(input_.end(), data_ + pos_ + 1, data_ + pos_ + 1 + len);
      pos_ += 1 + len;
    }
    return static_cast<long>(n);
  }
  std::string lastError() const override { return {}; }

 private:
  const uint8_t* data_;
  size_t size_;
  bool perWrite_;
  size_t pos_ = 0;
  bool opened_ = false;
  std::deque<uint8_t> input_;
};

// Every reading is one tick later, so time-outs end after as many readings as ticks.
class TickClock : public Clock {
 public:
  uint32_t milliseconds() override { return now_ += 10; }
  void sleep(uint32_t ms) override { now_ += ms; }
  void yield() override {}

 private:
  uint32_t now_ = 0;
};

// A protocol over a ScriptDevice with short time-outs, the port open.
struct Rig {
  Rig(const uint8_t* data, size_t size, bool replyPerWrite, ProtocolMode mode)
      : device(data, size, replyPerWrite) {
    state.protocolMode = mode;
    state.transferTimeout = 3;
    state.rtsCts = false;
    state.comPort = 1;
    link.openPort(1, 115200);
  }
  TerminalState state;
  ScriptDevice device;
  TickClock clock;
  QuietProgress progress;
  Link link{state, device, clock};
  Protocol protocol{state, link, progress};
};

}  // namespace quillon::fuzz

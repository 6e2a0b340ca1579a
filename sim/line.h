#pragma once
// The serial line as the simulated modules see it: raw bytes and the small protocol's
// frames, acknowledgements, requests and RS485 selection, with faults on request.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "module.h"

namespace quillon::sim {

struct Faults {
  int drop = 0;          // every n-th frame is ignored (no acknowledgement)
  int corrupt = 0;       // every n-th answer frame goes out with a wrong check
  int nak = 0;           // every n-th frame is refused with NAK
  int stallMs = 0;       // answers and raw replies leave this much later
  long unplugAfter = 0;  // the line goes dead after this many received bytes
};

class Line {
 public:
  static constexpr uint8_t ACK = 0x06, NAK = 0x15;
  static constexpr uint8_t DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14;
  // A frame that stops arriving for this long is given up.
  static constexpr uint64_t kFrameGapMs = 500;
  // The most bytes one answer to "S" carries in a 16-bit frame.
  static constexpr size_t kSendBufferAnswer16 = 1024;

  // One module per config; with addresses set they share the line as an RS485 bus
  // (the first one starts selected), else the one module always listens.
  Line(const std::vector<ModuleConfig>& modules, Faults faults, EventLog log);

  // Bytes from the terminal, arriving at nowMs.
  void receive(const uint8_t* data, size_t n, uint64_t nowMs);
  // Appends to out what is due to leave by nowMs, in order.
  void takeOutput(uint64_t nowMs, std::vector<uint8_t>& out);
  // When the next waiting output falls due (UINT64_MAX when nothing waits).
  uint64_t nextDue() const;
  // Forgets a frame whose bytes stopped arriving.
  void tick(uint64_t nowMs);
  bool unplugRequested() const { return unplug_; }
  // A new line after an unplug: the byte count of unplug-after starts again.
  void clearUnplug() {
    unplug_ = false;
    bytesIn_ = 0;
    inFrame_ = false;
    frame_.clear();
    out_.clear();
  }

  size_t moduleCount() const { return modules_.size(); }
  Module& module(size_t i) { return *modules_[i]; }
  // The listening module, or -1 when a selection addressed nobody.
  int selected() const { return selected_; }

  // Frames as this side builds them (lead, length, data, check).
  static std::vector<uint8_t> frame8(uint8_t lead, const std::vector<uint8_t>& data);
  static std::vector<uint8_t> frame16(uint8_t lead, const std::vector<uint8_t>& data);

 private:
  void handleFrame(uint64_t nowMs);
  void emit(std::vector<uint8_t> bytes, uint64_t dueMs);
  void emitAnswer(std::vector<uint8_t> frame, uint64_t nowMs);
  void flushRaw(Module& m, uint64_t nowMs);

  std::vector<std::unique_ptr<Module>> modules_;
  Faults faults_;
  EventLog log_;
  bool bus_ = false;
  int selected_ = 0;
  std::vector<uint8_t> frame_;
  bool inFrame_ = false;
  uint64_t lastByteMs_ = 0;
  std::vector<uint8_t> lastAnswer_;
  uint64_t framesIn_ = 0, framesOut_ = 0;
  long bytesIn_ = 0;
  bool unplug_ = false;
  struct Pending {
    uint64_t due;
    std::vector<uint8_t> bytes;
  };
  std::deque<Pending> out_;
};

}  // namespace quillon::sim

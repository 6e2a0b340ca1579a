/*
 * Plays a module on the far side of a FakeSerialDevice. Each write the program makes is parsed
 * into frames, checked by rebuilding them, recorded, and answered with ACK, NAK or a reply frame.
 * A reply goes back through the device at once, or once the clock reaches its due time when
 * answerDelayMs and a clock are set. Address selection and the bus map decide whether this module
 * answers. nakNext, dropNext and corruptNext spoil the next answers. Data frames fill data and,
 * for identity queries, sendBuffer, which later S requests drain.
 */
#include "fakes/fake_module.h"

#include "protocol/crc16.h"

#include <algorithm>

namespace quillon::test {

namespace {
constexpr uint8_t ACK = 0x06, NAK = 0x15, DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14;
}

FakeModule::FakeModule(FakeSerialDevice& device) : device_(device) {
  // Hooking both callbacks lets the device drive this fake: writes go to take, and each look at
  // the device releases delayed answers that are due.
  device_.onWrite = [this](const std::vector<uint8_t>& bytes) { take(bytes); };
  device_.onLook = [this] { releaseDue(); };
}

void FakeModule::send(const std::vector<uint8_t>& bytes) {
  if (answerDelayMs == 0 || !clock) {
    device_.deliver(bytes);
    return;
  }
  late_.push_back({clock->now() + answerDelayMs, bytes});
}

void FakeModule::releaseDue() {
  // The signed difference keeps the comparison right when the millisecond counter wraps past 2^32.
  while (!late_.empty() && clock && static_cast<int32_t>(clock->now() - late_.front().due) >= 0) {
    device_.deliver(late_.front().bytes);
    late_.pop_front();
  }
}

std::vector<uint8_t> FakeModule::frame8(uint8_t lead, const std::vector<uint8_t>& d) {
  std::vector<uint8_t> f{lead, static_cast<uint8_t>(d.size())};
  // The check byte is the sum of lead, length and data modulo 256; for DC1 with the single byte
  // 0x41 it is 0x11 + 1 + 0x41 = 0x53.
  uint8_t sum = static_cast<uint8_t>(lead + d.size());
  for (uint8_t b : d) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(sum);
  return f;
}

std::vector<uint8_t> FakeModule::frame16(uint8_t lead, const std::vector<uint8_t>& d) {
  // Room for the whole frame first: growing from three bytes makes GCC 12 see a
  // copy out of bounds that cannot happen (-Warray-bounds).
  std::vector<uint8_t> f;
  f.reserve(d.size() + 5);
  f.push_back(lead);
  f.push_back(static_cast<uint8_t>(d.size() & 0xFF));
  f.push_back(static_cast<uint8_t>(d.size() >> 8));
  f.insert(f.end(), d.begin(), d.end());
  // The CRC covers the lead, both length bytes and the data, and is appended low byte first.
  const uint16_t crc = crc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

bool FakeModule::talking() const { return present && (bus.empty() || bus.count(selected)); }

void FakeModule::take(const std::vector<uint8_t>& bytes) {
  if (!framed) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  for (;;) {
    if (pending_.empty()) return;
    const uint8_t lead = pending_[0];
    const bool wide = lead == DC3 || lead == DC4;
    if (lead != DC1 && lead != DC2 && !wide) {  // not a frame start: skip it
      pending_.erase(pending_.begin());
      continue;
    }
    const size_t head = wide ? 3 : 2;
    if (pending_.size() < head) return;
    // Wide frames carry a 16-bit little-endian length, so 0x04 0x01 gives 260 bytes; narrow frames
    // carry a single length byte.
    const size_t n = wide ? pending_[1] | (pending_[2] << 8) : pending_[1];
    // Adds one checksum byte or two CRC bytes, so a narrow frame with 3 data bytes takes 2 + 3 + 1
    // = 6 bytes.
    const size_t total = head + n + (wide ? 2 : 1);
    if (pending_.size() < total) return;
    std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<long>(total));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
    std::vector<uint8_t> payload(frame.begin() + static_cast<long>(head),
                                 frame.begin() + static_cast<long>(head + n));
    // A frame counts as good only when rebuilding it from its payload gives the same bytes, which
    // checks both the length and the checksum.
    const bool good = (wide ? frame16(lead, payload) : frame8(lead, payload)) == frame;
    if (good)
      handle(frame, wide, lead, payload);
    else if (talking())
      send(std::vector<uint8_t>{NAK});
  }
}

void FakeModule::handle(const std::vector<uint8_t>& frame, bool wide, uint8_t lead,
                        const std::vector<uint8_t>& payload) {
  const bool addressSelect = lead == DC2 && payload.size() == 3 && payload[0] == 'A' &&
                             payload[1] == 'S';
  if (addressSelect) {
    // Every module on the bus listens to the selection, so it works whoever talked.
    if (!present) return;
    frames.push_back(frame);
    requests.push_back('A');
    selected = payload[2];
    selectedAddresses.push_back(selected);
    if (talking()) send(std::vector<uint8_t>{ACK});
    return;
  }
  if (!talking()) return;
  // Forced NAKs: nakNext hits any frame and is used up first, while nakDataNext hits only data
  // frames; the frame is neither recorded nor acknowledged.
  if (nakNext > 0 || (nakDataNext > 0 && (lead == DC1 || lead == DC3))) {
    --(nakNext > 0 ? nakNext : nakDataNext);
    send(std::vector<uint8_t>{NAK});
    return;
  }
  frames.push_back(frame);
  send(std::vector<uint8_t>{ACK});
  if (lead == DC1 || lead == DC3) {
    requests.push_back('D');
    dataFrameSizes.push_back(payload.size());
    data.insert(data.end(), payload.begin(), payload.end());
    const std::vector<uint8_t> omni{'#', 'X', 'I', 'V', '\r', '\n'};
    const std::vector<uint8_t> version{0x1B, 'S', 'V'};
    const std::string text = bus.empty() ? identity : bus[selected];
    // An identity query is answered with its own leading bytes, "#XIV" or ESC S V, followed by the
    // identity of this module or of the selected bus address.
    if (payload == omni || payload == version) {
      sendBuffer.assign(payload.begin(), payload.begin() + (payload == omni ? 4 : 3));
      sendBuffer.insert(sendBuffer.end(), text.begin(), text.end());
    }
    if (const auto it = dataReplies.find(payload); it != dataReplies.end())
      sendBuffer.insert(sendBuffer.end(), it->second.begin(), it->second.end());
    if (onData) onData(payload);
    return;
  }
  requests.push_back(payload.empty() ? '?' : static_cast<char>(payload[0]));
  answer(wide, lead, payload);
}

void FakeModule::answer(bool wide, uint8_t lead, const std::vector<uint8_t>& payload) {
  (void)lead;
  std::vector<uint8_t> reply;
  const uint8_t request = payload.empty() ? 0 : payload[0];
  const uint8_t cmd = wide ? DC4 : DC2;
  const uint8_t dat = wide ? DC3 : DC1;
  // Scripted answers take precedence over every built-in reply, R included.
  if (!scriptedAnswers.empty()) {
    reply = scriptedAnswers.front();
    scriptedAnswers.pop_front();
  } else if (request == 'R') {
    // R repeats the previous reply, and R itself never replaces it, so repeated R requests get the
    // same frame.
    reply = lastAnswer_;
  } else if (request == 'I') {
    int free = room;
    if (!roomAnswers.empty()) {
      free = roomAnswers.front();
      roomAnswers.pop_front();
    }
    if (wide)
      reply = frame16(cmd, {static_cast<uint8_t>(bufferFirst), static_cast<uint8_t>(bufferFirst >> 8),
                            static_cast<uint8_t>(free), static_cast<uint8_t>(free >> 8)});
    else
      reply = frame8(cmd, {static_cast<uint8_t>(bufferFirst), static_cast<uint8_t>(free)});
  } else if (request == 'P') {
    if (packetSize >= 0) {
      if (wide)
        reply = frame16(cmd, {static_cast<uint8_t>(packetSize), static_cast<uint8_t>(packetSize >> 8),
                              0, 0, 0, 0});
      else
        reply = frame8(cmd, {static_cast<uint8_t>(packetSize), 0, 0});
    }
  } else if (request == 'S') {
    // As much as one answer frame carries; the rest waits for the next request.
    const size_t k = std::min(sendBuffer.size(), wide ? size_t{1024} : size_t{255});
    const std::vector<uint8_t> part(sendBuffer.begin(), sendBuffer.begin() + static_cast<long>(k));
    sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + static_cast<long>(k));
    reply = wide ? frame16(dat, part) : frame8(dat, part);
  } else if (request == 'G' && answersProbe) {
    reply = frame8(DC2, {1});
  }
  if (request != 'R') lastAnswer_ = reply;
  // A dropped answer is still remembered for R but is never delivered.
  if (dropNext > 0) {
    --dropNext;
    return;
  }
  if (corruptNext > 0 && !reply.empty()) {
    --corruptNext;
    // Flipping the low bit of the last byte spoils the checksum or CRC, so the program receives a
    // bad frame.
    reply.back() ^= 0x01;
  }
  send(reply);
}

}  // namespace quillon::test

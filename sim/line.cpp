/*
 * Turns the terminal's byte stream into raw bytes for the selected module, or into frames that
 * Line checks and answers, and queues every reply with a due time. receive collects a frame from
 * its lead byte DC1..DC4 until its length and check have arrived. handleFrame then verifies the
 * sum or CRC, applies selection and faults, and either passes the data to the module or answers a
 * request. All output goes through emit into out_, which takeOutput drains in order once each
 * entry is due; tick gives up a frame whose bytes stopped coming.
 */
#include "line.h"

#include <algorithm>
#include <limits>

#include "protocol/crc16.h"

namespace quillon::sim {

Line::Line(const std::vector<ModuleConfig>& modules, Faults faults, EventLog log)
    : faults_(faults), log_(log ? std::move(log) : [](const std::string&) {}) {
  for (const ModuleConfig& c : modules) {
    modules_.push_back(std::make_unique<Module>(c, log_));
    // A single module with an address turns the whole line into a bus; selected_ starts at 0, so
    // the first module listens until a selection says otherwise.
    if (c.address >= 0) bus_ = true;
  }
}

// Data beyond 255 bytes is cut off because the length is one byte. The check is the low byte of
// the sum of lead, length and data: lead 0x12 with data {1} gives 0x12 + 1 + 1 = 0x14.
std::vector<uint8_t> Line::frame8(uint8_t lead, const std::vector<uint8_t>& data) {
  const size_t n = std::min<size_t>(data.size(), 255);
  std::vector<uint8_t> f{lead, static_cast<uint8_t>(n)};
  uint8_t sum = static_cast<uint8_t>(lead + n);
  for (size_t i = 0; i < n; ++i) {
    f.push_back(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  f.push_back(sum);
  return f;
}

// The length is two little-endian bytes, capped at 65535; the CRC covers lead, length and data and
// follows them, low byte first.
std::vector<uint8_t> Line::frame16(uint8_t lead, const std::vector<uint8_t>& data) {
  const size_t n = std::min<size_t>(data.size(), 65535);
  std::vector<uint8_t> f;
  f.reserve(n + 5);
  f.push_back(lead);
  f.push_back(static_cast<uint8_t>(n));
  f.push_back(static_cast<uint8_t>(n >> 8));
  for (size_t i = 0; i < n; ++i) f.push_back(data[i]);
  uint16_t crc = kCrc16Preset;
  for (uint8_t b : f) crc16Update(crc, b);
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

void Line::emit(std::vector<uint8_t> bytes, uint64_t dueMs) {
  if (bytes.empty()) return;
  // Output leaves in order: nothing overtakes a stalled answer.
  if (!out_.empty()) dueMs = std::max(dueMs, out_.back().due);
  out_.push_back({dueMs, std::move(bytes)});
}

void Line::emitAnswer(std::vector<uint8_t> frame, uint64_t nowMs) {
  ++framesOut_;
  // With corrupt = 3, the third, sixth and every further third answer frame has its last byte
  // flipped. Plain ACK and NAK bytes go through emit directly and are not counted.
  if (faults_.corrupt > 0 && framesOut_ % static_cast<uint64_t>(faults_.corrupt) == 0) {
    frame.back() ^= 0x5A;
    log_("fault corrupt");
  }
  emit(std::move(frame), nowMs + static_cast<uint64_t>(faults_.stallMs));
}

void Line::flushRaw(Module& m, uint64_t nowMs) {
  // Raw replies share the stall delay of answers but never get the corrupt fault.
  if (m.rawOutput().empty()) return;
  emit(std::move(m.rawOutput()), nowMs + static_cast<uint64_t>(faults_.stallMs));
  m.rawOutput().clear();
}

void Line::tick(uint64_t nowMs) {
  // This runs only on arriving bytes or explicit calls. With the 500 ms gap, a frame whose last
  // byte came at 1000 is given up by a call at 1501 or later.
  if (inFrame_ && nowMs - lastByteMs_ > kFrameGapMs) {
    inFrame_ = false;
    frame_.clear();
    log_("frame given up");
  }
}

void Line::receive(const uint8_t* data, size_t n, uint64_t nowMs) {
  tick(nowMs);
  // Once unplugged, the rest of this call's bytes and all later bytes are dropped until
  // clearUnplug.
  for (size_t i = 0; i < n && !unplug_; ++i) {
    const uint8_t b = data[i];
    lastByteMs_ = nowMs;
    // With unplugAfter 10, the tenth byte is still handled, and the loop stops after it.
    if (faults_.unplugAfter > 0 && ++bytesIn_ >= faults_.unplugAfter) {
      unplug_ = true;
      log_("fault unplug");
    }
    if (inFrame_) {
      frame_.push_back(b);
      // DC3 and DC4 carry a two-byte length and two CRC bytes; DC1 and DC2 carry one length byte
      // and one sum byte.
      const bool wide = frame_[0] == DC3 || frame_[0] == DC4;
      const size_t head = wide ? 3 : 2;
      if (frame_.size() < head) continue;
      const size_t len = wide ? frame_[1] + 256u * frame_[2] : frame_[1];
      // Example: DC2, length 3, three data bytes and the sum complete at 2 + 3 + 1 = 6 bytes.
      if (frame_.size() == head + len + (wide ? 2 : 1)) {
        inFrame_ = false;
        handleFrame(nowMs);
        frame_.clear();
      }
      continue;
    }
    Module* sel = selected_ >= 0 ? modules_[static_cast<size_t>(selected_)].get() : nullptr;
    // Modules that are not selected still watch for frames: one may select them.
    const bool framing = sel ? sel->framingOn() : true;
    // While the selected module has framing off, DC1..DC4 are plain data for it; with nobody
    // selected, they always start a frame.
    if (framing && b >= DC1 && b <= DC4) {
      inFrame_ = true;
      frame_.assign(1, b);
      continue;
    }
    // With nobody selected, raw bytes are dropped.
    if (sel) {
      sel->receive(&b, 1, Route::Raw);
      flushRaw(*sel, nowMs);
    }
  }
}

void Line::handleFrame(uint64_t nowMs) {
  const uint8_t lead = frame_[0];
  const bool wide = lead == DC3 || lead == DC4;
  const size_t head = wide ? 3 : 2;
  const size_t n = frame_.size() - head - (wide ? 2 : 1);
  const std::vector<uint8_t> data(frame_.begin() + static_cast<long>(head),
                                  frame_.begin() + static_cast<long>(head + n));
  bool valid;
  if (wide) {
    uint16_t crc = kCrc16Preset;
    for (size_t i = 0; i < head + n; ++i) crc16Update(crc, frame_[i]);
    valid = frame_[head + n] == static_cast<uint8_t>(crc) &&
            frame_[head + n + 1] == static_cast<uint8_t>(crc >> 8);
  } else {
    // The sum starts from zero over lead, length and data, the same way frame8 builds it.
    uint8_t sum = 0;
    for (size_t i = 0; i < head + n; ++i) sum = static_cast<uint8_t>(sum + frame_[i]);
    valid = frame_[head + n] == sum;
  }

  // RS485 selection: only the module with that address answers, with the ACK alone.
  if (lead == DC2 && n == 3 && data[0] == 'A' && data[1] == 'S' && valid) {
    if (!bus_) return;  // a module on a point-to-point line has no address
    selected_ = -1;
    for (size_t i = 0; i < modules_.size(); ++i)
      if (modules_[i]->config().address == data[2]) selected_ = static_cast<int>(i);
    log_("select " + std::to_string(data[2]) + (selected_ >= 0 ? "" : " nobody"));
    if (selected_ >= 0) emit({ACK}, nowMs);
    return;
  }
  // Until a selection names an existing address again, every other frame, valid or not, goes
  // unanswered.
  if (selected_ < 0) return;
  Module& m = *modules_[static_cast<size_t>(selected_)];

  // framesIn_ also counts invalid frames. drop is tested before nak, and both before the check:
  // with drop 2 and nak 2, every second frame is dropped and none is refused.
  ++framesIn_;
  if (faults_.drop > 0 && framesIn_ % static_cast<uint64_t>(faults_.drop) == 0) {
    log_("fault drop");
    return;
  }
  if (faults_.nak > 0 && framesIn_ % static_cast<uint64_t>(faults_.nak) == 0) {
    log_("fault nak");
    emit({NAK}, nowMs);
    return;
  }
  if (!valid) {
    log_("bad check");
    emit({NAK}, nowMs);
    return;
  }
  // The ACK is queued ahead of any data effect or answer from this frame.
  emit({ACK}, nowMs);

  // DC1 and DC3 carry data for the module; DC2 and DC4 carry a request letter that is answered
  // below.
  if (lead == DC1 || lead == DC3) {
    m.receive(data.data(), data.size(), Route::Framed);
    flushRaw(m, nowMs);
    return;
  }
  // An empty request frame gets only its ACK.
  if (n == 0) return;
  auto reply = [&](std::vector<uint8_t> values) {
    return wide ? frame16(DC4, values) : frame8(DC2, values);
  };
  std::vector<uint8_t> answer;
  switch (data[0]) {
    case 'I': {
      // Input buffer size and the room in it; the module takes data as it comes, so
      // the room is the whole buffer.
      constexpr uint32_t size = 2048;
      // The wide answer gives 2048 as two little-endian pairs (0x00 0x08 0x00 0x08); the narrow
      // frame sends 255 for both.
      answer = wide ? reply({size & 0xFF, size >> 8, size & 0xFF, size >> 8}) : reply({255, 255});
      break;
    }
    case 'P':
      answer = wide ? reply({2042 & 0xFF, 2042 >> 8, 50, 0, 0, 0}) : reply({255, 50, 0});
      break;
    case 'S': {
      // Takes at most 1024 (wide) or 255 (narrow) bytes from the front of the send buffer and
      // removes them, so each 'S' fetches the next piece. An empty buffer gives an empty data
      // frame.
      const size_t k = std::min(m.sendBuffer().size(), wide ? kSendBufferAnswer16 : size_t{255});
      std::vector<uint8_t> bytes(m.sendBuffer().begin(), m.sendBuffer().begin() + static_cast<long>(k));
      m.sendBuffer().erase(m.sendBuffer().begin(), m.sendBuffer().begin() + static_cast<long>(k));
      answer = wide ? frame16(DC3, bytes) : frame8(DC1, bytes);
      break;
    }
    case 'R':
      // A resend goes through emitAnswer again, so it counts for corrupt and stall, but it does
      // not replace lastAnswer_.
      if (!lastAnswer_.empty()) emitAnswer(lastAnswer_, nowMs);
      return;
    case 'G':
      // The omniLC family names itself with one byte; the other families answer with
      // an empty frame, so a terminal probing them need not wait for a time-out.
      answer = frame8(DC2, m.isOmniLC() ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
      break;
    default:
      // Unknown letters get only the ACK.
      return;
  }
  // An 'S' answer is kept too, so 'R' resends the same bytes without taking more from the buffer.
  lastAnswer_ = answer;
  emitAnswer(std::move(answer), nowMs);
}

void Line::takeOutput(uint64_t nowMs, std::vector<uint8_t>& out) {
  // Stops at the first entry that is not yet due; emit keeps due times non-decreasing, so nothing
  // behind that entry is due either.
  while (!out_.empty() && out_.front().due <= nowMs) {
    out.insert(out.end(), out_.front().bytes.begin(), out_.front().bytes.end());
    out_.pop_front();
  }
}

uint64_t Line::nextDue() const {
  return out_.empty() ? std::numeric_limits<uint64_t>::max() : out_.front().due;
}

}  // namespace quillon::sim

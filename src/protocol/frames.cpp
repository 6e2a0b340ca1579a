#include <algorithm>
#include <cstring>

#include "platform/text_format.h"
#include "protocol/crc16.h"
#include "protocol/protocol.h"

namespace quillon {

namespace {
// The first two bytes of an 8-bit answer must come within this many ticks whatever
// the configured time-out, so that a silent module does not stall a poll for long.
constexpr int32_t kFirstReadTicks8 = 50;
// Pause after each failed 16-bit attempt, in ms.
constexpr uint32_t kRetryPause16 = 10;
}  // namespace

Protocol::Protocol(TerminalState& state, Link& link, SendProgress& progress)
    : state_(state), link_(link), progress_(progress) {}

int Protocol::sendFrame8(uint8_t lead, int n, const uint8_t* data) {
  // The length field is one byte: a longer block would go out with a wrong length and
  // the module would take the rest of the data for the next frame.
  unheard_ = false;
  if (n < 0 || n > kFrame8DataMax) return 0;
  // Counted from after the first purge: stale bytes are no answer.
  uint64_t seenBefore = 0;
  for (int attempt = 0; attempt < state_.retryCount; ++attempt) {
    // The user ended the command: no frame goes out any more, as after the last time-out.
    if (link_.stopRequested()) break;
    if (attempt > 0 && link_.observer())
      link_.note(formatText("repeat %d of %d", attempt + 1, static_cast<int>(state_.retryCount)));
    // A stale byte must not pass for the acknowledgement.
    link_.purgeInput();
    if (attempt == 0) seenBefore = link_.bytesSeen();
    uint8_t* f = frameBuffer_.data();
    f[0] = lead;
    f[1] = static_cast<uint8_t>(n);
    uint8_t sum = static_cast<uint8_t>(lead + n);
    for (int i = 0; i < n; ++i) {
      f[2 + i] = data[i];
      sum = static_cast<uint8_t>(sum + data[i]);
    }
    f[2 + n] = sum;
    // One write, so the whole frame leaves after a single CTS wait.
    if (!link_.writeBlock(f, n + 3)) continue;
    if (link_.readByteTimed(state_.transferTimeout) == ctl::ACK) return 1;
  }
  unheard_ = state_.retryCount > 0 && link_.bytesSeen() == seenBefore && link_.inputCount() == 0;
  return 0;
}

int Protocol::sendFrame16(uint8_t lead, int n, const uint8_t* data) {
  unheard_ = false;
  if (n < 0 || n > kFrame16SendMax) return 0;
  uint64_t seenBefore = 0;
  for (int attempt = 0; attempt < state_.retryCount; ++attempt) {
    if (link_.stopRequested()) break;
    if (attempt > 0 && link_.observer())
      link_.note(formatText("repeat %d of %d", attempt + 1, static_cast<int>(state_.retryCount)));
    link_.purgeInput();
    if (attempt == 0) seenBefore = link_.bytesSeen();
    uint8_t* f = frameBuffer_.data();
    uint16_t crc = kCrc16Preset;
    auto put = [&](int at, uint8_t b) {
      f[at] = b;
      crc16Update(crc, b);
    };
    put(0, lead);
    put(1, static_cast<uint8_t>(n & 0xFF));
    put(2, static_cast<uint8_t>(n >> 8));
    for (int i = 0; i < n; ++i) put(3 + i, data[i]);
    f[3 + n] = static_cast<uint8_t>(crc & 0xFF);
    f[4 + n] = static_cast<uint8_t>(crc >> 8);
    if (link_.writeBlock(f, n + 5) && link_.readByteTimed(state_.transferTimeout) == ctl::ACK)
      return 1;
    // The module needs a moment to resynchronise after a frame it rejected.
    link_.clock().sleep(kRetryPause16);
  }
  unheard_ = state_.retryCount > 0 && link_.bytesSeen() == seenBefore && link_.inputCount() == 0;
  return 0;
}

int Protocol::receiveFrame8(uint8_t& lead, int& n, uint8_t* data) {
  lead = 0;
  n = 0;
  uint8_t* f = frameBuffer_.data();
  if (link_.readBlockTimed(f, 2, kFirstReadTicks8) != 2) return -1;
  lead = f[0];
  n = f[1];
  if (lead != ctl::DC1 && lead != ctl::DC2) return -1;
  if (link_.readBlockTimed(f, n + 1, state_.transferTimeout) != n + 1) return -1;
  uint8_t sum = static_cast<uint8_t>(lead + n);
  for (int i = 0; i < n; ++i) {
    data[i] = f[i];
    sum = static_cast<uint8_t>(sum + f[i]);
  }
  return sum == f[n] ? 1 : 0;
}

int Protocol::receiveFrame16(uint8_t& lead, int& n, uint8_t* data, int capacity) {
  lead = 0;
  n = 0;
  uint8_t* f = frameBuffer_.data();
  if (link_.readBlockTimed(f, 3, state_.transferTimeout) != 3) return -1;
  uint16_t crc = kCrc16Preset;
  for (int i = 0; i < 3; ++i) crc16Update(crc, f[i]);
  lead = f[0];
  const int announced = f[1] | (f[2] << 8);
  if (lead != ctl::DC3 && lead != ctl::DC4) return -1;
  // A length field of up to 65535 must not carry the read past the frame buffer or
  // the caller's buffer: such a frame counts as not received, and what is left of it
  // stays queued until the next send purges the input.
  if (announced > std::min(capacity, kFrame16ReceiveMax)) return -1;
  n = announced;
  if (link_.readBlockTimed(f, n + 2, state_.transferTimeout) != n + 2) return -1;
  for (int i = 0; i < n; ++i) {
    data[i] = f[i];
    crc16Update(crc, f[i]);
  }
  // Feeding the received CRC high byte first leaves a zero register when it matches.
  crc16Update(crc, f[n + 1]);
  crc16Update(crc, f[n]);
  return crc == 0 ? 1 : 0;
}

}  // namespace quillon

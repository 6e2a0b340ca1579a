#include <algorithm>
#include <cstdio>

#include "protocol/protocol.h"
#include "platform/text_format.h"

namespace quillon {

namespace {
// Pause between buffer-information requests while the module has no room, in ms.
constexpr uint32_t kRoomPause = 10;

}  // namespace

int Protocol::writeChunked(const uint8_t* data, long n) {
  const long chunk = state_.chunkSize;
  if (chunk > 1) {
    while (n > 0) {
      const long k = std::min(chunk, n);
      if (!link_.writeBlock(data, k)) return 0;
      data += k;
      n -= k;
    }
    return 1;
  }
  for (long i = 0; i < n; ++i)
    if (!link_.writeByte(data[i])) return 0;
  return 1;
}

int Protocol::sendBlock(const uint8_t* data, uint32_t size) {
  const bool framed = state_.protocolMode != ProtocolMode::Raw;
  long p;
  if (framed) {
    p = requestParameters();
    // A size of 0 would never advance; a size above the frame's capacity could not
    // be sent at all.
    if (p < 1) p = state_.packetSize;
    if (p < 1) p = 1;
    p = std::min<long>(p, smallMode() ? kFrame8DataMax : kLargestPacket);
  } else {
    p = state_.chunkSize < 1 ? 1 : state_.chunkSize;
  }
  state_.retryCount = 3;

  long credit = 0;
  uint32_t sent = 0;
  long shown = 0;
  while (sent < size) {
    // ESC during the transfer ends it as a time-out would.
    if (link_.stopRequested()) break;
    if (size - sent < static_cast<uint32_t>(p)) p = static_cast<long>(size - sent);
    if (framed) {
      while (credit < p) {
        credit = requestBufferInfo();
        if (credit < 0 || credit >= p) break;
        // A module that never reports room would hold the terminal here for good;
        // any key ends the block instead.
        if (progress_.stopRequested()) break;
        link_.clock().sleep(kRoomPause);
      }
      if (credit < p) break;
      if (!sendData(static_cast<int>(p), data)) break;
      credit -= p;
    } else if (!writeChunked(data, p)) {
      break;
    }
    data += p;
    sent += static_cast<uint32_t>(p);
    const long percent = static_cast<long>(static_cast<uint64_t>(sent) * 100 / size);
    if (percent != shown) {
      progress_.show(formatText("\b\b\b\b%3ld%c", percent, '%'));
      shown = percent;
    }
  }
  state_.retryCount = 3;
  if (sent == size) {
    progress_.show(formatText("\b\b\b\b%3ld%c ok ", 100L, '%'));
    return 1;
  }
  // A port that has gone away is no module holding CTS off.
  progress_.show(link_.lineLost() ? "\nPort lost" : "\nTimeout CTS ?");
  return 0;
}

}  // namespace quillon

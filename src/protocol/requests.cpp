#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/text_format.h"
#include "protocol/protocol.h"

namespace quillon {

namespace {
constexpr uint8_t kRepeat = 'R';
// Time the module needs to put its version text into its send buffer, in ms.
constexpr uint32_t kIdentityPause = 50;
}  // namespace

int Protocol::sendData(int count, const uint8_t* bytes) {
  if (smallMode()) return sendFrame8(ctl::DC1, count, bytes);
  return sendFrame16(ctl::DC3, count, bytes);
}

int Protocol::sendRequest(uint8_t letter) {
  if (smallMode()) return sendFrame8(ctl::DC2, 1, &letter);
  return sendFrame16(ctl::DC4, 1, &letter);
}

int Protocol::receiveAnswer(uint8_t& lead, int& n, uint8_t* data, int capacity) {
  if (smallMode()) return receiveFrame8(lead, n, data);  // capacity >= 255 by contract
  return receiveFrame16(lead, n, data, capacity);
}

int Protocol::requestValues(uint8_t letter, int answerLength, uint8_t* values) {
  if (!sendRequest(letter)) return -1;
  const uint8_t want = smallMode() ? ctl::DC2 : ctl::DC4;
  std::array<uint8_t, kFrame8DataMax> answer{};
  uint8_t lead = 0;
  int n = 0;
  int r = receiveAnswer(lead, n, answer.data(), static_cast<int>(answer.size()));
  if (r == 1) {
    // A well-formed answer of the wrong shape would come back the same on a repeat.
    if (lead != want || n != answerLength) return -1;
    std::memcpy(values, answer.data(), static_cast<size_t>(answerLength));
    return 1;
  }
  for (int i = 0; i < state_.retryCount; ++i) {
    if (!sendRequest(kRepeat)) continue;
    r = receiveAnswer(lead, n, answer.data(), static_cast<int>(answer.size()));
    if (r == 1 && lead == want && n == answerLength) {
      std::memcpy(values, answer.data(), static_cast<size_t>(answerLength));
      return 1;
    }
  }
  return -1;
}

int Protocol::requestBufferInfo() {
  uint8_t v[4] = {};
  if (smallMode()) {
    if (requestValues('I', 2, v) != 1) return -1;
    state_.bufferInfo = {v[0], v[1]};
  } else {
    if (requestValues('I', 4, v) != 1) return -1;
    state_.bufferInfo = {v[0] | (v[1] << 8), v[2] | (v[3] << 8)};
  }
  return state_.bufferInfo[1];
}

int Protocol::requestParameters() {
  uint8_t v[6] = {};
  if (smallMode()) return requestValues('P', 3, v) == 1 ? v[0] : -1;
  return requestValues('P', 6, v) == 1 ? (v[0] | (v[1] << 8)) : -1;
}

int Protocol::selectAddress(int address) {
  const uint8_t request[3] = {'A', 'S', static_cast<uint8_t>(address & 0xFF)};
  const int r = sendFrame8(ctl::DC2, 3, request) == 1 ? 1 : 0;
  if (link_.observer())
    link_.note(formatText("RS485 address %d %s", address & 0xFF, r ? "selected" : "not acknowledged"));
  return r;
}

int Protocol::requestSendBuffer(uint8_t* buffer) {
  if (!sendRequest('S')) return -2;
  const uint8_t dataLead = smallMode() ? ctl::DC1 : ctl::DC3;
  uint8_t lead = 0;
  int n = 0;
  int r = receiveAnswer(lead, n, buffer, kFrameDataMax);
  if (r == 1) return lead == dataLead ? n : 1;
  // After a corrupt answer the module still holds it and can repeat it; after a
  // missing one there is nothing to repeat, so the buffer is asked for again.
  const uint8_t again = r == 0 ? kRepeat : static_cast<uint8_t>('S');
  for (int i = 0; i < state_.retryCount; ++i) {
    if (!sendRequest(again)) continue;
    r = receiveAnswer(lead, n, buffer, kFrameDataMax);
    if (r == 1 && lead == dataLead) return n;
  }
  return r;
}

void Protocol::settleModule() {
  link_.settleLine();
  if (state_.protocolMode == ProtocolMode::Raw) return;
  // A module that keeps filling its buffer holds the command no longer than this many
  // fetches (about 16 KiB).
  constexpr int kMostFetches = 64;
  uint8_t buffer[kFrameDataMax];
  for (int i = 0; i < kMostFetches && !link_.stopRequested(); ++i) {
    const int n = requestSendBuffer(buffer);
    if (n <= 0) return;
    link_.passStray(buffer, static_cast<size_t>(std::min(n, kFrameDataMax)));
  }
}

int Protocol::readModuleIdentity(std::string& text) {
  return readModuleIdentity(text, kModuleNameLength);
}

int Protocol::readModuleIdentity(std::string& text, size_t maxLength) {
  // What came before (an echo, the end of an earlier answer) is not the identification.
  link_.settleLine();
  const uint8_t probe[2] = {'G', 0};
  if (!sendFrame8(ctl::DC2, 2, probe) && unheard_) {
    // Not a byte through the probe and its repeats: nobody is there to ask further.
    text = "unknown Module";
    link_.note("module not identified: no answer");
    return 0;
  }
  // Large enough for any answer the frame reads accept, plus a closing zero.
  std::array<uint8_t, kFrameDataMax + 1> answer{};
  uint8_t lead = 0;
  int n = 0;
  receiveFrame8(lead, n, answer.data());
  answer.fill(0);

  int kind;
  size_t offset;
  if (lead == ctl::DC2 && n == 1) {
    static constexpr uint8_t omni[] = {'#', 'X', 'I', 'V', '\r', '\n'};
    sendData(6, omni);
    kind = 2;
    offset = 4;
  } else {
    static constexpr uint8_t version[] = {0x1B, 'S', 'V'};
    if (!sendData(3, version) && unheard_) {
      text = "unknown Module";
      link_.note("module not identified: no answer");
      return 0;
    }
    kind = 1;
    offset = 3;
  }
  link_.clock().sleep(kIdentityPause);
  if (requestSendBuffer(answer.data()) < 1) {
    text = "unknown Module";
    link_.note("module not identified");
    return 0;
  }
  // The buffer was cleared and is one byte longer than any answer, so a zero ends the text.
  const uint8_t* start = answer.data() + offset;
  const uint8_t* end = std::find(start, static_cast<const uint8_t*>(answer.data() + answer.size()), uint8_t{0});
  text = cutText(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)),
                 std::min(maxLength, kIdentityTextMax));
  if (link_.observer())
    link_.note(formatText("module identified: %s%s", text.c_str(), kind == 2 ? " (omniLC)" : ""));
  return kind;
}

}  // namespace quillon

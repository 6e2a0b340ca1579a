// The module's replies (ACKs, NAKs, answer frames, garbage) come from the fuzz input,
// one reply per frame written; the first byte chooses the mode, the retries and
// whether the send buffer is fetched or the module identified.
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const auto mode = (choice & 1) ? quillon::ProtocolMode::Short : quillon::ProtocolMode::Small;
  quillon::fuzz::Rig rig(data + 1, size - 1, true, mode);
  rig.state.retryCount = (choice >> 1) & 3;
  if (choice & 8) {
    std::string text;
    const int kind = rig.protocol.readModuleIdentity(text, quillon::kIdentityTextMax);
    if (kind < 0 || kind > 2 || text.size() > quillon::kIdentityTextMax) __builtin_trap();
  } else {
    std::vector<uint8_t> buffer(quillon::kFrameDataMax);
    const int r = rig.protocol.requestSendBuffer(buffer.data());
    if (r < -2 || r > quillon::kFrameDataMax) __builtin_trap();
    const int p = rig.protocol.requestBufferInfo();
    if (p < -1 || p > 0xFFFF) __builtin_trap();
  }
  return 0;
}

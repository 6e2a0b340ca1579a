// Arbitrary line bytes read as 16-bit frames into a buffer whose size the first two
// bytes choose, one after another until none is left.
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int capacity = (data[0] | (data[1] << 8)) % (quillon::kFrameDataMax + 1);
  quillon::fuzz::Rig rig(data + 2, size - 2, false, quillon::ProtocolMode::Short);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  for (;;) {
    uint8_t lead = 0;
    int n = 0;
    const int r = rig.protocol.receiveFrame16(lead, n, out.data(), capacity);
    if (r < -1 || r > 1 || n < 0 || n > capacity) __builtin_trap();
    if (r == -1 && rig.link.inputCount() <= 0) break;
    if (r == -1) rig.link.readByteTimed(0);
  }
  return 0;
}

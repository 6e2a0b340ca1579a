// Arbitrary line bytes read as 8-bit frames, one after another until none is left.
#include <cstring>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillon::fuzz::Rig rig(data, size, false, quillon::ProtocolMode::Small);
  // Exactly the room the contract asks for, so a write past it is seen.
  std::vector<uint8_t> out(quillon::kFrame8DataMax);
  for (;;) {
    uint8_t lead = 0;
    int n = 0;
    const int r = rig.protocol.receiveFrame8(lead, n, out.data());
    if (r < -1 || r > 1 || n < 0 || n > quillon::kFrame8DataMax) __builtin_trap();
    if (r == -1 && rig.link.inputCount() <= 0) break;
    if (r == -1) rig.link.readByteTimed(0);  // skip the byte that was no frame start
  }
  return 0;
}

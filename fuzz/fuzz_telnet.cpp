// Arbitrary bytes from a serial server, fed in pieces whose sizes the input chooses:
// the codec never outgrows its bounds, and what it calls data is never more than came.
#include <vector>

#include "link/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillon::TelnetCodec codec;
  codec.start();
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < size) {
    const size_t piece = 1 + data[i] % 64;
    ++i;
    const size_t n = piece < size - i ? piece : size - i;
    // A copy of exactly this size, so a read past its end is seen.
    const std::vector<uint8_t> chunk(data + i, data + i + n);
    codec.receive(chunk.data(), chunk.size(), out);
    i += n;
    if (codec.hasReplies() && (data[i - 1] & 1)) codec.takeReplies();
  }
  if (out.size() > size) __builtin_trap();
  if (codec.takeReplies().size() > quillon::TelnetCodec::kMaxPendingReplies) __builtin_trap();
  return 0;
}

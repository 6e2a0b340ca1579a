// Terminal input bytes in pieces, with time passing between them: the decoder must
// never crash, never keep more events than its bound, and hold nothing after the end.
#include <cstddef>
#include <cstdint>
#include "platform/posix/key_decoder.h"
using namespace quillon;
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  posix::KeyDecoder d;
  if (size > 0) d.setReleasesReported(data[0] & 1);
  uint32_t now = 0;
  size_t i = 1;
  InputEvent ev;
  while (i < size) {
    // the next byte gives a piece length and a time step
    size_t len = (data[i] & 0x0F) + 1;
    now += static_cast<uint32_t>(data[i] >> 4 << 3);
    ++i;
    if (i + len > size) len = size - i;
    d.feed(std::string_view(reinterpret_cast<const char*>(data + i), len), now);
    d.tick(now);
    if (d.ready() > posix::KeyDecoder::MaxEvents) __builtin_trap();
    if (data[i - 1] == 0xFF) d.clear();
    while (d.ready() > 100 && d.pop(ev)) {}
    i += len;
  }
  d.finish();
  while (d.pop(ev)) {}
  if (d.holding()) __builtin_trap();
  return 0;
}

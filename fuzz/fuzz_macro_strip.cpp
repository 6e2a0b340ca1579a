// Arbitrary bytes read as a macro source text; the first byte chooses MakeAsciiLine.
#include <vector>

#include "transfer/macro_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly this size, so a read past its end is seen.
  std::vector<uint8_t> text(data + 1, data + size);
  const size_t before = text.size();
  const size_t kept = quillon::stripMacroText(text, data[0] & 1);
  // The kept text never outgrows the file it came from.
  if (kept != text.size() || kept > before) __builtin_trap();
  return 0;
}

// Arbitrary bytes read as a shortcut file image.
#include <vector>

#include "transfer/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly this size, so a read past its end is seen.
  const std::vector<uint8_t> image(data, data + size);
  const auto target = quillon::shortcutTarget(image.data(), image.size());
  if (target && (target->empty() || target->size() > quillon::kShortcutPathMax)) __builtin_trap();
  return 0;
}

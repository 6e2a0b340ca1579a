// libFuzzer target: any bytes from a terminal, into each kind of simulated module.
// The first byte picks the module type and the family; the rest arrives in pieces.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "line.h"
#include "module_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::sim;
  if (size < 1) return 0;
  ModuleConfig c;
  c.row = data[0] % static_cast<int>(kModuleRows.size());
  c.family = (data[0] & 0x80) ? "omniLC" : "";
  c.echo = (data[0] & 0x40) != 0;
  // SD-card writes land in a scratch folder that is emptied after each input.
  static const std::string card = (std::filesystem::temp_directory_path() / "quillon-fuzz-card").string();
  c.sdFolder = card;
  Line line({c}, Faults{}, nullptr);
  uint64_t now = 0;
  std::vector<uint8_t> out;
  for (size_t i = 1; i < size; i += 64) {
    const size_t n = size - i < 64 ? size - i : 64;
    line.receive(data + i, n, now);
    line.takeOutput(now + 1000, out);
    now += 300;
    out.clear();
  }
  std::error_code ec;
  std::filesystem::remove_all(card, ec);
  return 0;
}

#include <filesystem>
#include <fstream>
#include <system_error>

#include "transports.h"

namespace quillon::sim {

void ScreenFile::update(const Screen& screen, uint64_t nowMs, bool force) {
  if (path_.empty() || screen.version() == written_) return;
  if (!force && nowMs - lastMs_ < 50) return;
  const std::string tmp = path_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    const bool picture = path_.size() > 4 && path_.compare(path_.size() - 4, 4, ".bmp") == 0;
    if (picture) {
      const std::vector<uint8_t> bmp = screen.toBmp();
      out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    } else {
      out << screen.text();
    }
  }
  // Replaces the old file in one step on both systems (a plain rename refuses an
  // existing target on Windows).
  std::error_code ignored;
  std::filesystem::rename(tmp, path_, ignored);
  written_ = screen.version();
  lastMs_ = nowMs;
}

}  // namespace quillon::sim

/*
 * Puts the settings file's pins on top of a base PortSource. devicePath and numberForPath consult
 * the pin map first and fall back to the base. listPorts renumbers every base port whose path is
 * pinned.
 */
#include "link/pinned_ports.h"

namespace quillon {

std::vector<PortInfo> PinnedPortSource::listPorts() {
  std::vector<PortInfo> ports = base_.listPorts();
  for (PortInfo& p : ports) {
    // numberForPath returns the pinned number, or the base's own number when the path is not
    // pinned.
    const int pinned = numberForPath(p.path);
    if (pinned >= 1 && pinned != p.number) {
      const std::string old = "(COM" + std::to_string(p.number) + ")";
      // rfind replaces the last "(COMn)", so "USB Serial (COM3)" pinned to 7 becomes "USB Serial
      // (COM7)"; without that text only the number changes.
      const size_t at = p.friendlyName.rfind(old);
      if (at != std::string::npos)
        p.friendlyName.replace(at, old.size(), "(COM" + std::to_string(pinned) + ")");
      p.number = pinned;
    }
  }
  return ports;
}

std::string PinnedPortSource::devicePath(int number) {
  const auto it = pins_.find(number);
  return it != pins_.end() ? it->second : base_.devicePath(number);
}

int PinnedPortSource::numberForPath(const std::string& path) {
  // Exact, case-sensitive match; if two numbers pin the same path, the map's ordering makes the
  // lowest number win.
  for (const auto& [number, pinned] : pins_)
    if (pinned == path) return number;
  return base_.numberForPath(path);
}

}  // namespace quillon

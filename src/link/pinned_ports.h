#pragma once
#include <map>
#include <string>

#include "platform/port_source.h"

namespace quillon {

// The platform's ports with the settings file's pins on top: a pinned number always
// means its path, and that path always has the pinned number.
class PinnedPortSource : public PortSource {
 public:
  PinnedPortSource(PortSource& base, std::map<int, std::string> pins)
      : base_(base), pins_(std::move(pins)) {}
  std::vector<PortInfo> listPorts() override;
  std::string devicePath(int number) override;
  int numberForPath(const std::string& path) override;

 private:
  PortSource& base_;
  std::map<int, std::string> pins_;
};

}  // namespace quillon

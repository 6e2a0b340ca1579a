#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/port_source.h"

namespace quillon {

// A network port the settings file names: "7=rfc2217://bench-pi:7001 Climate chamber".
struct NetworkPort {
  int number = 0;
  std::string url;
  std::string name;  // what the user called it, "" when nothing
};

// Takes the network ports out of the [ports] pins (number -> text), leaving the device
// paths for the platform's port source.
std::vector<NetworkPort> takeNetworkPins(std::map<int, std::string>& pins);

// The platform's ports and the network ports of the settings file, as one source.
class NetworkPortSource final : public PortSource {
 public:
  NetworkPortSource(PortSource& local, std::vector<NetworkPort> ports)
      : local_(local), ports_(std::move(ports)) {}
  std::vector<PortInfo> listPorts() override;
  std::string devicePath(int number) override;
  int numberForPath(const std::string& path) override;

 private:
  PortSource& local_;
  std::vector<NetworkPort> ports_;
};

}  // namespace quillon

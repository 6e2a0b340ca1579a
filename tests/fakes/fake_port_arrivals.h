#pragma once
#include <string>
#include <vector>

#include "platform/port_arrivals.h"

namespace quillon::test {

// Arrivals the test tells of: `pending` is handed to the next look while watching.
class FakePortArrivals : public PortArrivals {
 public:
  bool watch(const std::string& path) override {
    watched.push_back(path);
    watching = watchable;
    return watchable;
  }
  void stop() override {
    watching = false;
    ++stops;
  }
  bool arrived() override {
    const bool news = pending && watching;
    pending = false;
    return news;
  }
  bool watchable = true;  // false: a platform that tells nothing
  bool watching = false;
  bool pending = false;
  int stops = 0;
  std::vector<std::string> watched;  // the paths watch() was given
};

}  // namespace quillon::test

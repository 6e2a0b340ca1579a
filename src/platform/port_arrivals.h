#pragma once
#include <memory>
#include <string>

namespace quillon {

// Word that a serial device may have come back: a node, or a link to one, appearing or
// changing where the system keeps them (a USB adapter plugged in again, its permissions
// set, a link made anew). A wait for a lost port tries the port at that moment instead
// of at its next timed attempt, and may space the timed attempts wider.
class PortArrivals {
 public:
  virtual ~PortArrivals() = default;
  // Starts watching on behalf of the device opened by this path (its own folder is
  // watched too). false where nothing can be watched: the timed attempts are all there is.
  virtual bool watch(const std::string& path) = 0;
  virtual void stop() = 0;
  // true when something arrived since the last look; the news is taken.
  virtual bool arrived() = 0;
};

// This platform's watch; on a system that gives no word, one that never watches.
std::unique_ptr<PortArrivals> makePortArrivals();

}  // namespace quillon

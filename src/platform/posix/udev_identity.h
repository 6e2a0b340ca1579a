#pragma once
// The USB identity of the machine's serial ports, as udev keeps it: the same tree the
// kernel shows under /sys, walked by udev's own rules for what is a device's parent.
#include <string>

#include "platform/port_source.h"

struct udev;

namespace quillon {

class UdevIdentity {
 public:
  UdevIdentity();
  ~UdevIdentity();
  UdevIdentity(const UdevIdentity&) = delete;
  UdevIdentity& operator=(const UdevIdentity&) = delete;

  // The USB device behind the tty of this name ("ttyUSB0"); empty when the tty is not a
  // USB one, or udev cannot be reached.
  UsbDetails forTty(const std::string& ttyName) const;

 private:
  struct udev* udev_ = nullptr;
};

}  // namespace quillon

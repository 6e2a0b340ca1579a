#pragma once
// Reading Linux sysfs: the port list names devices from it, and a lost port is only
// taken back when sysfs says the device under its name is the one that went away.
#include <filesystem>
#include <string>

#include "platform/port_source.h"

namespace quillon::sysfs {

std::string readFirstLine(const std::filesystem::path& p);
// A device-supplied attribute, bounded and with its control bytes as blanks.
std::string readAttribute(const std::filesystem::path& p);
// The same for a text that came from elsewhere (libudev).
std::string cleanAttribute(std::string text);
// The USB device that the tty entry's "device" hangs off; empty ids when it is none.
UsbDetails usbDetails(const std::filesystem::path& ttyEntry, const std::filesystem::path& sysRoot);

}  // namespace quillon::sysfs

#include "platform/posix/udev_identity.h"

#include <libudev.h>

#include "platform/posix/sysfs.h"

namespace quillon {
namespace {

std::string attribute(struct udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value ? sysfs::cleanAttribute(value) : std::string();
}

}  // namespace

UdevIdentity::UdevIdentity() : udev_(udev_new()) {}

UdevIdentity::~UdevIdentity() {
  if (udev_) udev_unref(udev_);
}

UsbDetails UdevIdentity::forTty(const std::string& ttyName) const {
  UsbDetails usb;
  if (!udev_ || ttyName.empty()) return usb;
  struct udev_device* tty = udev_device_new_from_subsystem_sysname(udev_, "tty", ttyName.c_str());
  if (!tty) return usb;
  // The parents belong to the tty's reference and go with it.
  struct udev_device* device = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (device) {
    usb.vendorId = attribute(device, "idVendor");
    usb.productId = attribute(device, "idProduct");
    usb.manufacturer = attribute(device, "manufacturer");
    usb.product = attribute(device, "product");
    usb.serial = attribute(device, "serial");
    const std::string bus = attribute(device, "busnum");
    const std::string ports = attribute(device, "devpath");
    // The kernel's name for the device says the same ("1-2.3"); built from the parts
    // where both are there, so that a device whose name is odd still gets bus and path.
    const char* name = udev_device_get_sysname(device);
    usb.location = !bus.empty() && !ports.empty() ? bus + "-" + ports
                                                  : sysfs::cleanAttribute(name ? name : "");
    if (struct udev_device* interface =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface"))
      usb.interfaceNumber = attribute(interface, "bInterfaceNumber");
  }
  udev_device_unref(tty);
  return usb;
}

}  // namespace quillon

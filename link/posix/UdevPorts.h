#pragma once
// Serial devices on USB as udev knows them: every present tty with a USB parent.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/PortDiscovery.h"

namespace hr5 {

using UdevProperties = std::map<std::string, std::string, std::less<>>;

// Set by an administrator's rule (for the unit's vendor and product id) to label any unit.
inline constexpr std::string_view kUdevDescriptionProperty = "HR5CPU_DESCRIPTION";
// Not a udev property: the USB parent's "product" attribute, for systems where udev has not run its
// rules (no ID_MODEL properties) but sysfs still tells the product string.
inline constexpr std::string_view kUsbProductAttribute = "usb:product";

// What a person recognises the device by: our own property, else the USB product string (decoded
// ID_MODEL_ENC, else the USB parent's product attribute), else the hardware database's model name,
// else ID_MODEL. As the system gives it (DeviceText); none when all of them are missing or empty.
std::optional<std::u16string> UdevDescription(const UdevProperties& properties);

// Undoes udev's "\xNN" escapes of ID_*_ENC values; everything else is kept as it stands.
std::string DecodeUdevText(std::string_view encoded);

// The name to list for a device: its /dev/serial/by-id/ link when udev gives one (it survives the
// unit coming back under another ttyACM number), else the node's name under /dev ("ttyACM0"),
// else empty.
std::u16string UdevPortName(std::string_view devnode, std::string_view devlinks);

// Where the device hangs: the sysfs path of its USB device ("/devices/pci0000:00/0000:00:14.0/usb1/1-2"),
// which names the chain of USB ports and not the device, so it stays when the unit comes back on the
// same socket under another name or product id. Without it, ID_PATH without its interface part
// ("pci-0000:00:14.0-usb-0:2:1.0" gives "pci-0000:00:14.0-usb-0:2"). As the system gives it
// (DeviceText); empty when neither is known.
std::u16string UdevPlace(std::string_view usbDevpath, std::string_view idPath);

// Appends the devices in udev's enumeration order. False when udev could not be asked.
bool ListUdevPorts(std::vector<PortDevice>& devices);

}  // namespace hr5

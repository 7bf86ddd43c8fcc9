/*
 * Lists USB-backed tty devices through libudev and turns each one into a PortDevice with a name, a
 * description and a place. ListUdevPorts enumerates the tty subsystem, skips devices without a USB
 * device ancestor, and reads a bounded set of udev values. UdevPortName, UdevDescription and
 * UdevPlace then choose among those values, with DecodeUdevText undoing the \xHH escapes in the
 * encoded model string. The listing fails only when the udev context or the scan cannot be set up;
 * otherwise entries are appended to the caller's vector.
 */
#include "link/posix/UdevPorts.h"

#include <libudev.h>

#include <cstring>
#include <memory>

namespace hr5 {

namespace {

// A DEVLINKS value longer than this is refused as a whole, so the port name falls back to the
// device node.
constexpr std::size_t kDevlinksLimit = 16384;
// The trailing slash and the longer-than test below keep the folder itself from matching.
constexpr std::string_view kByIdFolder = "/dev/serial/by-id/";

// A udev value read with a bound; a value that does not end within it is refused when `whole` is set.
std::optional<std::string> Bounded(const char* value, std::size_t limit, bool whole) {
    if (!value) return std::nullopt;
    const std::size_t length = ::strnlen(value, limit + 1);
    if (length > limit) {
        if (whole) return std::nullopt;
        return std::string(value, limit);
    }
    return std::string(value, length);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turning empty text into none lets the description chain move on to its next source.
std::optional<std::u16string> NonEmpty(std::u16string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// One deleter type with an overload per handle type serves every UdevPtr instantiation.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace

// Only a full "\x" followed by two hex digits is decoded, so "My\x20Unit" becomes "My Unit", while
// "\xZ1" or a trailing "\x4" is copied unchanged.
std::string DecodeUdevText(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const int high = HexDigit(encoded[i + 2]);
            const int low = HexDigit(encoded[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return out;
}

// The sources are tried in order, and the first one that is present and gives non-empty text wins.
// When none does, the result is none.
std::optional<std::u16string> UdevDescription(const UdevProperties& properties) {
    const auto text = [&](std::string_view key, bool encoded) -> std::optional<std::u16string> {
        const auto it = properties.find(key);
        if (it == properties.end()) return std::nullopt;
        return NonEmpty(DeviceText(encoded ? DecodeUdevText(it->second) : it->second));
    };
    if (auto t = text(kUdevDescriptionProperty, false)) return t;
    // Only the USB product string can carry a controller's name; the hardware database names the
    // chip or the device class, and ID_MODEL has its spaces replaced.
    if (auto t = text("ID_MODEL_ENC", true)) return t;
    if (auto t = text(kUsbProductAttribute, false)) return t;
    if (auto t = text("ID_MODEL_FROM_DATABASE", false)) return t;
    return text("ID_MODEL", false);
}

// The USB device's devpath is preferred. Otherwise ID_PATH is used without its interface suffix:
// "pci-0000:00:14.0-usb-0:2.1:1.0" becomes "pci-0000:00:14.0-usb-0:2.1".
std::u16string UdevPlace(std::string_view usbDevpath, std::string_view idPath) {
    if (!usbDevpath.empty()) return DeviceText(usbDevpath);
    // The interface part is the last ":<configuration>.<interface>" after the USB port chain.
    const std::size_t usb = idPath.find("-usb");
    const std::size_t colon = idPath.rfind(':');
    // Requiring the colon to come after "-usb" keeps colons in the earlier part from being taken
    // as the interface separator.
    if (usb != std::string_view::npos && colon != std::string_view::npos && colon > usb) {
        const std::string_view tail = idPath.substr(colon + 1);
        const std::size_t dot = tail.find('.');
        const auto digits = [](std::string_view text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (dot != std::string_view::npos && digits(tail.substr(0, dot)) && digits(tail.substr(dot + 1))) {
            idPath = idPath.substr(0, colon);
        }
    }
    return DeviceText(idPath);
}

// The first /dev/serial/by-id/ link that IsListablePortName accepts is returned as a full path.
// Otherwise the node name comes without "/dev/", so "/dev/ttyUSB0" gives "ttyUSB0" and
// "/dev/pts/3" gives empty.
std::u16string UdevPortName(std::string_view devnode, std::string_view devlinks) {
    std::size_t start = 0;
    // Repeated spaces produce empty links, which fail the size test and are passed over.
    while (start < devlinks.size()) {
        std::size_t end = devlinks.find(' ', start);
        if (end == std::string_view::npos) end = devlinks.size();
        const std::string_view link = devlinks.substr(start, end - start);
        if (link.size() > kByIdFolder.size() && link.substr(0, kByIdFolder.size()) == kByIdFolder) {
            const std::u16string name(link.begin(), link.end());  // checked as ASCII below
            if (IsListablePortName(name)) return name;
        }
        start = end + 1;
    }
    constexpr std::string_view dev = "/dev/";
    if (devnode.size() <= dev.size() || devnode.substr(0, dev.size()) != dev) return {};
    const std::string_view node = devnode.substr(dev.size());
    const std::u16string name(node.begin(), node.end());
    if (node.find('/') != std::string_view::npos || !IsListablePortName(name)) return {};
    return name;
}

bool ListUdevPorts(std::vector<PortDevice>& devices) {
    UdevPtr<udev> context(udev_new());
    if (!context) return false;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (!syspath) continue;
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath));
        if (!device) continue;
        // Owned by `device`; not to be unreferenced.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        // Ttys with no USB device above them are not listed here.
        if (!usb) continue;

        UdevProperties properties;
        // Description values longer than the limit are cut rather than refused. The name and place
        // values below are refused when too long and fall back to empty.
        for (const char* key : {kUdevDescriptionProperty.data(), "ID_MODEL_ENC", "ID_MODEL_FROM_DATABASE",
                                "ID_MODEL"}) {
            if (auto value = Bounded(udev_device_get_property_value(device.get(), key), kDeviceTextLimit,
                                     false)) {
                properties.emplace(key, std::move(*value));
            }
        }
        if (auto product = Bounded(udev_device_get_sysattr_value(usb, "product"), kDeviceTextLimit, false)) {
            properties.emplace(kUsbProductAttribute, std::move(*product));
        }

        const std::optional<std::string> devnode =
            Bounded(udev_device_get_devnode(device.get()), kMaxPortName, true);
        const std::optional<std::string> devlinks =
            Bounded(udev_device_get_property_value(device.get(), "DEVLINKS"), kDevlinksLimit, true);
        const std::optional<std::string> usbDevpath =
            Bounded(udev_device_get_devpath(usb), kDeviceTextLimit, true);
        const std::optional<std::string> idPath =
            Bounded(udev_device_get_property_value(device.get(), "ID_PATH"), kDeviceTextLimit, true);
        // A device is appended even when its name comes out empty.
        devices.push_back(PortDevice{UdevPortName(devnode.value_or(""), devlinks.value_or("")),
                                     UdevDescription(properties),
                                     UdevPlace(usbDevpath.value_or(""), idPath.value_or(""))});
    }
    return true;
}

}  // namespace hr5

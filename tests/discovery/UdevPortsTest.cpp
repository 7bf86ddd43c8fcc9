/*
 * Checks the udev helpers that turn device properties into what discovery lists. One test covers
 * the description, taken from the first usable source in a fixed priority. One covers the decoding
 * of hex escapes, and one the port name, taken from a by-id link or else the node name. One covers
 * the USB place. Each of these runs a table of cases, and the case's label or inputs are printed
 * beside any failed comparison. A last test lists the devices actually present.
 */
#include "link/posix/UdevPorts.h"

#include <gtest/gtest.h>

namespace hr5 {
namespace {

// Property sets as udev reports them for USB serial devices (ID_MODEL has its spaces replaced).
TEST(UdevDescription, PrefersOurPropertyThenProductStringThenDatabaseThenModel) {
    // Each case is a property set and the description it should give; nullopt means no property
    // gave a usable, non-empty text.
    const struct {
        const char* what;
        UdevProperties properties;
        std::optional<std::u16string> description;
    } cases[] = {
        {"CDC-ACM unit",
         {{"ID_MODEL", "ZEL_PLC_CPU"}, {"ID_MODEL_ENC", "ZEL\\x20PLC\\x20CPU"}, {"ID_MODEL_ID", "5740"},
          {"ID_VENDOR_ENC", "Zel\\x20Works"}, {"ID_MODEL_FROM_DATABASE", "Virtual COM Port"}},
         u"ZEL PLC CPU"},
        {"administrator's label wins",
         {{"HR5CPU_DESCRIPTION", "Korvantel E CPU unit"}, {"ID_MODEL_ENC", "USB\\x20Serial"},
          {"ID_MODEL", "USB_Serial"}},
         u"Korvantel E CPU unit"},
        {"empty label is no label",
         {{"HR5CPU_DESCRIPTION", ""}, {"ID_MODEL_ENC", "ZELQA\\x20PLC"}},
         u"ZELQA PLC"},
        {"no product string: hardware database",
         {{"ID_MODEL", "0043"}, {"ID_MODEL_FROM_DATABASE", "Serial Adapter (CDC ACM)"}}, u"Serial Adapter (CDC ACM)"},
        {"ID_MODEL only", {{"ID_MODEL", "ZEL_PLC"}}, u"ZEL_PLC"},
        {"sysfs product when udev ran no rules",
         {{std::string(kUsbProductAttribute), "ZEL PLC"}},
         u"ZEL PLC"},
        {"sysfs product before the hardware database and ID_MODEL",
         {{"ID_MODEL", "0043"}, {"ID_MODEL_FROM_DATABASE", "Virtual COM Port"},
          {std::string(kUsbProductAttribute), "ZELQA PLC CPU"}},
         u"ZELQA PLC CPU"},
        {"escaped backslash, UTF-8 and a line feed", {{"ID_MODEL_ENC", "K\\x5cV \xc3\xa9\\x0a"}}, u"K\\V \u00e9\n"},
        // As the system gives them: the matching must see what would be hidden on the screen.
        {"control characters kept", {{"HR5CPU_DESCRIPTION", "ZEL\x1b PLC\r"}}, u"ZEL\x1b PLC\r"},
        {"broken UTF-8 stands as a replacement", {{"ID_MODEL_ENC", "ZEL\xff PLC"}}, u"ZEL\uFFFD PLC"},
        {"nothing usable", {{"ID_VENDOR", "Zel"}, {"ID_MODEL_ENC", ""}}, std::nullopt},
        {"no properties", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A failing row names its case, since the table shares one EXPECT.
        EXPECT_EQ(UdevDescription(c.properties), c.description) << c.what;
    }
}

TEST(DecodeUdevText, DecodesOnlyCompleteHexEscapes) {
    // An escape is decoded only as a backslash, x and two hex digits. A short or non-hex escape or
    // a lone trailing backslash stays as written. The decoded output is not scanned again, so
    // "\x5cx41" ends as "\x41".
    EXPECT_EQ(DecodeUdevText("ZEL\\x20PLC"), "ZEL PLC");
    EXPECT_EQ(DecodeUdevText("a\\x2"), "a\\x2");
    EXPECT_EQ(DecodeUdevText("a\\xZZ\\"), "a\\xZZ\\");
    EXPECT_EQ(DecodeUdevText("\\x5cx41"), "\\x41");  // decoded once, not again
}

TEST(UdevPortName, UsesTheByIdLinkElseTheNodeName) {
    // A by-id link is taken only under /dev/serial/by-id/ with a non-empty name and no "..".
    // Otherwise the node's name directly under /dev is used. The result is empty for nodes outside
    // /dev, in a subfolder, containing "..", empty, or with a UTF-8 byte such as é.
    const struct {
        const char* devnode;
        const char* devlinks;
        std::u16string name;
    } cases[] = {
        {"/dev/ttyACM0",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0 /dev/serial/by-id/usb-Zel_ZEL_PLC_0001-if00",
         u"/dev/serial/by-id/usb-Zel_ZEL_PLC_0001-if00"},
        {"/dev/ttyACM0", "", u"ttyACM0"},
        {"/dev/ttyUSB2", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0", u"ttyUSB2"},
        {"/dev/ttyACM0", "/dev/serial/by-id/../../sda", u"ttyACM0"},
        {"/dev/ttyACM0", "/dev/serial/by-id/", u"ttyACM0"},
        {"/dev/../sda", "", u""},
        {"/dev/bus/ttyX", "", u""},
        {"/dev/..", "", u""},
        {"/tmp/ttyACM0", "", u""},
        {"", "", u""},
        {"/dev/tty\xc3\xa9", "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UdevPortName(c.devnode, c.devlinks), c.name) << c.devnode << " | " << c.devlinks;
    }
}

TEST(UdevPlace, TheUsbDevicesPathElseIdPathWithoutTheInterface) {
    // The USB device path wins when present. Otherwise ID_PATH loses its trailing
    // ":config.interface" part, so "usb-0:2.3:1.0" becomes "usb-0:2.3". It stays whole when there
    // is no such numeric part, as in "0:2", "2:x.0" or a platform serial port.
    const struct {
        const char* devpath;
        const char* idPath;
        std::u16string place;
    } cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "pci-0000:00:14.0-usb-0:2.3:1.0",
         u"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"},
        {"", "pci-0000:00:14.0-usb-0:2.3:1.0", u"pci-0000:00:14.0-usb-0:2.3"},
        {"", "pci-0000:00:14.0-usbv2-0:3:1.2", u"pci-0000:00:14.0-usbv2-0:3"},
        {"", "pci-0000:00:14.0-usb-0:2", u"pci-0000:00:14.0-usb-0:2"},  // no interface part
        {"", "platform-serial8250:3", u"platform-serial8250:3"},
        {"", "pci-0000:00:14.0-usb-0:2:x.0", u"pci-0000:00:14.0-usb-0:2:x.0"},
        {"/devices/usb1/1-2\x1b", "", u"/devices/usb1/1-2\x1b"},  // compared as the system gives it
        {"", "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UdevPlace(c.devpath, c.idPath), c.place) << c.devpath << " | " << c.idPath;
    }
}

// On a machine without USB serial devices this lists nothing; with some, each must be safe to open.
TEST(ListUdevPorts, RunsOverThePresentDevices) {
    std::vector<PortDevice> devices;
    // Listing must succeed even when no device is present. Every port name it reports is either
    // empty or one IsListablePortName accepts.
    ASSERT_TRUE(ListUdevPorts(devices));
    for (const PortDevice& device : devices) {
        EXPECT_TRUE(device.portName.empty() || IsListablePortName(device.portName));
    }
}

}  // namespace
}  // namespace hr5

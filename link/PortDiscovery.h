#pragma once
// Finding the unit's serial port by the description its device carries. The device list comes from a
// source (the platform's, or a fake one in tests); the matching is the same for all of them.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hr5 {

// One present serial device as a source reports it.
struct PortDevice {
    std::u16string portName;                    // empty when it could not be read
    std::optional<std::u16string> description;  // none when it could not be read: the device is skipped
    // Where the device hangs: the chain of USB ports up to it, which stays the same when the unit comes
    // back on the same socket under another name. Empty where the system does not tell.
    std::u16string place = {};
};

class PortDeviceSource {
public:
    virtual ~PortDeviceSource() = default;
    // The present devices in enumeration order; none when the device list cannot be asked at all.
    virtual std::optional<std::vector<PortDevice>> PresentDevices() = 0;
};

// The names a controller's serial interface installs under, in the order they are tested.
inline constexpr std::array<std::u16string_view, 3> kControllerPrefixes = {u"ZEL PLC", u"ZELQA PLC",
                                                                           u"Korvantel E"};
// The order the version-up page tries them in when it looks for the port again.
inline constexpr std::array<std::u16string_view, 3> kUpdatePortPrefixes = {u"Korvantel E", u"ZELQA PLC",
                                                                           u"ZEL PLC"};

// Case-sensitive, over exactly the prefix's own length.
bool MatchesControllerPrefix(std::u16string_view description);

// The controller ports found, index-aligned: the name, description and physical place of each.
struct ControllerPorts {
    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    // As the source gives it, for comparing; made showable only where it is shown. Empty where unknown.
    std::vector<std::u16string> places;
};

// Empties the lists and refills them, index-aligned, with the matching devices in enumeration order.
// A device matches by its description as the source gives it; `descriptions` gets that text made
// showable (ShowableText), so a character that does not print cannot make a name match.
// A source that cannot be asked leaves the lists as they were.
void FindControllerPorts(PortDeviceSource& source, ControllerPorts& ports);
void FindControllerPorts(PortDeviceSource& source, std::vector<std::u16string>& portNames,
                         std::vector<std::u16string>& descriptions);
// The same over the platform's devices.
void FindControllerPorts(ControllerPorts& ports);
void FindControllerPorts(std::vector<std::u16string>& portNames, std::vector<std::u16string>& descriptions);

// The first index whose description begins with one of kUpdatePortPrefixes, or none.
std::optional<std::size_t> FindUpdatePortIndex(const std::vector<std::u16string>& descriptions);

// The unit the connect sequence identified, as the version-up page looks for it again.
struct IdentifiedUnit {
    std::u16string port;
    std::u16string place;  // empty where unknown
    bool named = false;    // the operator named the port: no other port may stand in for it
};

// How the version-up page's second search ended.
enum class UpdatePortChoice {
    AtPlace,    // the port at the identified unit's place (it may have come back under another name)
    SamePort,   // the identified port itself, still listed
    OnlyPort,   // the only controller port listed, for a unit without a known place that is gone
    Keep,       // nothing listed belongs to the unit: the port chosen before stays
    NameTaken,  // the identified port's name now belongs to a unit at another place
};

struct UpdatePort {
    UpdatePortChoice choice = UpdatePortChoice::Keep;
    std::size_t index = 0;  // into the lists, for AtPlace, SamePort and OnlyPort
};

// Among the controller ports listed now (in the version-up page's prefix order) takes only one that
// belongs to the identified unit; a unit that another one has replaced is never chosen.
UpdatePort ChooseUpdatePort(const ControllerPorts& listed, const IdentifiedUnit& unit);

// A port name that is safe to list: a device name without "/" (meaning /dev/<name>) or an absolute path
// without "." or ".." components, printable ASCII only, at most kMaxPortName characters.
inline constexpr std::size_t kMaxPortName = 255;
bool IsListablePortName(std::u16string_view name);

// A device string as the system gives it: UTF-8 (at most `limit` bytes of it) decoded, each broken
// sequence as U+FFFD, every character kept (controls included; they are for the matching to see).
inline constexpr std::size_t kDeviceTextLimit = 4096;
std::u16string DeviceText(std::string_view utf8, std::size_t limit = kDeviceTextLimit);

// The platform's devices: on Linux udev devices first, then the registered ports; on Windows the
// present devices of the Ports class.
std::unique_ptr<PortDeviceSource> MakePlatformPortSource();
// Why some of the platform's ports cannot be listed, or empty: on Linux a folder of registered ports
// that cannot be used ("<path>: <reason>"); Windows has no such folder.
std::string PlatformPortsProblem();
// Whether two port names open the same device (ttyACM0 and its /dev/serial/by-id/ link; COM3 and
// \\.\COM3). False when either cannot be told.
bool SamePortDevice(std::u16string_view a, std::u16string_view b);

}  // namespace hr5

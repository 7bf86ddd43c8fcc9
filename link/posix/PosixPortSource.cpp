// The platform's port devices on Linux: udev devices, then the registered ports.
#include <sys/stat.h>

#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "link/posix/RegisteredPorts.h"
#include "link/posix/UdevPorts.h"

namespace hr5 {

namespace {

class PlatformPortSource : public PortDeviceSource {
public:
    // Each call lists udev's devices first and then appends the registered ports. It always
    // returns a list, never nullopt, because the result of ListUdevPorts is not checked.
    std::optional<std::vector<PortDevice>> PresentDevices() override {
        std::vector<PortDevice> devices;
        ListUdevPorts(devices);  // without udev there are still the registered ports
        for (PortDevice& device : ListRegisteredPorts()) devices.push_back(std::move(device));
        return devices;
    }
};

}  // namespace

std::unique_ptr<PortDeviceSource> MakePlatformPortSource() { return std::make_unique<PlatformPortSource>(); }

std::string PlatformPortsProblem() { return PortRegistryProblem(); }

// Two names are the same port when each maps to a device path that stats as a character device and
// both carry the same st_rdev. A name with no path, a failed stat or a device that is not a
// character device makes the answer false.
bool SamePortDevice(std::u16string_view a, std::u16string_view b) {
    const auto deviceOf = [](std::u16string_view name, dev_t& device) {
        const std::string path = UnitLink::DevicePathOf(name);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
        device = st.st_rdev;
        return true;
    };
    // These zeros are never compared on their own: the && chain stops before the comparison unless
    // both lookups have filled them.
    dev_t first = 0;
    dev_t second = 0;
    return deviceOf(a, first) && deviceOf(b, second) && first == second;
}

}  // namespace hr5

// The platform's port devices on Linux: udev devices, then the registered ports.
#include "link/PortDiscovery.h"
#include "link/posix/RegisteredPorts.h"
#include "link/posix/UdevPorts.h"

namespace hr5 {

namespace {

class PlatformPortSource : public PortDeviceSource {
public:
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

}  // namespace hr5

#pragma once
// The present devices of the Ports class as the Windows device installation lists them.
#include <optional>
#include <string>
#include <vector>

#include "link/PortDiscovery.h"

namespace hr5 {

class SetupApiPortSource : public PortDeviceSource {
public:
    // Each device's "PortName" from its hardware key, its description, and its place from the first
    // of its location paths (else its location information). None when the Ports class is unknown;
    // empty when the device list cannot be had.
    std::optional<std::vector<PortDevice>> PresentDevices() override;
};

// A registry or device string as the system gives it: up to its first NUL (or its end when it has
// none), every character kept, a broken surrogate as U+FFFD (as DeviceText takes the strings of
// other systems).
std::u16string ListedText(const wchar_t* text, std::size_t capacity);

}  // namespace hr5

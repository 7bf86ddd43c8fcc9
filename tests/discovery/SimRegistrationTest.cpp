// The simulated unit registers its port with code of its own; discovery must read what it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "link/PortDiscovery.h"
#include "link/posix/RegisteredPorts.h"
#include "sim/PortRegistration.h"
#include "tests/support/PtyPair.h"

namespace hr5 {
namespace {

TEST(SimulatedUnitPort, IsFoundWhileRegisteredAndGoneAfter) {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array;
    // the folder then serves as this test's own runtime directory.
    char runtime[] = "/tmp/hr5-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The old value is copied now because the pointer getenv returned may not survive the setenv
    // below.
    const std::string oldValue = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // With XDG_RUNTIME_DIR pointing at the new folder, the simulator's registry folder and
    // discovery's folder must resolve to the same place.
    EXPECT_EQ(PortRegistryFolder(), RegisteredPortsFolder());

    test::PtyPair pty;
    // Widening each byte to a char16_t gives the form discovery reports for an ASCII
    // pseudo-terminal path.
    const std::u16string name(pty.slavePath().begin(), pty.slavePath().end());
    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    {
        // Registration lasts as long as this object, so the search after the block expects the
        // port gone.
        PortRegistration registration;
        std::string error;
        ASSERT_TRUE(registration.Register(pty.slavePath(), "ZEL PLC Simulated", error)) << error;
        FindControllerPorts(portNames, descriptions);
        const auto at = std::find(portNames.begin(), portNames.end(), name);
        ASSERT_NE(at, portNames.end());
        // Descriptions run parallel to port names, so the found name's index selects its
        // description.
        EXPECT_EQ(descriptions[static_cast<std::size_t>(at - portNames.begin())], u"ZEL PLC Simulated");
    }
    FindControllerPorts(portNames, descriptions);
    EXPECT_EQ(std::count(portNames.begin(), portNames.end(), name), 0);

    if (old) {
        ::setenv("XDG_RUNTIME_DIR", oldValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Removes the temporary runtime folder and anything the registration left in it.
    std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace hr5

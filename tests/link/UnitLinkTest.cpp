#include <gtest/gtest.h>

#include <thread>

#include "link/UnitLink.h"
#include "tests/support/PtyPair.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(UnitLinkPty, ExchangesAFrameOverAPseudoTerminal) {
    test::PtyPair pty;
    UnitLink link;
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    std::thread unit([&] {
        const std::string got = pty.ReadUntil('\r', 3000ms);
        EXPECT_EQ(got, "%EE#RT00\r");
        pty.Write("%EE$RT0000000000000000\r");
    });
    EXPECT_EQ(link.Transact("%EE#RT00\r"), RC_OK);
    unit.join();
    EXPECT_EQ(link.Reply(), "%EE$RT0000000000000000\r");
    link.Close();
    EXPECT_FALSE(link.IsOpen());
}

TEST(UnitLink, PortNames) {
    EXPECT_EQ(UnitLink::DevicePathOf(u"ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(UnitLink::DevicePathOf(u"/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(UnitLink::DevicePathOf(u"/dev/../etc/passwd"), "");
    EXPECT_EQ(UnitLink::DevicePathOf(u"dev/ttyS0"), "");
    EXPECT_EQ(UnitLink::DevicePathOf(u".."), "");
    EXPECT_EQ(UnitLink::DevicePathOf(u""), "");
}

}  // namespace
}  // namespace hr5

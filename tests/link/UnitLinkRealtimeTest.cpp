// The reply wait with the system's own time-outs: eleven rounds of 500 ms.
#include <gtest/gtest.h>

#include <thread>

#include "link/UnitLink.h"
#include "tests/support/PtyPair.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

TEST(UnitLinkRealtime, ASilentUnitTimesOutAfterTheFullReplyWait) {
    test::PtyPair pty;
    UnitLink link;
    const std::string path = pty.slavePath();
    ASSERT_EQ(link.Open(std::u16string(path.begin(), path.end())), RC_OK);
    std::thread unit([&pty] { pty.ReadUntil('\r', 5000ms); });
    const auto start = std::chrono::steady_clock::now();
    const ResultCode rc = link.Transact("%EE#RT00\r");
    const auto waited = std::chrono::steady_clock::now() - start;
    unit.join();
    EXPECT_EQ(rc, RC_REPLY_TIMEOUT);
    EXPECT_EQ(link.rxLength, 0);
    EXPECT_GE(waited, 5400ms);  // eleven rounds, give or take the clock's rounding
}

}  // namespace
}  // namespace hr5

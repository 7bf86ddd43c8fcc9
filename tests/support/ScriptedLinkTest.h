#pragma once
// A test fixture with a UnitLink opened on a scripted port. The port answers at once and never
// sleeps, so the rounds of the first-byte wait cost nothing; the rest of a reply is bounded by the
// clock, though, and a loaded machine may stretch the reading of a 2 KiB reply past a few ms.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "link/UnitLink.h"
#include "tests/support/ScriptedPort.h"

namespace hr5::test {

class ScriptedLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        link.replyRound = 100ms;
        link.replyWaitLimit = 1000ms;
        link.interByteGap = 1ms;
        ASSERT_EQ(link.Open(u"ttyScripted"), RC_OK);
    }

    std::shared_ptr<ScriptedPortState> port = std::make_shared<ScriptedPortState>();
    UnitLink link{std::make_unique<ScriptedPort>(port)};
};

}  // namespace hr5::test

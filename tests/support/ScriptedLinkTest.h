#pragma once
// A test fixture with a UnitLink opened on a scripted port, its waits cut to milliseconds.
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
        link.replyRound = 1ms;
        // A scripted port never sleeps: a silent unit costs rounds, not time. The limit is also the
        // wall-clock deadline of reading a whole reply, which a loaded machine must not cut short.
        link.replyWaitLimit = 1000ms;
        link.interByteGap = 1ms;
        ASSERT_EQ(link.Open(u"ttyScripted"), RC_OK);
    }

    std::shared_ptr<ScriptedPortState> port = std::make_shared<ScriptedPortState>();
    UnitLink link{std::make_unique<ScriptedPort>(port)};
};

}  // namespace hr5::test

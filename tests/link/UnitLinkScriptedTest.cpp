// UnitLink's waiting and write deadlines, counted on a scripted port instead of a clock.
#include <gtest/gtest.h>

#include <ostream>

#include "link/UnitLink.h"
#include "tests/support/ScriptedPort.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Scripted {
    std::shared_ptr<test::ScriptedPortState> state = std::make_shared<test::ScriptedPortState>();
    UnitLink link{std::make_unique<test::ScriptedPort>(state)};

    Scripted() { EXPECT_EQ(link.Open(u"ttyACM0"), RC_OK); }
};

struct RoundsCase {
    milliseconds limit;
    milliseconds round;
    std::size_t waits;
    milliseconds eachWait;
};

void PrintTo(const RoundsCase& c, std::ostream* os) {
    *os << "limit " << c.limit.count() << " ms, rounds of " << c.round.count() << " ms";
}

// Ten attempts, then the last attempt's reason: held by another program, or not there at all.
TEST(OpenAttempts, TenThenInUseOrOpenFailedWithNothingLeftOpen) {
    for (const ResultCode reason : {RC_PORT_IN_USE, RC_PORT_OPEN_FAILED}) {
        Scripted s;
        s.link.Close();
        s.state->opens = 0;
        s.state->openResult = reason;
        EXPECT_EQ(s.link.Open(u"COM3"), reason);
        EXPECT_EQ(s.state->opens, 10);
        EXPECT_FALSE(s.link.IsOpen());
    }
}

class ReplyWaitRounds : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(ReplyWaitRounds, GoOnUntilTheirSumExceedsTheLimit) {
    const RoundsCase& c = GetParam();
    Scripted s;
    s.link.replyWaitLimit = c.limit;
    s.link.replyRound = c.round;
    s.state->replies = {""};  // the unit stays silent
    EXPECT_EQ(s.link.Transact("%EE#RT00\r"), RC_REPLY_TIMEOUT);
    EXPECT_EQ(s.state->waits, std::vector<milliseconds>(c.waits, c.eachWait));
    EXPECT_EQ(s.link.rxLength, 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, ReplyWaitRounds,
                         ::testing::Values(RoundsCase{5000ms, 500ms, 11, 500ms},  // the system's values
                                           RoundsCase{1000ms, 300ms, 4, 300ms},
                                           RoundsCase{0ms, 500ms, 1, 500ms},
                                           // A zero round must not spin for ever.
                                           RoundsCase{5ms, 0ms, 6, 1ms}));

TEST(ReplyWait, ALostLineEndsTheWaitAtOnce) {
    Scripted s;
    s.state->lineLost = true;
    EXPECT_EQ(s.link.Transact("%EE#RT00\r"), RC_RECEIVE_FAILED);
    EXPECT_EQ(s.state->waits.size(), 1u);
}

struct DeadlineCase {
    std::size_t length;
    unsigned baud;
    milliseconds deadline;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) {
    *os << c.length << " bytes at " << c.baud << " baud";
}

class WriteDeadlines : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(WriteDeadlines, AddTheLineTimeToTheWriteTimeOut) {
    const DeadlineCase& c = GetParam();
    Scripted s;
    s.link.lineBaud = c.baud;
    s.state->replies = {"\x06"};
    const std::string block(c.length, '\0');
    EXPECT_EQ(s.link.Transact(block.data(), block.size(), UnitLink::ReplyRule::AsQueued), RC_OK);
    ASSERT_EQ(s.state->writeTimeouts.size(), 1u);
    EXPECT_EQ(s.state->writeTimeouts[0], c.deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, WriteDeadlines,
    ::testing::Values(DeadlineCase{0, 9600, 5000ms},
                      DeadlineCase{4, 9600, 5005ms},           // 44 bits: 4.6 ms, rounded up
                      DeadlineCase{65536, 9600, 80094ms},      // a raw image block: 75 s on the line
                      // A baud of 0 divides nothing by zero; the line time is capped at a day.
                      DeadlineCase{9600, 0, 5000ms + 86'400'000ms}));

}  // namespace
}  // namespace hr5

/*
 * Tests reading the two relay areas from a unit and writing them back: L of 1024 words and R of
 * 2048. They run first against scripted replies, then over a pseudo-terminal with a thread playing
 * the unit, then against the simulated unit. Each area travels as a head piece, middle pieces and
 * a last piece, with all but the last ending in "&\r". The link keeps the texts in lAreaText and
 * rAreaText between a read and a write. The fault tests spoil one reply at each step and require
 * the exchange to stop there and empty what it touched.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "protocol/RelayAreas.h"
#include "sim/SimulatedUnit.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedLinkTest.h"
#include "tests/support/ScriptedPort.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Widening char by char is enough for the ASCII paths used here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An area as the unit's hex text, every word different so misplaced pieces show.
std::string AreaText(std::size_t words, unsigned salt) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t w = 0; w < words; ++w) {
        // Since 7919 is odd, w*7919 + salt gives each of these word indexes a different 16-bit
        // value, written as four upper-case hex digits.
        const unsigned v = static_cast<unsigned>(w * 7919u + salt) & 0xFFFFu;
        for (int shift = 12; shift >= 0; shift -= 4) text += hex[(v >> shift) & 0xF];
    }
    return text;
}

const std::string kL = AreaText(1024, 0x1111);
const std::string kR = AreaText(2048, 0x2222);

// The unit's replies to a full read: L in 3 pieces, R in 5.
std::vector<std::string> ReadReplies() {
    std::vector<std::string> replies;
    // The head piece carries "<EE$RC" and the first 2036 characters, each middle piece the next
    // 2040, and the last piece the rest; all but the last are built as continuing frames.
    auto pieces = [&](const std::string& area, int middles, std::size_t last) {
        replies.push_back(BccFrame("<EE$RC" + area.substr(0, 2036), true));
        for (int i = 0; i < middles; ++i) replies.push_back(BccFrame("<EE" + area.substr(2036 + i * 2040, 2040), true));
        replies.push_back(BccFrame("<EE" + area.substr(2036 + middles * 2040, last)));
    };
    // L comes to 2036 + 2040 + 20 = 4096 characters, four per word; R comes to 2036 + 3*2040 + 36
    // = 8192.
    pieces(kL, 1, 20);
    pieces(kR, 3, 36);
    return replies;
}

// What the reader must send: a head request for each area, then a continuation frame for each
// further piece, 3 frames for L and 5 for R.
const std::vector<std::string> kReadFrames = {
    "<EE#RCCL0000102301\r", "<EE3C&\r", "<EE3C&\r", "<EE#RCCR000020471E\r",
    "<EE3C&\r",             "<EE3C&\r", "<EE3C&\r", "<EE3C&\r",
};

const std::string kAck = BccFrame("<EE$");      // 7 bytes, after a continuing frame
const std::string kLastAck = BccFrame("<EE$WC");  // 9 bytes, after the last frame of an area

// One acknowledgement per write frame, with kLastAck after the third frame (the last of L) and
// after the eighth (the last of R).
std::vector<std::string> WriteReplies() { return {kAck, kAck, kLastAck, kAck, kAck, kAck, kAck, kLastAck}; }

// Takes the write frames apart and checks each one; gives the data of L and R.
void CheckWriteFrames(const std::vector<std::string>& frames, std::string& l, std::string& r) {
    // The head is 16 + 2000 data + 2 check digits + "&\r" = 2020; a middle frame is "<EE" + 2000 +
    // 4 = 2007. The last frame of L is 3 + 96 + 3 = 102 and the last of R is 3 + 192 + 3 = 198, so
    // L gets 4096 data characters and R gets 8192.
    const std::size_t lengths[] = {2020, 2007, 102, 2020, 2007, 2007, 2007, 198};
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& f = frames[i];
        ASSERT_EQ(f.size(), lengths[i]);
        const bool last = i == 2 || i == 7;
        const std::string head = i == 0 ? "<EE#WCCL00001023" : i == 3 ? "<EE#WCCR00002047" : "<EE";
        EXPECT_EQ(f.substr(0, head.size()), head);
        EXPECT_EQ(f.substr(f.size() - (last ? 1 : 2)), last ? "\r" : "&\r");
        EXPECT_EQ(CheckBccText(f), RC_OK);
        // The data lies between the head and the check digits with their terminator: two digits
        // plus "\r", or plus "&\r".
        const std::string data = f.substr(head.size(), f.size() - head.size() - (last ? 3 : 4));
        (i < 3 ? l : r) += data;
    }
}

class RelayAreasTest : public test::ScriptedLinkTest {
protected:
    // Replaces the queued replies and clears earlier writes, so each expectation sees only the
    // frames of this run.
    void Script(const std::vector<std::string>& replies) {
        port->replies.assign(replies.begin(), replies.end());
        port->written.clear();
    }

};

TEST_F(RelayAreasTest, ReadsBothAreasAndWritesThemBackByteExact) {
    Script(ReadReplies());
    ASSERT_EQ(ReadRelayAreas(link), RC_OK);
    EXPECT_EQ(port->written, kReadFrames);
    EXPECT_EQ(link.lAreaText, kL);
    EXPECT_EQ(link.rAreaText, kR);

    Script(WriteReplies());
    ASSERT_EQ(WriteRelayAreas(link), RC_OK);
    std::string l, r;
    CheckWriteFrames(port->written, l, r);
    EXPECT_EQ(l, kL);
    EXPECT_EQ(r, kR);
    // A successful write empties both texts as well.
    EXPECT_TRUE(link.lAreaText.empty());
    EXPECT_TRUE(link.rAreaText.empty());
}

// A reply made wrong in one of the ways the classification knows, with the result it must give.
struct Fault {
    const char* name;
    std::string (*spoil)(const std::string&);
    ResultCode rc;
};
// Each spoil keeps the rest of the reply. Index 3, just after "<EE", holds the status character,
// so writing "!" there gives an error status at unchanged length.
const Fault kFaults[] = {
    {"one byte short", [](const std::string& r) { return r.substr(0, 3) + r.substr(4); }, RC_BAD_REPLY},
    {"one byte long", [](const std::string& r) { return r.substr(0, 3) + "0" + r.substr(3); }, RC_BAD_REPLY},
    {"error status", [](const std::string& r) { return r.substr(0, 3) + "!" + r.substr(4); }, RC_BAD_REPLY},
    {"short error reply", [](const std::string&) { return BccFrame("<EE!42"); }, RC_BAD_REPLY},
    {"wrong check",
     [](const std::string& r) {
         std::string s = r;
         // The first check digit sits 4 from the end when the reply ends in "&\r" and 3 from the
         // end when it ends in "\r".
         const std::size_t at = s.size() - (s[s.size() - 2] == '&' ? 4 : 3);
         s[at] = s[at] == '0' ? '1' : '0';
         return s;
     },
     RC_BCC_MISMATCH},
    {"no reply", [](const std::string&) { return std::string(); }, RC_REPLY_TIMEOUT},
};

TEST_F(RelayAreasTest, AFailedReadStopsAndEmptiesWhatThePartialReadTouched) {
    for (std::size_t step = 0; step < kReadFrames.size(); ++step) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::to_string(step) + " " + fault.name);
            std::vector<std::string> replies = ReadReplies();
            // Only the reply at this step is spoiled, so the reader must stop after sending
            // exactly step + 1 frames.
            replies[step] = fault.spoil(replies[step]);
            Script(replies);
            // Marker texts show which area the failed read cleared.
            link.lAreaText = "saved L";
            link.rAreaText = "saved R";
            EXPECT_EQ(ReadRelayAreas(link), fault.rc);
            EXPECT_EQ(port->written.size(), step + 1);  // nothing more is requested
            EXPECT_TRUE(link.lAreaText.empty());
            // A failure while reading L leaves R as it was; one while reading R empties it too.
            EXPECT_EQ(link.rAreaText, step < 3 ? "saved R" : "");
        }
    }
}

TEST_F(RelayAreasTest, AFailedWriteStopsAndEmptiesBothTexts) {
    for (std::size_t step = 0; step < 8; ++step) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::to_string(step) + " " + fault.name);
            std::vector<std::string> replies = WriteReplies();
            replies[step] = fault.spoil(replies[step]);
            Script(replies);
            link.lAreaText = kL;
            link.rAreaText = kR;
            EXPECT_EQ(WriteRelayAreas(link), fault.rc);
            EXPECT_EQ(port->written.size(), step + 1);
            EXPECT_TRUE(link.lAreaText.empty());
            EXPECT_TRUE(link.rAreaText.empty());
        }
    }
    // The lengths of the two acknowledgements are not interchangeable.
    Script({kLastAck});
    // Giving the last-area acknowledgement to the first frame is refused. Below, three plain
    // acknowledgements fail at the third frame, which is due kLastAck, so exactly three frames are
    // sent.
    link.lAreaText = kL;
    link.rAreaText = kR;
    EXPECT_EQ(WriteRelayAreas(link), RC_BAD_REPLY);
    Script({kAck, kAck, kAck});
    link.lAreaText = kL;
    link.rAreaText = kR;
    EXPECT_EQ(WriteRelayAreas(link), RC_BAD_REPLY);
    EXPECT_EQ(port->written.size(), 3u);
}

TEST_F(RelayAreasTest, AnIncompleteSaveIsNeverWritten) {
    // Saves that are empty, one character short or one character too long in either area are
    // refused before anything is sent, and both texts are emptied.
    const std::pair<std::string, std::string> saves[] = {
        {"", ""}, {kL, ""}, {"", kR}, {kL.substr(1), kR}, {kL, kR.substr(1)}, {kL + "0", kR}, {kL, kR + "0"},
    };
    for (const auto& [l, r] : saves) {
        SCOPED_TRACE(std::to_string(l.size()) + "/" + std::to_string(r.size()));
        Script(WriteReplies());
        link.lAreaText = l;
        link.rAreaText = r;
        EXPECT_EQ(WriteRelayAreas(link), RC_BAD_REPLY);
        EXPECT_TRUE(port->written.empty());
        EXPECT_TRUE(link.lAreaText.empty());
        EXPECT_TRUE(link.rAreaText.empty());
    }
}

// Read and write back over a real pseudo-terminal, the test playing the unit.
TEST(RelayAreasPty, ReadAndWriteBackOverAPseudoTerminal) {
    test::PtyPair pty;
    UnitLink link;
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    std::vector<std::string> received;
    // The unit thread reads each frame up to its "\r", waiting at most 3 s, and answers with the
    // next scripted reply, sixteen exchanges in order.
    std::thread unit([&] {
        for (const std::string& reply : ReadReplies()) {
            received.push_back(pty.ReadUntil('\r', 3000ms));
            pty.Write(reply);
        }
        for (const std::string& reply : WriteReplies()) {
            received.push_back(pty.ReadUntil('\r', 3000ms));
            pty.Write(reply);
        }
    });
    const ResultCode read = ReadRelayAreas(link);
    // Copies are taken because the write that follows empties the link's texts.
    const std::string l = link.lAreaText;
    const std::string r = link.rAreaText;
    const ResultCode write = WriteRelayAreas(link);
    // The thread is joined before any check, so received is complete and no longer being written.
    unit.join();
    link.Close();
    EXPECT_EQ(read, RC_OK);
    EXPECT_EQ(write, RC_OK);
    EXPECT_EQ(l, kL);
    EXPECT_EQ(r, kR);
    ASSERT_EQ(received.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 8), kReadFrames);
    std::string wl, wr;
    CheckWriteFrames(std::vector<std::string>(received.begin() + 8, received.end()), wl, wr);
    EXPECT_EQ(wl, kL);
    EXPECT_EQ(wr, kR);
}

TEST(RelayAreasSim, ReadAndWriteBackAgainstTheSimulatedUnit) {
    SimConfig config;
    config.lArea = kL;
    config.rArea = kR;
    SimulatedUnit unit(config);
    UnitLink link;
    link.replyRound = 50ms;
    link.replyWaitLimit = 400ms;
    link.interByteGap = 60ms;
    ASSERT_EQ(link.Open(Wide(unit.slavePath())), RC_OK);
    ASSERT_EQ(ReadRelayAreas(link), RC_OK);
    EXPECT_EQ(link.lAreaText, kL);
    EXPECT_EQ(link.rAreaText, kR);
    ASSERT_EQ(WriteRelayAreas(link), RC_OK);
    link.Close();
    // The simulated unit records what was written to it and whether each area arrived whole; every
    // violation it noted fails the test.
    const SimRelayWrites written = unit.relayWrites();
    EXPECT_TRUE(written.lComplete);
    EXPECT_TRUE(written.rComplete);
    EXPECT_EQ(written.lText, kL);
    EXPECT_EQ(written.rText, kR);
    for (const std::string& v : unit.violations()) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace hr5

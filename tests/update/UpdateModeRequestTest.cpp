/*
 * Tests RequestUpdateMode, which sends a series of frames. Each frame has a head containing the
 * frame number and version, 510 random upper-case hex characters, 4 check characters, and an
 * ending of "&\r", or just "\r" on the last frame. The number of frames is max(N, 1) + 1, where N
 * comes from UpdateFrameCount(series, s) and s is taken from the first frame's random text
 * together with characters in the unit's reply to frame 00. AckFor and ChallengeFor build reply
 * characters that steer s to a chosen value. FirstSumForSeed predicts the first frame's random
 * text, which relies on reseeding std::rand right before the request. The tests drive a scripted
 * port, a real pseudo-terminal with a thread playing the unit, and a SimulatedUnit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedLinkTest.h"
#include "tests/support/ScriptedPort.h"
#include "sim/SimulatedUnit.h"
#include "update/UpdateModeRequest.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Each char is copied into one char16_t, so this is only meant for plain ASCII paths and series
// names.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Hex2(unsigned v) {
    char d[3];
    // Only the low byte is printed, as two upper-case digits: 5 gives "05" and 0x1AB gives "AB".
    std::snprintf(d, sizeof d, "%02X", v & 0xFFu);
    return d;
}

bool IsUpperHex(const std::string& s) {
    return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A 17-byte acknowledgement whose positions 7-10 are "$" and three characters chosen so that,
// with the first frame's character sum, s comes out as wanted.
std::string AckFor(unsigned wantedS, unsigned firstSum) {
    // Adding 256 * 4 and working in unsigned arithmetic keeps the residue correct even when
    // firstSum is a full sum above 1024, because wrap-around is modulo 2^32, a multiple of 256.
    // For example, wantedS 100 and firstSum 200 give (100 + 1024 - 200 - 36) % 256 = 120, which
    // yields the characters "6!!".
    const unsigned need = (wantedS + 256 * 4 - firstSum - '$') % 256;  // c8 + c9 + c10 modulo 256
    // Three characters from "!" to "~" cover every residue: their sum runs from 99 to 378.
    unsigned total = need;
    while (total < 3u * '!') total += 256;
    std::string chars;
    // Each character takes what is left after reserving '!' for the characters still to come,
    // capped at '~'. For a total of 120 that gives 54, then 33, then 33.
    for (unsigned rest = 2; chars.size() < 3; --rest) {
        const unsigned c = std::min<unsigned>(total - rest * '!', '~');
        chars += static_cast<char>(c);
        total -= c;
        if (rest == 0) break;
    }
    // 'X' fills position 11. CrcFrame then adds five characters, making the 17-byte
    // acknowledgement whose check begins at index 12.
    return CrcFrame(">@EEE00$" + chars + "X");
}
// This is the reply for every frame after 00, and also the well-formed base that the failure cases
// alter.
const std::string kAck = CrcFrame(">@EEE00$00DX");

// What the first frame's random text will be: the generator is seeded just before the request.
unsigned FirstSumForSeed(unsigned seed) {
    // Seeding, drawing once and seeding again means the request's own first draw repeats this
    // text, as long as nothing else calls std::rand in between.
    std::srand(seed);
    std::string hex;
    std::uint32_t sum = 0;
    MakeRandomHex(hex, sum);
    std::srand(seed);
    return sum;
}

// Checks every frame: its text, number, random part, ending and check.
void CheckFrames(const std::vector<std::string>& frames, const std::string& version) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::string& f = frames[k];
        const bool last = k + 1 == frames.size();
        const std::string head = k == 0 ? ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V" + version + " "
                                        : ">@EEE" + Hex2(static_cast<unsigned>(k)) +
                                              " KorvantelDeviceTARV HR5-V" + version + " ";
        // For version "04.60", frame 00 has a 46-character head, giving 46 + 510 + 4 + 2 = 562
        // bytes. A continuation head is 39 characters, so the last frame is 39 + 514 + 1 = 554
        // bytes.
        ASSERT_EQ(f.size(), head.size() + 510 + 4 + (last ? 1 : 2));
        EXPECT_EQ(f.substr(0, head.size()), head);
        EXPECT_TRUE(IsUpperHex(f.substr(head.size(), 510)));
        EXPECT_EQ(f.substr(head.size() + 514), last ? "\r" : "&\r");
        EXPECT_EQ(CheckCrcText(f), RC_OK);
    }
}

class UpdateModeRequestTest : public test::ScriptedLinkTest {
protected:
    // Frame 00 acknowledged so that s is as wanted, every later frame acknowledged.
    void ScriptForS(unsigned s, unsigned seed = 1234) {
        // Clearing both lists lets one test call this once per case. The 300 later replies cover
        // the largest count used, 255 frames after frame 00.
        port->replies.clear();
        port->written.clear();
        port->replies.push_back(AckFor(s, FirstSumForSeed(seed)));
        for (int i = 0; i < 300; ++i) port->replies.push_back(kAck);
    }

};

TEST(UpdateFrameCount, SeriesTable) {
    struct Case { const char16_t* series; unsigned s; int n; };
    // V2 gives s + 99 for s up to 99 and s - 1 from 100 up. V3 and V4 both give s + 98 or s - 2,
    // and LC gives s + 97 or s - 3. Any other name gives N = s, and names are matched exactly, so
    // "v2", "V2 " and "" fall into that case.
    const Case cases[] = {
        {u"V2", 0, 99},   {u"V2", 99, 198},  {u"V2", 100, 99},  {u"V2", 255, 254},
        {u"V3", 0, 98},   {u"V3", 99, 197},  {u"V3", 100, 98},  {u"V3", 255, 253},
        {u"V4", 99, 197}, {u"V4", 100, 98},  {u"LC", 0, 97},    {u"LC", 99, 196},
        {u"LC", 100, 97}, {u"LC", 255, 252}, {u"UnKnown", 0, 0}, {u"UnKnown", 255, 255},
        {u"v2", 5, 5},    {u"V2 ", 5, 5},    {u"", 7, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateFrameCount(c.series, c.s), c.n) << c.s;
}

TEST_F(UpdateModeRequestTest, SendsNPlusOneFramesOrTwo) {
    struct Case { const char16_t* series; unsigned s; std::size_t frames; };
    // The frame count is max(N, 1) + 1: UnKnown at s 0 or 1 sends 2 frames and at s 2 sends 3, and
    // lower-case "lc" counts as unknown.
    const Case cases[] = {
        {u"V2", 0, 100},   {u"V2", 99, 199},   {u"V2", 100, 100},  {u"V2", 255, 255},
        {u"V3", 99, 198},  {u"V3", 100, 99},   {u"V4", 99, 198},   {u"V4", 100, 99},
        {u"LC", 99, 197},  {u"LC", 100, 98},   {u"UnKnown", 0, 2}, {u"UnKnown", 1, 2},
        {u"UnKnown", 2, 3}, {u"UnKnown", 255, 256}, {u"lc", 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series, c.series + std::char_traits<char16_t>::length(c.series)) + " s=" +
                     std::to_string(c.s));
        ScriptForS(c.s);
        EXPECT_EQ(RequestUpdateMode(link, c.series, u"04.60"), RC_OK);
        ASSERT_EQ(port->written.size(), c.frames);
        CheckFrames(port->written, "04.60");
    }
}

TEST_F(UpdateModeRequestTest, FirstFrameCarriesTheSeededRandomText) {
    const unsigned seed = 77;
    std::srand(seed);
    std::string expected;
    std::uint32_t sum = 0;
    MakeRandomHex(expected, sum);
    ScriptForS(1, seed);
    ASSERT_EQ(RequestUpdateMode(link, u"UnKnown", u"04.60"), RC_OK);
    ASSERT_EQ(port->written.size(), 2u);
    // The random part starts at offset 46 in frame 00 and at offset 39 in later frames, matching
    // the head lengths above.
    EXPECT_EQ(port->written[0].substr(46, 510), expected);
    EXPECT_EQ(port->written[0].size(), 562u);
    EXPECT_EQ(port->written[1].size(), 554u);  // a continuation frame of 555 without its "&"
    EXPECT_NE(port->written[1].substr(39, 510), expected);  // each frame draws afresh
}

TEST_F(UpdateModeRequestTest, EmptyVersionKeepsTheLast32Characters) {
    ScriptForS(3);
    ASSERT_EQ(RequestUpdateMode(link, u"UnKnown", u""), RC_OK);
    ASSERT_EQ(port->written.size(), 4u);
    EXPECT_EQ(port->written[0].substr(0, 41), ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V ");
    EXPECT_EQ(port->written[1].substr(0, 34), ">@EEE01 KorvantelDeviceTARV HR5-V ");
    EXPECT_EQ(port->written[2].substr(0, 39), ">@EEE02EEE01 KorvantelDeviceTARV HR5-V ");
    EXPECT_EQ(port->written[3].substr(0, 39), ">@EEE03EEE01 KorvantelDeviceTARV HR5-V ");
    EXPECT_NE(port->written[3][port->written[3].size() - 2], '&');
    EXPECT_EQ(port->written[2].substr(port->written[2].size() - 2), "&\r");
}

TEST_F(UpdateModeRequestTest, NonAsciiVersionCharactersBecomeQuestionMarks) {
    ScriptForS(1);
    ASSERT_EQ(RequestUpdateMode(link, u"UnKnown", u"04.6\u00E9"), RC_OK);
    // é is outside ASCII and appears as "?" in every frame's head.
    EXPECT_EQ(port->written[0].substr(0, 46), ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V04.6? ");
    EXPECT_EQ(port->written[1].substr(0, 39), ">@EEE01 KorvantelDeviceTARV HR5-V04.6? ");
}

TEST_F(UpdateModeRequestTest, TheFirstFailingFrameEndsTheRequest) {
    const std::string good = kAck;
    struct Case {
        const char* name;
        std::string reply;
        ResultCode rc;
    };
    const Case cases[] = {
        {"18 bytes with a right check", CrcFrame(">@EEE00$00DXY"), RC_BAD_REPLY},
        {"16 bytes", CrcFrame(">@EEE00$00D"), RC_BAD_REPLY},
        {"error status", CrcFrame(">@EEE00!00DX"), RC_BAD_REPLY},
        {"wrong check", good.substr(0, 12) + (good[12] == '0' ? "1" : "0") + good.substr(13), RC_CRC_MISMATCH},
        {"no reply", "", RC_REPLY_TIMEOUT},
    };
    for (const std::size_t at : {std::size_t{0}, std::size_t{5}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at frame " + std::to_string(at));
            ScriptForS(100);  // V2: N = 99
            // Only the reply to frame `at` is bad, and writing must stop right after that frame.
            port->replies[at] = c.reply;
            EXPECT_EQ(RequestUpdateMode(link, u"V2", u"03.70"), c.rc);
            EXPECT_EQ(port->written.size(), at + 1);
        }
    }
}

TEST_F(UpdateModeRequestTest, AnAcknowledgementMustEndWithCarriageReturn) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{5}}) {
        SCOPED_TRACE("frame " + std::to_string(at));
        ScriptForS(100);  // V2: N = 99
        // Replacing only the final carriage return keeps the frame at 17 bytes with its check
        // characters untouched.
        port->replies[at].back() = 'X';  // length and check digits as before
        EXPECT_EQ(RequestUpdateMode(link, u"V2", u"03.70"), RC_BAD_REPLY);
        EXPECT_EQ(port->written.size(), at + 1);
    }
}

TEST_F(UpdateModeRequestTest, TheLastFramesReplyIsNotExamined) {
    const std::pair<std::string, ResultCode> lastReplies[] = {
        {CrcFrame(">@EEE00!00DX"), RC_OK},
        {"garbage\r", RC_OK},
        {"", RC_REPLY_TIMEOUT},  // only the transaction result counts
    };
    for (const auto& [reply, rc] : lastReplies) {
        ScriptForS(2);  // UnKnown: N = 2, frames 00, 01, 02
        port->replies[2] = reply;
        EXPECT_EQ(RequestUpdateMode(link, u"UnKnown", u"04.60"), rc);
        EXPECT_EQ(port->written.size(), 3u);
    }
}

// The test plays the unit on a real pseudo-terminal and takes s from what frame 00 carried.
TEST(UpdateModeRequestPty, TheUnitsChallengeDecidesTheFrameCount) {
    test::PtyPair pty;
    UnitLink link;
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    std::vector<std::string> frames;
    int expectedN = -1;
    std::thread unit([&] {
        const std::string first = pty.ReadUntil('\r', 3000ms);
        frames.push_back(first);
        // If frame 00 does not have the expected length, the thread stops without replying, and
        // the checks on expectedN and the frame count then fail.
        if (first.size() != 562) return;
        unsigned sum = 0;
        // The unit computes s from the bytes it actually received, rather than predicting them
        // from a seed.
        for (char c : first.substr(46, 510)) sum += static_cast<unsigned char>(c);
        const std::string ack = AckFor(100, sum % 256);  // LC at s = 100: N = 97
        expectedN = 97;
        pty.Write(ack);
        for (int k = 1; k <= expectedN; ++k) {
            frames.push_back(pty.ReadUntil('\r', 3000ms));
            pty.Write(kAck);
        }
    });
    const ResultCode rc = RequestUpdateMode(link, u"LC", u"01.60");
    // The frames vector and expectedN are shared with the thread without a lock, and joining
    // before reading them orders their accesses.
    unit.join();
    link.Close();
    EXPECT_EQ(rc, RC_OK);
    ASSERT_EQ(expectedN, 97);
    ASSERT_EQ(frames.size(), 98u);
    CheckFrames(frames, "01.60");
}

// The unit's four challenge characters (positions 7-10, "0" to "~") that make s come out as wanted.
std::string ChallengeFor(unsigned wantedS, unsigned firstSum) {
    // Four characters from '0' to '~' sum to between 192 and 504, which covers every residue. For
    // example, wantedS 0 with a first sum of 10 needs 246, giving "f000".
    unsigned total = (wantedS + 256 - firstSum % 256) % 256;
    while (total < 4u * '0') total += 256;
    std::string chars;
    for (unsigned rest = 3; chars.size() < 4; --rest) {
        const unsigned c = std::min<unsigned>(total - rest * '0', '~');
        chars += static_cast<char>(c);
        total -= c;
        if (rest == 0) break;
    }
    return chars;
}

TEST(UpdateModeRequestSim, TheSimulatedUnitConfirmsEveryFrame) {
    struct Case { std::string series; unsigned s; int n; };
    const Case cases[] = {{"V2", 99, 198}, {"V3", 100, 98}, {"V4", 99, 197}, {"LC", 100, 97},
                          {"UnKnown", 0, 0}, {"UnKnown", 255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.series + " s=" + std::to_string(c.s));
        const unsigned seed = 4242;
        SimConfig config;
        config.runMode = false;
        config.fwudSeries = c.series;
        config.fwudVersion = "04.60";
        config.fwudChallenge = ChallengeFor(c.s, FirstSumForSeed(seed));
        SimulatedUnit unit(config);
        UnitLink link;
        link.replyRound = 50ms;
        link.replyWaitLimit = 400ms;
        link.interByteGap = 60ms;
        ASSERT_EQ(link.Open(Wide(unit.slavePath())), RC_OK);
        // Reseeding right before the request makes its first frame match the FirstSumForSeed(seed)
        // value that the challenge was built from.
        std::srand(seed);
        EXPECT_EQ(RequestUpdateMode(link, Wide(c.series), u"04.60"), RC_OK);
        link.Close();
        EXPECT_EQ(unit.fwudExpectedN(), c.n);
        // The unit sees max(N, 1) + 1 frames, the same rule the scripted tests check.
        EXPECT_EQ(unit.fwudFrameCount(), std::max(c.n, 1) + 1);
        EXPECT_TRUE(unit.inUpdateMode());
        for (const std::string& v : unit.violations()) ADD_FAILURE() << v;
    }
}

}  // namespace
}  // namespace hr5

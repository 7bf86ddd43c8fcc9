/*
 * Exercises the check-code helpers: the two-digit BCC and the four-digit CRC added to frames, the
 * checks applied to received replies, and the random hex generator. The worked examples show that
 * the result is the same for a bare body and for one that already carries a check, a **
 * placeholder or a terminator. A trailing & marks a continuing frame.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "tests/support/ScriptedPort.h"

namespace hr5 {
namespace {

TEST(CheckCodes, BccWorkedExamples) {
    // When the input ends in &, the output ends in "&\r" instead of "\r".
    const std::pair<std::string, std::string> cases[] = {
        {"<EE#RCCL00001023", "01\r"}, {"<EE#RCCR00002047", "1E\r"}, {"%EE#RT", "00\r"},
        {"<EE", "3C\r"},              {"<EE3C&\r", "3C&\r"},        {"<EE**&", "3C&\r"},
        {"%EE#RT00\r", "00\r"},
    };
    for (const auto& [text, check] : cases) {
        std::string out;
        MakeBcc(text, out);
        EXPECT_EQ(out, check) << text;
    }
}

TEST(CheckCodes, CrcWorkedExamplesAndCoveredLength) {
    // The check value of the usual test string "123456789".
    EXPECT_EQ(Crc16("123456789"), 0x6F91);
    struct Case { std::string text; std::string check; int covered; };
    const Case cases[] = {
        {">@EEE00#30STRD00", "43F1\r", 16},
        {">@EEE00#30STRD01", "5278\r", 16},
        {">@EEE00#2DSHRS02", "5586\r", 16},
        {">@EEE00#2FMODSP", "81D0\r", 15},
        {">@EEE00#30STRD0043F1\r", "43F1\r", 16},
        {">@EEE00#30STRD00    &", "43F1&\r", 16},
        {">@EEE00#30STRD0043F1&\r", "43F1&\r", 16},
    };
    for (const auto& c : cases) {
        std::string out;
        std::int32_t covered = -1;
        // covered reports how many leading characters went into the CRC: 16 for a 16-character
        // body and 15 for the 15-character MODSP body. It stays 16 when a check, blanks or &
        // already follow the body.
        MakeCrc(c.text, out, covered);
        EXPECT_EQ(out, c.check) << c.text;
        EXPECT_EQ(covered, c.covered) << c.text;
    }
    EXPECT_EQ(CrcFrame(">@EEE00#30STRD00"), ">@EEE00#30STRD0043F1\r");
    EXPECT_EQ(BccFrame("<EE#RCCL00001023"), "<EE#RCCL0000102301\r");
    EXPECT_EQ(BccFrame("<EE", true), "<EE3C&\r");
}

TEST(CheckCodes, ReplyChecks) {
    // "<EE$" (4) plus 2039 bytes, two check digits and "&\r" makes the 2047 bytes asserted below.
    const std::string piece2047 = "<EE$" + std::string(2039, 'A');
    std::string check;
    // The ** and & make MakeBcc produce the check of a continuing frame, digits followed by "&\r",
    // which is appended as it is.
    MakeBcc(piece2047 + "**&", check);
    const std::string continuing = piece2047 + check;
    ASSERT_EQ(continuing.size(), 2047u);
    EXPECT_EQ(CheckBccText(continuing), RC_OK);
    std::string damaged = continuing;
    damaged[2043] = damaged[2043] == '0' ? '1' : '0';  // the check sits before "&\r"
    EXPECT_EQ(CheckBccText(damaged), RC_BCC_MISMATCH);
    // A last frame: a body of 23 characters, two check digits and "\r", 26 bytes in all; index 23
    // is the first check digit.
    const std::string last = BccFrame("<EE01234567890123456789");
    ASSERT_EQ(last.size(), 26u);
    EXPECT_EQ(CheckBccText(last), RC_OK);
    damaged = last;
    damaged[23] = damaged[23] == '0' ? '1' : '0';  // before "\r"
    EXPECT_EQ(CheckBccText(damaged), RC_BCC_MISMATCH);

    struct Case { std::string reply; ResultCode bcc; ResultCode crc; };
    const std::string good = CrcFrame(">@EEE00$30STRD00");
    // Each reply goes through both checks. The frame built with CrcFrame passes only the CRC
    // check, and a short reply of text plus two digits can pass only the BCC check.
    const Case cases[] = {
        {"%EE$RT00\r", RC_BCC_MISMATCH, RC_CRC_MISMATCH},
        {"", RC_BCC_MISMATCH, RC_CRC_MISMATCH},
        {"00\r", RC_BCC_MISMATCH, RC_CRC_MISMATCH},
        {"A41\r", RC_OK, RC_CRC_MISMATCH},
        {good, RC_BCC_MISMATCH, RC_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckBccText(c.reply), c.bcc) << c.reply;
        EXPECT_EQ(CheckCrcText(c.reply), c.crc) << c.reply;
    }
}

TEST(CheckCodes, LowerCaseCheckDigitsAreRejected) {
    int tested = 0;
    for (std::string body : {">@EEE00$30STRD00", ">@EEE01$1FFWEBW", ">@EEE02$38FWUD", ">@EEE00$2FMODSP"}) {
        const std::string frame = CrcFrame(body);
        std::string check = frame.substr(body.size(), 4);
        // A body whose CRC has no letter has nothing to lower-case and is skipped; tested > 0
        // makes sure at least one body was checked.
        if (check.find_first_of("ABCDEF") == std::string::npos) continue;
        for (char& c : check) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(CheckCrcText(body + check + "\r"), RC_CRC_MISMATCH) << body;
        ++tested;
    }
    EXPECT_GT(tested, 0);
}

TEST(CheckCodes, ReplyCheckReadsTheLinkBuffer) {
    auto state = std::make_shared<test::ScriptedPortState>();
    state->replies.push_back(CrcFrame(">@EEE00$30STRD00"));
    // The link takes its reply from the scripted queue, and both checks then read the reply the
    // link holds after Transact.
    UnitLink link(std::make_unique<test::ScriptedPort>(state));
    ASSERT_EQ(link.Open(u"ttyS9"), RC_OK);
    ASSERT_EQ(link.Transact(">@EEE00#30STRD0043F1\r"), RC_OK);
    EXPECT_EQ(CheckCrcReply(link), RC_OK);
    EXPECT_EQ(CheckBccReply(link), RC_BCC_MISMATCH);
}

TEST(CheckCodes, RandomHexIs510UpperHexWithItsCharSum) {
    // A fixed seed makes the rounds repeatable; getting 50 distinct results shows each call draws
    // new digits.
    std::srand(7);
    std::set<std::string> seen;
    for (int round = 0; round < 50; ++round) {
        std::string hex;
        // 999 can never be a result, so a call that left sum untouched fails the check below.
        std::uint32_t sum = 999;
        MakeRandomHex(hex, sum);
        ASSERT_EQ(hex.size(), 510u);
        std::uint32_t expected = 0;
        for (char c : hex) {
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
            expected += static_cast<unsigned char>(c);
        }
        // sum must be the byte sum of all 510 characters, taken modulo 256.
        EXPECT_EQ(sum, expected % 256);
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace hr5

/*
 * Tests WriteFirmwareBlock, which sends a staged image to the unit one call per block. Block 1
 * first runs the handshake: frame 00 gets a challenge, frame 01 a second one, and frame 02 carries
 * the write token made from both answers. Data follow as frames 03 onward, their numbers wrapping
 * after FF, each holding up to 4000 uppercase hex characters and ending in "&" unless last.
 * Replies come from ScriptedLink, or from a thread on a pseudo terminal. Progress, blockCount,
 * imageFile and the staging file are checked after success, failure and calls out of order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "protocol/CheckCodes.h"
#include "tests/support/PtyPair.h"
#include "tests/update/EngineTestSupport.h"
#include "update/FirmwareTransfer.h"
#include "update/Staging.h"
#include "update/WriteToken.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Replies of the unit: the challenge at positions 7-10, as many characters as asked for.
std::string HandshakeReply(const std::string& challenge, std::size_t length = 18) {
    // CrcFrame adds 5 characters, so with length 18 the 11-character head and challenge are padded
    // to 13 and framed to 18.
    std::string text = ">@EEE00" + challenge;
    text.resize(length - 5, '0');
    return CrcFrame(text);
}
std::string DataReply(std::size_t length = 13) {
    std::string text = ">@EEE03$";
    // A length of 12 cuts the text to 7 characters, dropping the "$" as well.
    text.resize(length - 5, '0');
    return CrcFrame(text);
}
// Two handshake replies and the token's reply, then one reply per data frame.
std::vector<std::string> GoodReplies(std::size_t dataFrames) {
    std::vector<std::string> replies{HandshakeReply("1234"), HandshakeReply("ABCD"), DataReply()};
    replies.insert(replies.end(), dataFrames, DataReply());
    return replies;
}

// The frame head's number, the data and whether "&" follows, of a frame that must carry a good CRC.
struct Frame {
    std::string number;
    std::string data;
    bool continues = false;
};
Frame Parse(const std::string& frame) {
    Frame f;
    EXPECT_GE(frame.size(), 12u);
    if (frame.size() < 12) return f;
    EXPECT_EQ(frame.substr(0, 5), ">@EEE");
    EXPECT_EQ(frame.back(), '\r');
    EXPECT_EQ(CheckCrcText(frame), RC_OK) << frame;
    f.continues = frame[frame.size() - 2] == '&';
    f.number = frame.substr(5, 2);
    // A frame is a 7-character head, the data, 4 check characters, an optional "&" and "\r"; for
    // example 13 + 4000 characters with "&" hold 4000 of data.
    f.data = frame.substr(7, frame.size() - 7 - 5 - (f.continues ? 1 : 0));
    return f;
}

class FirmwareTransfer : public ::testing::Test {
protected:
    void Stage(const std::vector<std::uint8_t>& image) {
        ASSERT_EQ(StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size())), RC_OK);
        // Remembered so StagingGone can check the file and its folder.
        staged = StagingArea::FilePath();
    }
    // Blocks 1, 2, ... until the transfer ends; the progress after each call.
    std::vector<int> RunAll(ResultCode& last) {
        std::vector<int> progress;
        int p = 0;
        for (std::uint16_t n = 1; n < 1000; ++n) {
            last = WriteFirmwareBlock(io.link, n, p);
            progress.push_back(p);
            if (last != RC_OK || p == 100) break;
        }
        return progress;
    }
    bool StagingGone() const { return !fs::exists(staged) && !fs::exists(fs::path(staged).parent_path()); }
    void TearDown() override { StagingArea::Remove(); }

    // Declared first, so the runtime folder exists before anything is staged and outlives io.
    test::PrivateRuntimeDir runtime;
    test::ScriptedLink io;
    std::string staged;
};

TEST_F(FirmwareTransfer, SendsHandshakeAndTheStagedTextBlockByBlock) {
    struct Case { std::size_t bytes; std::vector<std::size_t> blockLengths; };
    // Two hex characters per byte and 4000 per block: 6000 bytes give 12000 characters in three
    // full blocks, 2001 bytes give 4000 and 2.
    const Case cases[] = {
        {1, {2}},
        {2000, {4000}},
        {2001, {4000, 2}},
        {6000, {4000, 4000, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        test::ScriptedLink link;
        const auto image = test::Pattern(c.bytes);
        Stage(image);
        link.Script(GoodReplies(c.blockLengths.size()));
        ResultCode rc = -1;
        int p = 0;
        std::uint16_t n = 1;
        for (; n <= c.blockLengths.size(); ++n) {
            rc = WriteFirmwareBlock(link.link, n, p);
            ASSERT_EQ(rc, RC_OK);
            if (n == 1) {
                EXPECT_EQ(link.link.blockCount, c.blockLengths.size());
            }
            // Integer division: with three blocks progress reads 33, 66, 100.
            EXPECT_EQ(p, static_cast<int>(n * 100 / c.blockLengths.size()));
            // The image file is closed only by the last block.
            EXPECT_EQ(link.link.imageFile == nullptr, n == c.blockLengths.size());
        }
        EXPECT_EQ(p, 100);
        EXPECT_TRUE(StagingGone());

        const auto& w = link.Written();
        ASSERT_EQ(w.size(), 3 + c.blockLengths.size());
        EXPECT_EQ(w[0], ">@EEE00#1FWEBW101E3F&\r");
        EXPECT_EQ(w[1], CrcFrame(">@EEE01", true));
        EXPECT_EQ(w[1].size(), 13u);
        const std::string token = EncryptWriteToken(ChallengeAnswer("1234"), ChallengeAnswer("ABCD"));
        EXPECT_EQ(w[2], CrcFrame(">@EEE0299" + token, true));
        // 47 characters: head 7, "99", the token, 4 check digits, "&" and "\r", so the token text
        // is 32 characters.
        EXPECT_EQ(w[2].size(), 47u);
        std::string text;
        for (std::size_t k = 0; k < c.blockLengths.size(); ++k) {
            const Frame f = Parse(w[3 + k]);
            const bool last = k + 1 == c.blockLengths.size();
            // '3' + k gives "03", "04", "05", enough for the three blocks at most in these cases.
            EXPECT_EQ(f.number, std::string("0") + static_cast<char>('3' + k));
            EXPECT_EQ(f.data.size(), c.blockLengths[k]);
            EXPECT_EQ(f.continues, !last);
            EXPECT_EQ(w[3 + k].size(), (last ? 12 : 13) + c.blockLengths[k]);
            text += f.data;
        }
        EXPECT_EQ(text, test::HexText(image));
    }
}

TEST_F(FirmwareTransfer, FrameNumbersWrapAfterFF) {
    // 255 full blocks of 2000 bytes plus one byte make 256 blocks; block n is frame (n + 2) mod
    // 256, so w[2 + n] is its frame.
    Stage(test::Pattern(255 * 2000 + 1));
    io.Script(GoodReplies(256));
    ResultCode rc = -1;
    const std::vector<int> progress = RunAll(rc);
    EXPECT_EQ(rc, RC_OK);
    ASSERT_EQ(progress.size(), 256u);
    EXPECT_EQ(io.link.blockCount, 256);
    const auto& w = io.Written();
    ASSERT_EQ(w.size(), 3u + 256u);
    EXPECT_EQ(Parse(w[2 + 253]).number, "FF");  // block 253
    EXPECT_EQ(Parse(w[2 + 254]).number, "00");  // block 254
    EXPECT_EQ(Parse(w[2 + 255]).number, "01");
    EXPECT_EQ(Parse(w[2 + 256]).number, "02");
    EXPECT_FALSE(Parse(w[2 + 256]).continues);
    // progress[i] follows block i + 1.
    EXPECT_EQ(progress[2], 1);     // 3 * 100 / 256
    EXPECT_EQ(progress[254], 99);  // 255 * 100 / 256
    EXPECT_EQ(progress[255], 100);
}

TEST_F(FirmwareTransfer, ReplyLengthsStatusAndCheck) {
    std::string badCheck = HandshakeReply("1234");
    // Index 13 of an 18-character reply lies in the check digits, so only the check is broken.
    badCheck[13] = badCheck[13] == '0' ? '1' : '0';
    const std::string errorReply = CrcFrame(">@EEE00!1FWEBW");
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        ResultCode expected;
        std::size_t sent;
    };
    const std::string c1 = HandshakeReply("1234");
    const std::string c2 = HandshakeReply("ABCD");
    const std::string ok = DataReply();
    // sent counts the frames written before the transfer ended; handshake replies of 17 and 40
    // characters pass while 16 does not, and data replies need 13.
    const Case cases[] = {
        {"handshake 16", {HandshakeReply("1234", 16)}, RC_BAD_REPLY, 1},
        {"handshake 17", {HandshakeReply("1234", 17), c2, ok, ok}, RC_OK, 4},
        {"handshake 18", {HandshakeReply("1234", 18), HandshakeReply("ABCD", 40), ok, ok}, RC_OK, 4},
        {"error status", {errorReply}, RC_BAD_REPLY, 1},
        {"wrong check", {badCheck}, RC_CRC_MISMATCH, 1},
        {"second challenge 16", {c1, HandshakeReply("ABCD", 16)}, RC_BAD_REPLY, 2},
        {"token reply 12", {c1, c2, DataReply(12)}, RC_BAD_REPLY, 3},
        {"token refused", {c1, c2, CrcFrame(">@EEE02!1FWEBW")}, RC_BAD_REPLY, 3},
        {"data reply 12", {c1, c2, ok, DataReply(12)}, RC_BAD_REPLY, 4},
        {"data reply 13", {c1, c2, DataReply(13), DataReply(13)}, RC_OK, 4},
        {"no reply", {c1, ""}, RC_REPLY_TIMEOUT, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedLink link;
        Stage(test::Pattern(100));
        link.Script(c.replies);
        // Starts at 7 so the test sees it set to 100.
        int p = 7;
        EXPECT_EQ(WriteFirmwareBlock(link.link, 1, p), c.expected);
        EXPECT_EQ(link.Written().size(), c.sent);
        // Success or failure, a one-block transfer has ended.
        EXPECT_EQ(p, 100);
        EXPECT_EQ(link.link.imageFile, nullptr);
        EXPECT_TRUE(StagingGone());
    }
}

// The check digits stand before the "\r", so a reply cut short or run on shows only at its end.
TEST_F(FirmwareTransfer, ARepliesLastByteMustBeCarriageReturn) {
    const auto endingInX = [](std::string reply) {
        reply.back() = 'X';
        return reply;
    };
    const std::string c1 = HandshakeReply("1234");
    const std::string c2 = HandshakeReply("ABCD");
    const std::string ok = DataReply();
    const std::vector<std::vector<std::string>> scripts = {
        {endingInX(c1)},
        {c1, endingInX(c2)},
        {c1, c2, endingInX(ok)},
        {c1, c2, ok, endingInX(DataReply(20))},
    };
    for (const auto& replies : scripts) {
        // The trace names the index of the reply that was spoiled.
        SCOPED_TRACE("frame " + std::to_string(replies.size() - 1));
        test::ScriptedLink link;
        Stage(test::Pattern(100));
        link.Script(replies);
        int p = 7;
        EXPECT_EQ(WriteFirmwareBlock(link.link, 1, p), RC_BAD_REPLY);
        EXPECT_EQ(link.Written().size(), replies.size());
        EXPECT_EQ(p, 100);
        EXPECT_TRUE(StagingGone());
    }
}

TEST_F(FirmwareTransfer, AFailureAtALaterBlockEndsTheTransfer) {
    // A three-block image fails at its second or third block.
    for (std::uint16_t k : {2, 3}) {
        SCOPED_TRACE(k);
        test::ScriptedLink link;
        Stage(test::Pattern(6000));
        std::vector<std::string> replies = GoodReplies(k - 1);
        replies.push_back(DataReply(12));
        link.Script(replies);
        int p = 0;
        for (std::uint16_t n = 1; n < k; ++n) ASSERT_EQ(WriteFirmwareBlock(link.link, n, p), RC_OK);
        // For k = 3, 2 * 100 / 3 gives 66.
        EXPECT_EQ(p, (k - 1) * 100 / 3);
        EXPECT_TRUE(fs::exists(staged));
        EXPECT_EQ(WriteFirmwareBlock(link.link, k, p), RC_BAD_REPLY);
        EXPECT_EQ(p, 100);
        EXPECT_EQ(link.link.imageFile, nullptr);
        EXPECT_TRUE(StagingGone());
        // Three handshake frames and k data frames, the failing one included.
        EXPECT_EQ(link.Written().size(), 3u + k);
    }
}

TEST_F(FirmwareTransfer, MissingStagingFileSendsNothing) {
    io.Script(GoodReplies(1));
    int p = 42;
    // Nothing staged: no frame is sent and progress stays untouched, unlike a failure during a
    // transfer.
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, p), RC_IMAGE_FILE_FAILED);  // nothing staged
    Stage(test::Pattern(10));
    fs::remove(staged);
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, p), RC_IMAGE_FILE_FAILED);  // staged, then lost
    EXPECT_EQ(p, 42);
    EXPECT_TRUE(io.Written().empty());
    EXPECT_EQ(io.link.imageFile, nullptr);
}

TEST_F(FirmwareTransfer, EmptyStagingFileEndsBeforeTheHandshake) {
    Stage({});
    io.Script(GoodReplies(1));
    int p = 42;
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, p), RC_IMAGE_FILE_FAILED);
    EXPECT_EQ(io.link.blockCount, 0);
    EXPECT_EQ(p, 100);
    EXPECT_TRUE(io.Written().empty());
    EXPECT_TRUE(StagingGone());
}

TEST_F(FirmwareTransfer, AFailedEncryptionNeverSendsTheToken) {
    Stage(test::Pattern(10));
    io.Script(GoodReplies(1));
    // SetAesBlockFunction returns the one it replaces, and it is put back before any ASSERT can
    // return early, so later tests use the real encryption.
    const AesBlockFunction previous =
        SetAesBlockFunction([](const AesKey&, const AesBlock&, AesBlock&) { return false; });
    int p = 0;
    const ResultCode rc = WriteFirmwareBlock(io.link, 1, p);
    SetAesBlockFunction(previous);
    EXPECT_EQ(rc, RC_IMAGE_FILE_FAILED);
    // The answers to both challenges are sent before encryption fails, and the token frame never
    // is.
    ASSERT_EQ(io.Written().size(), 2u);  // frames 00 and 01 only
    EXPECT_EQ(p, 100);
    EXPECT_TRUE(StagingGone());
}

TEST_F(FirmwareTransfer, CallsOutOfOrderTouchNothing) {
    Stage(test::Pattern(10));
    io.Script(GoodReplies(1));
    int p = 42;
    // Block 2 before block 1 and block 0 are both refused without sending or removing the staged
    // file.
    EXPECT_EQ(WriteFirmwareBlock(io.link, 2, p), RC_IMAGE_FILE_FAILED);
    EXPECT_EQ(WriteFirmwareBlock(io.link, 0, p), RC_IMAGE_FILE_FAILED);
    EXPECT_EQ(p, 42);
    EXPECT_TRUE(io.Written().empty());
    EXPECT_TRUE(fs::exists(staged));
    // The transfer that follows in order still works.
    EXPECT_EQ(WriteFirmwareBlock(io.link, 1, p), RC_OK);
    EXPECT_EQ(p, 100);
}

TEST(ChallengeAnswer, RotatesTheValueRightByTwoBits) {
    const std::pair<const char*, const char*> cases[] = {
        {"0001", "4000"}, {"8000", "2000"}, {"0003", "C000"}, {"00ff", "C03F"}, {"00FF", "C03F"},
        {"FFFF", "FFFF"}, {"1234", "048D"},
        // Not hex digits: still one defined answer; "$" counts as the digit 4 at the front.
        {"$000", "1000"}, {"$1AB", "D06A"}, {"zz\x80!", "5560"},
    };
    // For example 0x1234 shifted right by two is 0x048D with nothing wrapping in; the answer is
    // uppercase hex.
    for (const auto& [challenge, answer] : cases) EXPECT_EQ(ChallengeAnswer(challenge), answer) << challenge;
}

TEST(FirmwareTransferPty, TransfersOverAPseudoTerminal) {
    test::PrivateRuntimeDir runtime;
    test::PtyPair pty;
    UnitLink link;
    link.replyRound = 20ms;
    link.replyWaitLimit = 3000ms;
    ASSERT_EQ(link.Open(test::Wide(pty.slavePath())), RC_OK);
    const auto image = test::Pattern(2001);
    ASSERT_EQ(StageFirmwareImage(image.data(), 2001), RC_OK);

    std::vector<std::string> frames;
    // The thread plays the unit: it reads each frame up to "\r" and answers with the next scripted
    // reply, five exchanges in all.
    std::thread unit([&] {
        const std::vector<std::string> replies = GoodReplies(2);
        for (const std::string& reply : replies) {
            frames.push_back(pty.ReadUntil('\r', 5000ms));
            pty.Write(reply);
        }
    });
    int p = 0;
    EXPECT_EQ(WriteFirmwareBlock(link, 1, p), RC_OK);
    EXPECT_EQ(p, 50);
    EXPECT_EQ(WriteFirmwareBlock(link, 2, p), RC_OK);
    EXPECT_EQ(p, 100);
    // frames is written only by the thread and read only after join.
    unit.join();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], ">@EEE00#1FWEBW101E3F&\r");
    EXPECT_EQ(Parse(frames[3]).data + Parse(frames[4]).data, test::HexText(image));
    // After the last block no staged file path remains.
    EXPECT_EQ(StagingArea::FilePath(), "");
    EXPECT_TRUE(runtime.Entries().empty());
}

}  // namespace
}  // namespace hr5

// The simulated unit driven through UnitLink over its own pseudo-terminal: reply layouts byte by byte,
// its checks on what it receives, the update exchanges and the faults it can play.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <hr5/BuildConfig.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>
#include <random>
#include <string>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "sim/SimulatedUnit.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Widens each byte to one char16_t unchanged, so only ASCII paths convert faithfully.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Upper-case, zero-padded hex of the low 16 bits: Hex(0x12345, 4) gives "2345" and Hex(10, 2)
// gives "0A".
std::string Hex(unsigned value, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, value & 0xFFFFu);
    return b;
}

// A UnitLink on the unit's port with time-outs short enough for tests.
class SimTest : public ::testing::Test {
protected:
    // Builds the unit, then opens the link on its pseudo-terminal slave. The short time-outs and
    // single open attempt make a failing case end quickly. A failed ASSERT here returns only from
    // Start, so the calling test still runs.
    void Start(SimConfig config = {}) {
        unit_ = std::make_unique<SimulatedUnit>(std::move(config));
        link_.replyRound = 50ms;
        link_.replyWaitLimit = 400ms;
        link_.interByteGap = 60ms;
        link_.openAttempts = 1;
        ASSERT_EQ(link_.Open(Wide(unit_->slavePath())), RC_OK);
    }

    // The reply to one text frame; empty when none came.
    std::string Ask(const std::string& frame) {
        // A failed transaction, such as a time-out, gives an empty string, so the callers' size
        // checks fail instead of indexing a missing reply.
        return link_.Transact(frame) == RC_OK ? std::string(link_.Reply()) : std::string();
    }
    // The one-byte acknowledgement of a raw piece.
    std::string AskRaw(const std::string& bytes) {
        // Sends the bytes with ReplyRule::AsQueued instead of the default rule that Ask uses; a
        // failure again gives an empty string.
        return link_.Transact(bytes, UnitLink::ReplyRule::AsQueued) == RC_OK ? std::string(link_.Reply())
                                                                              : std::string();
    }

    std::unique_ptr<SimulatedUnit> unit_;
    UnitLink link_;
};

// Request frames with their checks already appended. The violation cases below alter single
// characters of these to break them.
const std::string kRt = "%EE#RT00\r";
const std::string kStrd00 = ">@EEE00#30STRD0043F1\r";
const std::string kStrd01 = ">@EEE00#30STRD015278\r";
const std::string kShrs = ">@EEE00#2DSHRS025586\r";
const std::string kModsp = ">@EEE00#2FMODSP81D0\r";
const std::string kReadL = "<EE#RCCL0000102301\r";
const std::string kReadR = "<EE#RCCR000020471E\r";
const std::string kNext = "<EE3C&\r";

TEST_F(SimTest, DefaultUnitAnswersStatusStrdShrsAndModspExactly) {
    Start();
    std::string r = Ask(kRt);
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r.substr(0, 4), "%EE$");
    EXPECT_EQ(r.substr(6, 2), "00");  // normal state
    EXPECT_EQ(r[13], '1');            // run mode
    EXPECT_EQ(r.back(), '\r');
    EXPECT_EQ(CheckBccText(r), RC_OK);

    r = Ask(kStrd00);
    ASSERT_EQ(r.size(), 57u);
    EXPECT_EQ(r[7], '$');
    EXPECT_EQ(r.substr(18, 2), "03");
    EXPECT_EQ(r.substr(20, 4), "0000");
    EXPECT_EQ(r.substr(24, 4), "0450");
    EXPECT_EQ(r.substr(48, 2), "01");
    EXPECT_EQ(CheckCrcText(r), RC_OK);

    r = Ask(kShrs);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(r[7], '$');
    EXPECT_EQ(CheckCrcText(r), RC_OK);

    // MODSP takes the unit out of run mode, which the next status reply shows as '0' at offset 13.
    r = Ask(kModsp);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(r[7], '$');
    EXPECT_EQ(CheckCrcText(r), RC_OK);
    EXPECT_FALSE(unit_->runMode());
    EXPECT_EQ(Ask(kRt)[13], '0');
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(SimTest, ConfiguredIdentityAndStrd01Fields) {
    SimConfig c;
    c.modelCode = "09";
    c.versionText = "0322";
    c.extCode = "00";
    c.strdState = "0100";
    c.rtState = "07";
    c.runMode = false;
    c.strd01Values = "0102020A";
    c.strd01TailCode = "XY";
    Start(c);
    // Whole replies, byte for byte: the covered text with its check appended independently.
    EXPECT_EQ(Ask(kRt), BccFrame("%EE$RT0700000000000000"));
    const std::string strd00 = Ask(kStrd00);
    ASSERT_EQ(strd00.size(), 57u);
    // Model code at 18, the STRD state at 20 and the version at 24, checked as one 10-character
    // run.
    EXPECT_EQ(strd00.substr(18, 10), "0901000322");
    EXPECT_EQ(strd00.substr(48, 2), "00");
    const std::string strd01 = Ask(kStrd01);
    ASSERT_EQ(strd01.size(), 31u);
    // The configured values, followed directly by the two-character tail code.
    EXPECT_EQ(strd01.substr(16, 10), "0102020AXY");
    EXPECT_EQ(CheckCrcText(strd01), RC_OK);
}

TEST_F(SimTest, UnitInUpdateModeAnswersWithError42AndItsSubCode) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.updateSubCode = "0000";
    Start(c);
    EXPECT_EQ(Ask(kRt), BccFrame("%EE!420000"));
    const std::string r = Ask(kStrd00);
    ASSERT_EQ(r.size(), 29u);
    // The error code 42 follows the command name, and the configured sub-code sits at offset 20.
    EXPECT_EQ(r.substr(7, 9), "!30STRD42");
    EXPECT_EQ(r.substr(20, 4), "0000");
    EXPECT_EQ(CheckCrcText(r), RC_OK);
    EXPECT_TRUE(unit_->inUpdateMode());
}

TEST_F(SimTest, RelayAreasAreReadInPiecesAndWrittenBack) {
    SimConfig c;
    // 1024 words of 4 hex characters make 4096 characters for L, and 2048 words make 8192 for R.
    // Each word differs, so a misplaced piece shows up.
    for (int i = 0; i < 1024; ++i) c.lArea += Hex(static_cast<unsigned>(i * 13), 4);
    for (int i = 0; i < 2048; ++i) c.rArea += Hex(static_cast<unsigned>(0xFFFF - i * 5), 4);
    Start(c);
    // Expected reply length, where the data starts and how long it is, and whether the reply ends
    // with the continuation "&\r".
    struct Piece {
        std::string frame;
        std::size_t length;
        std::size_t dataFrom, dataLength;
        bool continues;
    };
    // Stops at the first reply of the wrong size, so substr is never applied to a short or empty
    // reply, and returns the data gathered so far.
    const auto read = [&](const std::vector<Piece>& pieces) {
        std::string text;
        for (const Piece& p : pieces) {
            const std::string r = Ask(p.frame);
            EXPECT_EQ(r.size(), p.length);
            if (r.size() != p.length) return text;
            EXPECT_EQ(CheckBccText(r), RC_OK);
            EXPECT_EQ(r.substr(r.size() - 2) == "&\r", p.continues);
            text += r.substr(p.dataFrom, p.dataLength);
        }
        return text;
    };
    // L's 4096 characters come back as 2036 + 2040 + 20. The first reply is 6 header + 2036 + 2
    // check + "&\r" = 2046, a middle one is 3 + 2040 + 2 + 2 = 2047, and the last is 3 + 20 + 2 +
    // "\r" = 26.
    EXPECT_EQ(read({{kReadL, 2046, 6, 2036, true}, {kNext, 2047, 3, 2040, true}, {kNext, 26, 3, 20, false}}),
              c.lArea);
    // R's 8192 characters are 2036 + 3 × 2040 + 36, and the last reply is 3 + 36 + 2 + 1 = 42.
    EXPECT_EQ(read({{kReadR, 2046, 6, 2036, true},
                    {kNext, 2047, 3, 2040, true},
                    {kNext, 2047, 3, 2040, true},
                    {kNext, 2047, 3, 2040, true},
                    {kNext, 42, 3, 36, false}}),
              c.rArea);

    // Splits text into 2000-character pieces: the first after head, then middles pieces each after
    // "<EE", all marked as continuing, and the rest unmarked as the last frame. middles must leave
    // a non-empty remainder: 4096 = 2 × 2000 + 96 with one middle, and 8192 = 4 × 2000 + 192 with
    // three.
    const auto write = [&](const std::string& head, const std::string& text, std::size_t middles) {
        std::vector<std::string> frames{BccFrame(head + text.substr(0, 2000), true)};
        for (std::size_t k = 1; k <= middles; ++k) frames.push_back(BccFrame("<EE" + text.substr(2000 * k, 2000), true));
        frames.push_back(BccFrame("<EE" + text.substr(2000 * (middles + 1))));
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::string r = Ask(frames[k]);
            // Acknowledgements of continuing frames are 7 bytes long; the reply to the final frame
            // is 9.
            EXPECT_EQ(r.size(), k + 1 < frames.size() ? 7u : 9u);
            // A reply of three bytes or fewer is treated as '!', so it fails instead of reading
            // past its end.
            EXPECT_NE(r.size() > 3 ? r[3] : '!', '!');
            EXPECT_EQ(CheckBccText(r), RC_OK);
        }
    };
    write("<EE#WCCL00001023", c.lArea, 1);
    write("<EE#WCCR00002047", c.rArea, 3);
    const SimRelayWrites w = unit_->relayWrites();
    EXPECT_EQ(w.lText, c.lArea);
    EXPECT_EQ(w.rText, c.rArea);
    EXPECT_TRUE(w.lComplete && w.rComplete);
    EXPECT_TRUE(unit_->violations().empty());
}

// Frames that break the rules: each is reported and answered with an error reply.
TEST_F(SimTest, DeviationsAreViolationsAnsweredWithAnError) {
    Start();
    // statusAt is where the '!' must appear: offset 3 in frames starting with '%' or '<', and
    // offset 7 in the ">@" frames checked by CRC.
    struct Case {
        const char* what;
        std::string frame;
        std::size_t statusAt;
    };
    const Case cases[] = {
        {"wrong block check", "%EE#RT01\r", 3},
        {"wrong CRC", ">@EEE00#30STRD0043F2\r", 7},
        {"check in lower case", ">@EEE00#30STRD0043f1\r", 7},
        {"wrong frame number", CrcFrame(">@EEE01#30STRD00"), 7},
        {"continuation with nothing to continue", kNext, 3},
        {"status request with \"&\"", BccFrame("%EE#RT", true), 3},
        {"relay read of other words", BccFrame("<EE#RCCL00001022"), 3},
        {"FWEBW data frame without a handshake", CrcFrame(">@EEE03ABCD"), 7},
        {"FWUD frame 00 without random text", CrcFrame(">@EEE00#38FWUD KorvantelDeviceTARV HR5-V04.60 ", true), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing earlier records lets each case be checked for exactly one new violation.
        unit_->clearRecords();
        const std::string r = Ask(c.frame);
        ASSERT_GT(r.size(), c.statusAt);
        EXPECT_EQ(r[c.statusAt], '!');
        EXPECT_EQ(unit_->violations().size(), 1u);
    }
    // And the unit goes on answering.
    EXPECT_EQ(Ask(kRt).size(), 25u);
}

TEST_F(SimTest, GarbageNeitherCrashesNorHangsTheUnit) {
    Start();
    // The fixed seed makes the junk the same on every run.
    std::mt19937 random(7);
    std::string junk;
    for (int i = 0; i < 20000; ++i) junk += static_cast<char>(random() & 0xFF);
    const std::string pieces[] = {
        junk,                              // random bytes, "\r" among them
        std::string(9000, 'A'),            // no frame end for longer than any frame
        "<EE#RCCL00001",                   // a partial frame
        ">@EEE00#30STRD",                  // another one
        "%EE#R",
    };
    for (const std::string& p : pieces) {
        (void)link_.Transact(p);  // answered with an error, or not at all
    }
    // A good frame after all that still gets its reply.
    EXPECT_EQ(Ask(kRt).size(), 25u);
    // The garbage must have produced at least one recorded violation.
    EXPECT_FALSE(unit_->violations().empty());
}

// Character codes that make (challenge + charSum) mod 256 equal s, all printable.
std::string ChallengeFor(unsigned s, unsigned charSum) {
    // need is (s − charSum) mod 256. It is raised by 256 when below 192, so that four characters
    // of at least 48 each can reach it. Each character then takes up to 126 while leaving 48 for
    // every character still to come. Example: s = 99, charSum = 200 gives need 155, raised to 411,
    // which yields codes 126, 126, 111 and 48; 411 mod 256 = 155.
    unsigned need = (s + 256 - charSum % 256) % 256;
    if (need < 4 * 48) need += 256;
    std::string c;
    for (int i = 0; i < 4; ++i) {
        const unsigned left = 3 - static_cast<unsigned>(i);
        unsigned code = std::min(126u, need - 48 * left);
        c += static_cast<char>(code);
        need -= code;
    }
    return c;
}

// 255 random bytes as 510 hex characters; sum receives the character codes of that text added up,
// mod 256.
std::string RandomHex(std::mt19937& random, unsigned& sum) {
    std::string text;
    for (int i = 0; i < 255; ++i) text += Hex(random() & 0xFF, 2);
    sum = 0;
    for (char ch : text) sum += static_cast<unsigned char>(ch);
    sum %= 256;
    return text;
}

// Runs an update-mode request the way the tool must; returns the frames sent.
int SendFwud(SimTest& t, UnitLink& link, const std::string& version, int n, std::mt19937& random,
             const std::string& r0) {
    // Frame 00 carries r0 and continues. Data frames 01…n continue except the last, and n ≤ 1
    // still sends one data frame, so the return value is max(n, 1) + 1.
    const std::string first = ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V" + version + " ";
    EXPECT_EQ(link.Transact(CrcFrame(first + r0, true)), RC_OK);
    // Each continuing frame must get a 17-byte acknowledgement.
    EXPECT_EQ(link.rxLength, 17);
    std::string text = ">@EEE01 KorvantelDeviceTARV HR5-V" + version + " ";
    int sent = 1;
    for (int i = 1;; ++i) {
        const bool last = i >= n;
        unsigned ignored = 0;
        EXPECT_EQ(link.Transact(CrcFrame(text + RandomHex(random, ignored), !last)), RC_OK);
        ++sent;
        if (!last) {
            EXPECT_EQ(link.rxLength, 17);
            EXPECT_NE(link.rxBuffer[7], '!');
        }
        if (last) break;
        // Keeps ">@EEE", sets the next frame number, and keeps the last 32 characters. For a
        // five-character version such as "04.60", those are exactly the identity text after the
        // frame number.
        text = text.substr(0, 5) + Hex(static_cast<unsigned>(i + 1), 2) + text.substr(text.size() - 32);
    }
    (void)t;
    return sent;
}

// Each tuple holds a series, the value s used both as the seed and as the target of (challenge +
// r0 sum) mod 256, and the frame count the unit should expect.
class FwudTest : public SimTest, public ::testing::WithParamInterface<std::tuple<const char*, unsigned, int>> {};

TEST_P(FwudTest, CountsFramesFromTheChallengeAndTheRandomTextSum) {
    const auto [series, s, n] = GetParam();
    std::mt19937 random(s);
    unsigned sum0 = 0;
    const std::string r0 = RandomHex(random, sum0);
    SimConfig c;
    c.runMode = false;
    c.fwudSeries = series;
    c.fwudChallenge = ChallengeFor(s, sum0);
    Start(c);
    const int sent = SendFwud(*this, link_, "04.60", n, random, r0);
    EXPECT_EQ(unit_->fwudExpectedN(), n);
    EXPECT_EQ(unit_->fwudFrameCount(), sent);
    // With n = 0 one data frame is still sent, so two frames in all.
    EXPECT_EQ(sent, std::max(n, 1) + 1);
    EXPECT_TRUE(unit_->violations().empty()) << unit_->violations().front();
    EXPECT_TRUE(unit_->inUpdateMode());
    // After a completed request the status reply carries error 42 with sub-code 0001.
    EXPECT_EQ(Ask(kRt), BccFrame("%EE!420001"));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FwudTest,
                         ::testing::Values(std::make_tuple("V4", 99u, 197), std::make_tuple("V4", 100u, 98),
                                           std::make_tuple("V3", 255u, 253), std::make_tuple("LC", 100u, 97),
                                           std::make_tuple("V2", 0u, 99), std::make_tuple("UnKnown", 0u, 0),
                                           std::make_tuple("UnKnown", 1u, 1), std::make_tuple("UnKnown", 3u, 3)));

TEST_F(SimTest, FwudWithTheContinuationMarkInTheWrongPlaceIsAViolation) {
    std::mt19937 random(5);
    unsigned sum0 = 0;
    const std::string r0 = RandomHex(random, sum0);
    SimConfig c;
    c.fwudSeries = "UnKnown";
    c.fwudChallenge = ChallengeFor(2, sum0);  // N = 2: frame 01 continues, frame 02 ends
    Start(c);
    ASSERT_EQ(link_.Transact(CrcFrame(">@EEE00#38FWUD KorvantelDeviceTARV HR5-V04.60 " + r0, true)), RC_OK);
    unsigned ignored = 0;
    // Frame 01 is sent without the continuation mark although two data frames are due, so the unit
    // refuses it and stays out of update mode.
    ASSERT_EQ(link_.Transact(CrcFrame(">@EEE01 KorvantelDeviceTARV HR5-V04.60 " + RandomHex(random, ignored))),
              RC_OK);
    EXPECT_EQ(link_.rxBuffer[7], '!');
    EXPECT_EQ(unit_->violations().size(), 1u);
    EXPECT_FALSE(unit_->inUpdateMode());
}

// A unit that re-enumerates: the new port is there and announced before the reply to the last FWUD
// frame goes out on the old port, which then falls silent.
TEST_F(SimTest, ReenumeratingUnitMovesToANewPortAfterTheUpdateModeRequest) {
    std::mt19937 random(7);
    unsigned sum0 = 0;
    const std::string r0 = RandomHex(random, sum0);
    SimConfig c;
    c.runMode = false;
    c.fwudSeries = "UnKnown";
    c.fwudChallenge = ChallengeFor(1, sum0);  // N = 1
    c.reenumerate = true;
    Start(c);
    const std::string before = unit_->slavePath();
    std::mutex mutex;
    std::string announced;
    // The handler runs on the unit's side, so the captured path is written and read under the
    // mutex.
    unit_->setPortMovedHandler([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        announced = path;
    });
    EXPECT_EQ(Ask(kRt).size(), 25u);
    // Exactly the request's bytes arrived, with nothing stray before the update exchange.
    EXPECT_EQ(unit_->bytesReceived(), kRt.size());
    SendFwud(*this, link_, "04.60", 1, random, r0);
    EXPECT_TRUE(unit_->violations().empty()) << unit_->violations().front();
    const std::string after = unit_->slavePath();
    EXPECT_NE(after, before);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(announced, after);
    }

    link_.replyWaitLimit = 200ms;
    EXPECT_EQ(link_.Transact(kRt), RC_REPLY_TIMEOUT);  // the old port is silent
    link_.Close();
    // A fresh link with default time-outs, opened on the announced path.
    UnitLink moved;
    moved.openAttempts = 1;
    ASSERT_EQ(moved.Open(Wide(after)), RC_OK);
    ASSERT_EQ(moved.Transact(kRt), RC_OK);
    EXPECT_EQ(std::string(moved.Reply()), BccFrame("%EE!420001"));
    moved.Close();
}

// Two 16-bit values, each written low byte first.
std::string Header(unsigned a, unsigned b) {
    return {static_cast<char>(a & 0xFF), static_cast<char>(a >> 8), static_cast<char>(b & 0xFF),
            static_cast<char>(b >> 8)};
}

TEST_F(SimTest, RawImageIsAcknowledgedReassembledAndFollowedByAReboot) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.rebootTime = 300ms;
    Start(c);
    // 64 + 1 blocks of 1024 bytes: two raw blocks, the second one mostly padding.
    const std::string header = Header(60, 5);
    // block1 is fully patterned; only the first 1024 bytes of block2 are, and the rest stay zero.
    std::string block1(65536, '\0'), block2(65536, '\0');
    for (std::size_t i = 0; i < block1.size(); ++i) block1[i] = static_cast<char>(i * 7);
    for (std::size_t i = 0; i < 1024; ++i) block2[i] = static_cast<char>(i ^ 0x5A);
    // Each raw piece is acknowledged with a single 0xFF byte.
    EXPECT_EQ(AskRaw(header), "\xFF");
    EXPECT_EQ(AskRaw(block1), "\xFF");
    EXPECT_FALSE(unit_->updateComplete());
    EXPECT_EQ(AskRaw(block2), "\xFF");
    EXPECT_TRUE(unit_->WaitForUpdateComplete(1s));
    EXPECT_EQ(unit_->mainImage(), header + block1 + block2);
    // Rebooting: silent.
    EXPECT_EQ(link_.Transact(kRt), RC_REPLY_TIMEOUT);
    // Waits past the 300 ms reboot time before asking again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Ask(kRt).size(), 25u);
    // The reported version is now the target version for the default configuration.
    EXPECT_EQ(Ask(kStrd00).substr(24, 4), "0460");
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(SimTest, RejectedRawBlockEndsTheTransfer) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.rejectRawBlock = 1;
    Start(c);
    EXPECT_EQ(AskRaw(Header(128, 64)), "\xFF");
    EXPECT_EQ(AskRaw(std::string(65536, 'x')), "\xFF");
    // The block at index 1, the second one sent, is answered with a zero byte instead of 0xFF, and
    // no update completes.
    EXPECT_EQ(AskRaw(std::string(65536, 'y')), std::string(1, '\0'));
    EXPECT_FALSE(unit_->updateComplete());
    EXPECT_TRUE(unit_->inUpdateMode());
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(SimTest, HeaderOfNoBlocksCompletesTheUpdate) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.rebootTime = 0ms;
    c.versionAfterUpdate = "0461";
    Start(c);
    EXPECT_EQ(AskRaw(Header(0, 0)), "\xFF");
    EXPECT_TRUE(unit_->WaitForUpdateComplete(1s));
    ASSERT_TRUE(unit_->WaitForFrames(1, 1s));
    // The version reported after the update comes from versionAfterUpdate.
    EXPECT_EQ(Ask(kStrd00).substr(24, 4), "0461");
}

// The token as the tool must form it: key from the answers' character codes and the fixed bytes.
std::string TokenText(const std::string& answer1, const std::string& answer2) {
    // Key bytes 0–3 are answer1's character codes, 4–7 the big-endian bytes of kFixedKey4To7, 8–11
    // answer2's codes and 12–15 those of kFixedKey12To15. Both answers therefore need at least
    // four characters.
    unsigned char key[16];
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<unsigned char>(answer1[static_cast<std::size_t>(i)]);
        key[4 + i] = static_cast<unsigned char>(build::kFixedKey4To7 >> (24 - 8 * i));
        key[8 + i] = static_cast<unsigned char>(answer2[static_cast<std::size_t>(i)]);
        key[12 + i] = static_cast<unsigned char>(build::kFixedKey12To15 >> (24 - 8 * i));
    }
    unsigned char out[32];
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One 16-byte block of kWriteToken, encrypted with AES-128 in ECB mode without padding,
    // becomes 32 upper-case hex characters.
    EVP_EncryptUpdate(ctx, out, &length, reinterpret_cast<const unsigned char*>(build::kWriteToken), 16);
    EVP_CIPHER_CTX_free(ctx);
    std::string text;
    for (int i = 0; i < 16; ++i) text += Hex(out[i], 2);
    return text;
}

class WebwTest : public SimTest {
protected:
    // Handshake with the given answers; the reply to frame 02.
    std::string Handshake(const std::string& answer1, const std::string& answer2) {
        std::string r = Ask(CrcFrame(">@EEE00#1FWEBW10", true));
        EXPECT_EQ(r.size(), 17u);
        EXPECT_EQ(r.substr(7, 4), "0001");
        r = Ask(CrcFrame(">@EEE01", true));
        EXPECT_EQ(r.size(), 17u);
        EXPECT_EQ(r.substr(7, 4), "00ff");
        return Ask(CrcFrame(">@EEE0299" + TokenText(answer1, answer2), true));
    }
    void Start() {
        SimConfig c;
        c.webwChallenge1 = "0001";  // answered 4000
        c.webwChallenge2 = "00ff";  // answered C03F
        SimTest::Start(c);
    }
};

TEST_F(WebwTest, SecondImageIsReassembledFromTheHexBlocks) {
    Start();
    const std::string r = Handshake("4000", "C03F");
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r[7], '$');
    EXPECT_TRUE(unit_->tokenAccepted());
    std::string image;
    // 2001 bytes make 4002 hex characters: 4000 go in frame 03, marked as continuing, and the last
    // 2 in frame 04.
    for (int i = 0; i < 2001; ++i) image += static_cast<char>(i * 31);
    std::string hex;
    for (char b : image) hex += Hex(static_cast<unsigned char>(b), 2);
    std::string a = Ask(CrcFrame(">@EEE03" + hex.substr(0, 4000), true));
    EXPECT_EQ(a.size(), 13u);
    a = Ask(CrcFrame(">@EEE04" + hex.substr(4000)));
    EXPECT_EQ(a.size(), 13u);
    EXPECT_EQ(CheckCrcText(a), RC_OK);
    EXPECT_TRUE(unit_->secondImageComplete());
    EXPECT_EQ(unit_->secondImage(), image);
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(WebwTest, FrameNumbersWrapAfterFF) {
    Start();
    ASSERT_EQ(Handshake("4000", "C03F")[7], '$');
    const std::string block(4000, 'A');
    for (unsigned n = 1; n <= 255; ++n) {
        // Blocks start at frame 03, so block n is numbered (n + 2) mod 256. Block 253 is FF, 254
        // wraps to 00 and 255 is 01, which ends the transfer. Each block of 4000 characters holds
        // 2000 bytes.
        const std::string r = Ask(CrcFrame(">@EEE" + Hex((n + 2) % 256, 2) + block, n < 255));
        ASSERT_EQ(r.size(), 13u) << n;
        ASSERT_EQ(r[7], '$') << n;
    }
    EXPECT_EQ(unit_->secondImage().size(), 255u * 2000u);
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(WebwTest, WrongTokenOrBlockFrameNumberIsRefused) {
    Start();
    std::string r = Handshake("0001", "00FF");  // the challenges themselves, not the answers
    ASSERT_EQ(r.size() > 7 ? r[7] : '?', '!');
    EXPECT_FALSE(unit_->tokenAccepted());
    EXPECT_EQ(unit_->violations().size(), 1u);

    ASSERT_EQ(Handshake("4000", "C03F")[7], '$');
    r = Ask(CrcFrame(">@EEE04" + std::string(4000, '0'), true));  // block 1 must be frame 03
    EXPECT_EQ(r.size() > 7 ? r[7] : '?', '!');
    EXPECT_EQ(unit_->violations().size(), 2u);
}

TEST_F(SimTest, FaultsOnChosenFrames) {
    SimConfig c;
    c.noReply = SimFault{"STRD01", -1, 1};
    c.wrongCheck = SimFault{"SHRS", -1, -1};
    c.errorReply = SimFault{"STRD00", -1, 1};
    Start(c);
    // The first STRD01 request gets no reply.
    EXPECT_EQ(link_.Transact(kStrd01), RC_REPLY_TIMEOUT);
    EXPECT_EQ(Ask(kStrd01).size(), 31u);  // the fault fired once
    const std::string shrs = Ask(kShrs);
    ASSERT_EQ(shrs.size(), 19u);
    // The SHRS reply keeps its length but carries a check that does not match.
    EXPECT_EQ(CheckCrcText(shrs), RC_CRC_MISMATCH);
    const std::string strd = Ask(kStrd00);
    ASSERT_EQ(strd.size(), 29u);
    EXPECT_EQ(strd[7], '!');
    // The forced error reply is not the update-mode error 42.
    EXPECT_NE(strd.substr(7, 9), "!30STRD42");
    // Injected faults are not recorded as violations.
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(SimTest, RejectedTokenAndDribbledReplies) {
    SimConfig c;
    c.rejectToken = true;
    // At 9600 baud a byte takes about a millisecond, well inside the 60 ms gap between bytes set
    // in Start.
    c.dribbleBaud = 9600;
    c.webwChallenge1 = "0001";
    c.webwChallenge2 = "00ff";
    Start(c);
    EXPECT_EQ(Ask(kRt).size(), 25u);  // byte by byte at 9600 baud, still one reply
    Ask(CrcFrame(">@EEE00#1FWEBW10", true));
    Ask(CrcFrame(">@EEE01", true));
    const std::string r = Ask(CrcFrame(">@EEE0299" + TokenText("4000", "C03F"), true));
    ASSERT_GT(r.size(), 7u);
    // With rejectToken even the correctly formed token is refused, and that refusal is not a
    // violation.
    EXPECT_EQ(r[7], '!');
    EXPECT_TRUE(unit_->violations().empty());
}

TEST_F(SimTest, HangUpMidTransferLosesTheLine) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.hangUp = SimFault{"RAW", 1, -1};
    Start(c);
    EXPECT_EQ(AskRaw(Header(64, 0)), "\xFF");
    // The unit hangs up while this block is arriving, so the link reports a failed receive instead
    // of a time-out.
    EXPECT_EQ(link_.Transact(std::string(65536, 'z'), UnitLink::ReplyRule::AsQueued), RC_RECEIVE_FAILED);
}

TEST_F(SimTest, SilentAfterUpdate) {
    SimConfig c;
    c.startInUpdateMode = true;
    c.silentAfterUpdate = true;
    c.rebootTime = 0ms;
    Start(c);
    EXPECT_EQ(AskRaw(Header(0, 0)), "\xFF");
    // With silentAfterUpdate the unit stays quiet after the reboot, even though the reboot time is
    // zero.
    EXPECT_EQ(link_.Transact(kRt), RC_REPLY_TIMEOUT);
}

TEST(SimSeries, FollowsTheToolsDecision) {
    SimConfig c;
    // Each change below builds on the previous ones, so the V2 case still has extCode "00" and
    // modelCode "05".
    EXPECT_EQ(SimSeries(c), "V4");
    EXPECT_EQ(SimTargetVersionText(c), "0460");
    c.extCode = "00";
    c.modelCode = "09";
    EXPECT_EQ(SimSeries(c), "LC");
    EXPECT_EQ(SimTargetVersionText(c), "0160");
    c.modelCode = "05";
    c.versionText = "0322";
    EXPECT_EQ(SimSeries(c), "V3");
    EXPECT_EQ(SimTargetVersionText(c), "0370");
    c.versionText = "0210";
    EXPECT_EQ(SimSeries(c), "V2");
}

}  // namespace
}  // namespace hr5

/*
 * Tests WriteRawImage, which sends an image as a 4-byte header and then whole 65536-byte blocks,
 * waiting for a one-byte acknowledgement after each piece. The first two tests drive a real
 * pseudo-terminal: RawPeer runs on its own thread as the receiving end while the test thread calls
 * WriteRawImage on the slave side. The remaining tests use a scripted link to check which
 * acknowledgement bytes count as success, what happens to images shorter than the header, and how
 * RawBlockCount rounds up. Each pty case builds a fresh PtyLink and RawPeer, so no bytes carry
 * over between cases.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/PtyPair.h"
#include "tests/update/EngineTestSupport.h"
#include "update/RawImage.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Plays the unit on the pty master: takes the 4-byte header and then 65536-byte blocks, answers
// each piece with the next acknowledgement and keeps what it received.
class RawPeer {
public:
    RawPeer(test::PtyPair& pty, std::vector<std::string> acks) : pty_(pty), acks_(std::move(acks)) {
        // The thread starts at once and works through the acknowledgements in order, one per
        // piece, so the number of acknowledgements given is also the number of pieces it will
        // read.
        thread_ = std::thread([this] { Serve(); });
    }
    // Joining in the destructor means a case that returns early never destroys a joinable
    // std::thread, which would call std::terminate.
    ~RawPeer() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string received;
    int pieces = 0;

private:
    void Serve() {
        for (const std::string& ack : acks_) {
            // Piece 0 is the 4-byte header and every later piece is a full block, so a short final
            // block is never expected.
            const std::size_t size = pieces == 0 ? 4 : kRawBlockSize;
            const std::string piece = pty_.Read(size, 5000ms);
            // A short or empty read after the 5-second wait ends the peer without writing any
            // further acknowledgement, so the writer is left waiting for a reply.
            if (piece.size() != size) {
                ADD_FAILURE() << "piece " << pieces << " came with " << piece.size() << " bytes";
                return;
            }
            received += piece;
            ++pieces;
            // The acknowledgement goes out only after the whole piece has arrived, which keeps the
            // writer from sending the next piece early.
            pty_.Write(ack);
        }
    }
    test::PtyPair& pty_;
    std::vector<std::string> acks_;
    std::thread thread_;
};

struct PtyLink {
    test::PtyPair pty;
    UnitLink link;
    PtyLink() {
        link.replyRound = 20ms;
        link.replyWaitLimit = 3000ms;
        EXPECT_EQ(link.Open(test::Wide(pty.slavePath())), RC_OK);
    }
    // Whatever the link sent after the transfer ended.
    std::string SentAfterwards() { return pty.Read(1, 100ms); }
};

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(RawImagePty, SendsHeaderAndWholeBlocksPaddedWithZeros) {
    struct Case { std::uint32_t length; std::vector<std::string> acks; };
    // For example, length 4 + 65537 needs two blocks, the second carrying one image byte and 65535
    // zeros, so three acknowledgements are needed. The values 0xFF, 0xFE and 0xFD all count as
    // acceptance.
    const Case cases[] = {
        {4, {"\xFF"}},
        {4 + 65536, {"\xFF", "\xFE"}},
        {4 + 65537, {"\xFD", "\xFF", "\xFE"}},
        {4 + 2 * 65536 + 1000, {"\xFF", "\xFF", "\xFF", "\xFD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PtyLink io;
        const auto image = test::Pattern(c.length, c.length);
        RawPeer peer(io.pty, c.acks);
        EXPECT_EQ(WriteRawImage(io.link, image.data(), c.length), RC_OK);
        peer.Join();
        // For length 4 + 65537 this is 4 + 2 * 65536 = 131076 bytes, of which the last 65535 must
        // be zero.
        const std::size_t sent = 4 + std::size_t{RawBlockCount(c.length)} * kRawBlockSize;
        EXPECT_EQ(peer.pieces, static_cast<int>(c.acks.size()));
        ASSERT_EQ(peer.received.size(), sent);
        EXPECT_EQ(peer.received.substr(0, c.length), Bytes(image));
        EXPECT_EQ(peer.received.substr(c.length), std::string(sent - c.length, '\0'));
        EXPECT_EQ(io.SentAfterwards(), "");
    }
}

TEST(RawImagePty, ARejectedBlockEndsTheTransfer) {
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        PtyLink io;
        const auto image = test::Pattern(4 + 3 * 65536);
        // There are k + 1 accepting bytes (the header plus blocks 0 to k-1), followed by a zero
        // byte that rejects block k. For k = 0 the header is accepted and block 0 is refused, so 4
        // + 65536 bytes arrive.
        std::vector<std::string> acks(static_cast<std::size_t>(k) + 1, "\xFF");
        acks.push_back(std::string(1, '\0'));  // block k rejected
        RawPeer peer(io.pty, acks);
        const auto length = static_cast<std::uint32_t>(image.size());
        EXPECT_EQ(WriteRawImage(io.link, image.data(), length), RC_BAD_REPLY);
        peer.Join();
        EXPECT_EQ(peer.received, Bytes(image).substr(0, 4 + (k + 1) * 65536u));
        EXPECT_EQ(io.SentAfterwards(), "");  // blocks after k stay unsent
    }
}

// Only 0xFF, 0xFE and 0xFD are accepted. A two-byte reply is refused even when both bytes are
// 0xFF, and no reply at all is a timeout rather than a bad reply.
TEST(RawImage, AcknowledgementValues) {
    struct Case { std::string ack; ResultCode expected; };
    const Case cases[] = {
        {"\xFF", RC_OK},
        {"\xFE", RC_OK},
        {"\xFD", RC_OK},
        {std::string(1, '\0'), RC_BAD_REPLY},
        {"\x7F", RC_BAD_REPLY},
        {"\xFC", RC_BAD_REPLY},
        {"\xFF\xFF", RC_BAD_REPLY},
        {"", RC_REPLY_TIMEOUT},
    };
    const auto image = test::Pattern(4 + 65536);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ack));
        // The same value first on the header, then on the block.
        test::ScriptedLink onHeader;
        onHeader.Script({c.ack, "\xFF"});
        EXPECT_EQ(WriteRawImage(onHeader.link, image.data(), 4 + 65536), c.expected);
        // A refused header stops the transfer before any block is written.
        EXPECT_EQ(onHeader.Written().size(), c.expected == RC_OK ? 2u : 1u);

        test::ScriptedLink onBlock;
        onBlock.Script({"\xFF", c.ack});
        EXPECT_EQ(WriteRawImage(onBlock.link, image.data(), 4 + 65536), c.expected);
        // A refused block still shows both writes, and the second write is a full block.
        ASSERT_EQ(onBlock.Written().size(), 2u);
        EXPECT_EQ(onBlock.Written()[1].size(), kRawBlockSize);
    }
}

TEST(RawImage, ShorterThanTheHeaderSendsNothing) {
    const std::uint8_t image[3] = {1, 2, 3};
    // Any length below the 4-byte header is refused before anything is written, even though a
    // reply is scripted.
    for (std::uint32_t length : {0u, 1u, 3u}) {
        test::ScriptedLink io;
        io.Script({"\xFF"});
        EXPECT_EQ(WriteRawImage(io.link, image, length), RC_IMAGE_TOO_SHORT);
        EXPECT_TRUE(io.Written().empty());
    }
    test::ScriptedLink io;
    // A null image with a length that would otherwise be valid is reported the same way as a short
    // image.
    EXPECT_EQ(WriteRawImage(io.link, nullptr, 8), RC_IMAGE_TOO_SHORT);
    EXPECT_TRUE(io.Written().empty());
}

TEST(RawImage, BlockCountIsComputedIn32Bits) {
    // The count is (length - 4) divided by 65536, rounded up. A length of 4 has no blocks, and 5
    // needs one.
    EXPECT_EQ(RawBlockCount(4), 0u);
    EXPECT_EQ(RawBlockCount(5), 1u);
    EXPECT_EQ(RawBlockCount(4 + 65536), 1u);
    EXPECT_EQ(RawBlockCount(4 + 65537), 2u);
    // With a 32-bit unsigned, 65536u * 65536u wraps to zero, so the argument is 4294901764 and
    // (4294901764 - 4) / 65536 is exactly 65535 blocks.
    EXPECT_EQ(RawBlockCount(4 + 65536u * 65536u - 65536u), 65535u);
    EXPECT_EQ(RawBlockCount(0xFFFFFFFFu), 65536u);  // one more than 16 bits hold
}

}  // namespace
}  // namespace hr5

/*
 * Checks the project's SHA-256 three ways: against the standard's known answers, and against the
 * platform library for every length from 0 to 300 bytes, fed both whole and in uneven pieces. A
 * last test confirms that Final leaves the hasher ready for a new message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Sha256.h"
#include "tests/model/Sha256Reference.h"

namespace hr5 {
namespace {

// Views the string's bytes as unsigned octets without copying, so the span stays valid only while
// text lives.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published known answers of the SHA-256 standard and its example set.
TEST(Sha256, KnownAnswers) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Only the size goes into the failure message, because one message is a million bytes
        // long.
        EXPECT_EQ(Sha256Hex(Bytes(c.message)), c.digest) << c.message.size() << " bytes";
    }
}

// Every length across the padding's boundaries (55, 56, 63, 64, ... bytes), fed whole and in uneven
// pieces, against the system's own cryptography library.
TEST(Sha256, EveryLengthAndSplitAgreesWithTheSystemLibrary) {
    std::vector<std::uint8_t> data(300);
    // The cast takes i*31+7 modulo 256, so neighbouring bytes differ and a dropped or misplaced
    // byte changes the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const std::span<const std::uint8_t> message(data.data(), length);
        const Sha256::Digest expected = test::ReferenceSha256(message);
        EXPECT_EQ(Sha256Of(message), expected) << length;

        Sha256 pieces;
        std::size_t at = 0;
        // Piece sizes run 1, 4, 13, 40, 50, 9, 28, ... through step*3 % 71 + 1, so pieces start
        // and end at many offsets within a 64-byte block; the last piece is clipped to what
        // remains.
        for (std::size_t step = 1; at < length; step = step * 3 % 71 + 1) {
            const std::size_t n = std::min(step, length - at);
            pieces.Update(message.subspan(at, n));
            at += n;
        }
        EXPECT_EQ(pieces.Final(), expected) << length << " in pieces";
    }
}

TEST(Sha256, FinalStartsOver) {
    Sha256 sha;
    sha.Update(Bytes("abc"));
    EXPECT_EQ(HexOf(sha.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A second Final with no Update in between must give the digest of the empty message, so Final
    // has to reset the state to that of a new object.
    EXPECT_EQ(HexOf(sha.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace hr5

/*
 * Checks the write-token encryption: the AES layer against the standard's known-answer vectors,
 * the transfer key built from two answers and the build's constants, and the 32-digit hex text,
 * which is decrypted here through the platform cipher and compared with the build's token. Also
 * checks that equal answers give equal text, that one changed character changes it, and that a
 * failing cipher or malformed answers give empty text.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <hr5/BuildConfig.h>

#include "tests/update/WriteTokenDecrypt.h"
#include "update/WriteToken.h"

namespace hr5 {
namespace {

// Reads 16 pairs of hex digits, e.g. "0a" gives 0x0a; a string shorter than 32 characters makes
// substr or std::stoul throw.
AesBlock BlockFromHex(const std::string& hex) {
    AesBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return block;
}

// The key as the handshake defines it, built here byte by byte from the build's constants.
AesKey ExpectedKey(const std::string& answer1, const std::string& answer2) {
    const unsigned k47 = build::kFixedKey4To7;
    const unsigned k1215 = build::kFixedKey12To15;
    AesKey key{};
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<std::uint8_t>(answer1[i]);
        // The constants go in most significant byte first, so a constant 0x11223344 gives bytes 11
        // 22 33 44.
        key[4 + i] = static_cast<std::uint8_t>(k47 >> (24 - 8 * i));
        key[8 + i] = static_cast<std::uint8_t>(answer2[i]);
        key[12 + i] = static_cast<std::uint8_t>(k1215 >> (24 - 8 * i));
    }
    return key;
}

std::string Decrypt(const AesKey& key, const std::string& hexText) {
    return test::DecryptAesBlock(key, BlockFromHex(hexText));
}

TEST(WriteToken, AesLayerMatchesTheKnownAnswerVectors) {
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        // AES-128 example vector and the cipher example of the AES standard.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& c : cases) {
        AesBlock out{};
        ASSERT_TRUE(EncryptAesBlock(BlockFromHex(c.key), BlockFromHex(c.plain), out)) << c.key;
        EXPECT_EQ(out, BlockFromHex(c.cipher)) << c.key;
    }
}

TEST(WriteToken, AnswersEnterTheKeyAsCharacterCodes) {
    AesKey key{};
    ASSERT_TRUE(MakeTransferKey("0000", "0000", key));
    // The character '0' is 0x30, so "0000" fills bytes 0 to 3 and 8 to 11 with 0x30.
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) EXPECT_EQ(key[i], 0x30) << i;
    EXPECT_EQ(key, ExpectedKey("0000", "0000"));
    ASSERT_TRUE(MakeTransferKey("4000", "C03F", key));
    EXPECT_EQ(key, ExpectedKey("4000", "C03F"));
    // A three-character answer is refused, and the key is left all zero, not half built.
    EXPECT_FALSE(MakeTransferKey("400", "C03F", key));
    EXPECT_EQ(key, AesKey{});
}

TEST(WriteToken, TextIsTheTokenEncryptedUnderTheTransferKey) {
    const std::string text = EncryptWriteToken("0000", "0000");
    ASSERT_EQ(text.size(), 32u);
    // Only upper-case hex digits are accepted.
    for (char c : text) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << text;
    EXPECT_EQ(Decrypt(ExpectedKey("0000", "0000"), text), build::kWriteToken);
    // Never the plain token's digits.
    std::string plainDigits;
    // Builds the plain token's upper-case hex so the text can be shown to differ from it.
    for (char c : std::string(build::kWriteToken)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        plainDigits += kHex[static_cast<unsigned char>(c) >> 4];
        plainDigits += kHex[c & 0xF];
    }
    EXPECT_NE(text, plainDigits);
}

TEST(WriteToken, SameAnswersSameTextAndOneCharacterChangesIt) {
    const std::string a = EncryptWriteToken("1A2B", "3C4D");
    EXPECT_EQ(EncryptWriteToken("1A2B", "3C4D"), a);
    EXPECT_NE(EncryptWriteToken("1A2C", "3C4D"), a);
    EXPECT_NE(EncryptWriteToken("1A2B", "3C4E"), a);
    EXPECT_EQ(Decrypt(ExpectedKey("1A2B", "3C4D"), a), build::kWriteToken);
}

TEST(WriteToken, NoTextWhenTheCipherFailsOrTheAnswersAreMalformed) {
    const AesBlockFunction previous =
        SetAesBlockFunction([](const AesKey&, const AesBlock&, AesBlock&) { return false; });
    EXPECT_EQ(EncryptWriteToken("0000", "0000"), "");
    SetAesBlockFunction(previous);
    EXPECT_EQ(EncryptWriteToken("000", "0000"), "");
    EXPECT_EQ(EncryptWriteToken("0000", "00000"), "");
    EXPECT_EQ(EncryptWriteToken("0000", "0000").size(), 32u);
}

}  // namespace
}  // namespace hr5

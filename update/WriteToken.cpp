/*
 * Builds the transfer key from the two four-character answers and the build's fixed words,
 * encrypts the build's 16-character write token under it, and returns the result as hex text. The
 * block cipher is called through an atomic pointer that starts at EncryptAesBlock and that
 * SetAesBlockFunction swaps. Key, token and ciphertext are wiped whether or not the encryption
 * succeeded.
 */
#include "update/WriteToken.h"

#include <atomic>

#include <hr5/BuildConfig.h>

#include "model/TextCodec.h"

namespace hr5 {

namespace {
// Sixteen token characters plus the terminator, so the copy loop fills the block exactly.
static_assert(sizeof(build::kWriteToken) == 17, "the write token is 16 characters");

std::atomic<AesBlockFunction> blockFunction{&EncryptAesBlock};

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void PutBigEndian(unsigned value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}
}  // namespace

bool MakeTransferKey(std::string_view answer1, std::string_view answer2, AesKey& key) {
    // Zeroed first so that a rejected call leaves no partial key behind.
    key.fill(0);
    if (answer1.size() != 4 || answer2.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        key[i] = static_cast<std::uint8_t>(answer1[i]);
        key[8 + i] = static_cast<std::uint8_t>(answer2[i]);
    }
    PutBigEndian(build::kFixedKey4To7, key.data() + 4);
    PutBigEndian(build::kFixedKey12To15, key.data() + 12);
    return true;
}

std::string EncryptWriteToken(std::string_view answer1, std::string_view answer2) {
    AesKey key{};
    AesBlock token{};
    AesBlock encrypted{};
    bool ok = MakeTransferKey(answer1, answer2, key);
    if (ok) {
        for (std::size_t i = 0; i < token.size(); ++i) {
            token[i] = static_cast<std::uint8_t>(build::kWriteToken[i]);
        }
        ok = blockFunction.load()(key, token, encrypted);
    }
    std::string text;
    if (ok) {
        text.reserve(32);
        for (std::uint8_t b : encrypted) AppendHex(text, b, 2);
    }
    WipeSecret(key.data(), key.size());
    WipeSecret(token.data(), token.size());
    WipeSecret(encrypted.data(), encrypted.size());
    return text;
}

AesBlockFunction SetAesBlockFunction(AesBlockFunction function) {
    // A null argument restores EncryptAesBlock, so there is always a function to call.
    return blockFunction.exchange(function ? function : &EncryptAesBlock);
}

}  // namespace hr5

#pragma once
// The write token of the second-image handshake, encrypted under a key made from the unit's two
// challenge answers and the fixed key bytes of this build.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hr5 {

using AesKey = std::array<std::uint8_t, 16>;
using AesBlock = std::array<std::uint8_t, 16>;

// One AES-128 block in ECB mode, no padding: false when the cipher could not run. The platform's
// cipher: OpenSSL libcrypto on Linux, CNG on Windows.
bool EncryptAesBlock(const AesKey& key, const AesBlock& in, AesBlock& out);
// Overwrites key material so that the compiler cannot leave the write out. Beside EncryptAesBlock.
void WipeSecret(void* data, std::size_t size);

// The transfer key: bytes 0-3 the character codes of answer1, 4-7 fixed, 8-11 those of answer2,
// 12-15 fixed. False (key zeroed) unless both answers have four characters.
bool MakeTransferKey(std::string_view answer1, std::string_view answer2, AesKey& key);

// The write token encrypted under the transfer key as 32 upper-case hex digits; empty when the
// encryption failed, so that the plain token can never be sent instead.
std::string EncryptWriteToken(std::string_view answer1, std::string_view answer2);

// The block cipher EncryptWriteToken uses; a replacement lets a failing cipher be shown.
// Returns the previous one.
using AesBlockFunction = bool (*)(const AesKey& key, const AesBlock& in, AesBlock& out);
AesBlockFunction SetAesBlockFunction(AesBlockFunction function);

}  // namespace hr5

#pragma once
// Decryption, to check the write token from the other side: through the platform's cipher library
// called directly (OpenSSL on Linux, CNG on Windows), not through the code under test.
#include <string>

#include "update/WriteToken.h"

namespace hr5::test {

// One AES-128 block decrypted in ECB mode without padding; the 16 plain bytes, or empty on failure.
std::string DecryptAesBlock(const AesKey& key, const AesBlock& in);

}  // namespace hr5::test

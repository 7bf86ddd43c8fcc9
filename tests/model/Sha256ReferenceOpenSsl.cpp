/*
 * Computes the reference SHA-256 in one call to OpenSSL's EVP_Digest; a failed call or a digest of
 * the wrong size is recorded as a test failure.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "tests/model/Sha256Reference.h"

namespace hr5::test {

Sha256::Digest ReferenceSha256(std::span<const std::uint8_t> data) {
    Sha256::Digest digest{};
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(size, digest.size());
    return digest;
}

}  // namespace hr5::test

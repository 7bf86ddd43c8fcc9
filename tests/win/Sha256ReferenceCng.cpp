#include <gtest/gtest.h>

#include <windows.h>

#include <bcrypt.h>

#include "tests/model/Sha256Reference.h"

namespace hr5::test {

Sha256::Digest ReferenceSha256(std::span<const std::uint8_t> data) {
    Sha256::Digest digest{};
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
        ADD_FAILURE() << "no SHA-256 provider";
        return digest;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Without a hash object buffer of our own: the provider keeps one. The bytes are only read.
    const bool done = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                      ::BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) >= 0 &&
                      ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
    EXPECT_TRUE(done) << "CNG SHA-256";
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(provider, 0);
    return digest;
}

}  // namespace hr5::test

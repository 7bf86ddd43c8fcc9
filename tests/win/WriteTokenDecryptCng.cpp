/*
 * Decrypts one 16-byte AES block with the Windows CNG provider in ECB mode, reporting any step
 * that fails as a test failure and returning what was decrypted, or an empty string.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "tests/update/WriteTokenDecrypt.h"

namespace hr5::test {

std::string DecryptAesBlock(const AesKey& key, const AesBlock& in) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (::BCryptOpenAlgorithmProvider(&provider, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) {
        ADD_FAILURE() << "no AES provider";
        return {};
    }
    ::BCryptSetProperty(provider, BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                        sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
    BCRYPT_KEY_HANDLE handle = nullptr;
    std::string plain;
    // Without a key object buffer of our own: the provider keeps one.
    if (::BCryptGenerateSymmetricKey(provider, &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                     static_cast<ULONG>(key.size()), 0) >= 0) {
        // BCryptDecrypt takes a non-const input pointer, so the const block is copied first.
        AesBlock cipher = in;
        unsigned char out[16] = {};
        ULONG n = 0;
        // With no IV and no padding flag, exactly 16 bytes go in and n receives how many came out.
        if (::BCryptDecrypt(handle, cipher.data(), 16, nullptr, nullptr, 0, out, sizeof out, &n, 0) >= 0) {
            plain.assign(reinterpret_cast<char*>(out), n);
        }
        ::BCryptDestroyKey(handle);
    }
    ::BCryptCloseAlgorithmProvider(provider, 0);
    // A failed key or decrypt step leaves plain empty, which shows up here as a test failure
    // rather than an exception.
    EXPECT_EQ(plain.size(), 16u);
    return plain;
}

}  // namespace hr5::test

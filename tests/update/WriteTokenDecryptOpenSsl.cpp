/*
 * Decrypts one AES-128 block with OpenSSL's EVP calls in ECB mode, checking each call with
 * EXPECT_EQ, and returns the bytes that Update and Final wrote.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

#include "tests/update/WriteTokenDecrypt.h"

namespace hr5::test {

std::string DecryptAesBlock(const AesKey& key, const AesBlock& in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    unsigned char out[32] = {};
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    // Padding is off because the input is one bare block; with padding on, Final would reject it
    // or strip bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, in.data(), 16), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out + n, &tail), 1);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n + tail));
}

}  // namespace hr5::test

// AES-128 for the write token through OpenSSL libcrypto (EVP).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "update/WriteToken.h"

namespace hr5 {

namespace {
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
}  // namespace

bool EncryptAesBlock(const AesKey& key, const AesBlock& in, AesBlock& out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) return false;
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        written != static_cast<int>(out.size())) {
        return false;
    }
    // No padding block: the final step must add nothing.
    std::uint8_t tail[EVP_MAX_BLOCK_LENGTH];
    int tailLength = 0;
    if (EVP_EncryptFinal_ex(context.get(), tail, &tailLength) != 1 || tailLength != 0) return false;
    return true;  // the context frees its copy of the key schedule wiped
}

void WipeSecret(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace hr5

#include "update/WriteToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>

#include <hr5/BuildConfig.h>

#include "model/TextCodec.h"

namespace hr5 {

namespace {
static_assert(sizeof(build::kWriteToken) == 17, "the write token is 16 characters");

std::atomic<AesBlockFunction> blockFunction{&EncryptAesBlock};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void PutBigEndian(unsigned value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}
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

bool MakeTransferKey(std::string_view answer1, std::string_view answer2, AesKey& key) {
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
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(token.data(), token.size());
    OPENSSL_cleanse(encrypted.data(), encrypted.size());
    return text;
}

AesBlockFunction SetAesBlockFunction(AesBlockFunction function) {
    return blockFunction.exchange(function ? function : &EncryptAesBlock);
}

}  // namespace hr5

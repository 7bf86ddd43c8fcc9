// AES-128 for the write token through the system's cryptography (CNG, bcrypt.dll): one block in ECB
// mode without padding or initialisation vector.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "update/WriteToken.h"

namespace hr5 {

namespace {
bool Succeeded(NTSTATUS status) { return status >= 0; }

// The key over a key object buffer of the size the provider asks for, taken from the process heap.
// On success the caller destroys the key, then wipes and frees the buffer.
bool CreateAesKey(BCRYPT_ALG_HANDLE provider, const AesKey& keyBytes, BCRYPT_KEY_HANDLE& keyHandle,
                  void*& keyObject, DWORD& keyObjectSize) {
    DWORD objectLength = 0;
    ULONG got = 0;
    if (!Succeeded(::BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                       sizeof(objectLength), &got, 0)) ||
        got != sizeof(objectLength) || objectLength == 0) {
        return false;
    }
    void* buffer = ::HeapAlloc(::GetProcessHeap(), 0, objectLength);
    if (!buffer) return false;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!Succeeded(::BCryptGenerateSymmetricKey(provider, &key, static_cast<PUCHAR>(buffer), objectLength,
                                                const_cast<PUCHAR>(keyBytes.data()),
                                                static_cast<ULONG>(keyBytes.size()), 0))) {
        ::HeapFree(::GetProcessHeap(), 0, buffer);
        return false;
    }
    keyHandle = key;
    keyObject = buffer;
    keyObjectSize = objectLength;
    return true;
}
}  // namespace

bool EncryptAesBlock(const AesKey& key, const AesBlock& in, AesBlock& out) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&provider, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
    // The property value is the wide string with its terminator.
    if (!Succeeded(::BCryptSetProperty(provider, BCRYPT_CHAINING_MODE,
                                       reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                       sizeof(BCRYPT_CHAIN_MODE_ECB), 0))) {
        ::BCryptCloseAlgorithmProvider(provider, 0);
        return false;
    }
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    void* keyObject = nullptr;
    DWORD keyObjectSize = 0;
    if (!CreateAesKey(provider, key, keyHandle, keyObject, keyObjectSize)) {
        ::BCryptCloseAlgorithmProvider(provider, 0);
        return false;
    }
    AesBlock work = in;
    ULONG size = 0;
    // The size first: exactly one block, no padding block added (flags 0).
    bool ok = Succeeded(::BCryptEncrypt(keyHandle, work.data(), static_cast<ULONG>(work.size()), nullptr, nullptr, 0,
                                        nullptr, 0, &size, 0)) &&
              size == work.size();
    if (ok) {
        ok = Succeeded(::BCryptEncrypt(keyHandle, work.data(), static_cast<ULONG>(work.size()), nullptr, nullptr, 0,
                                       work.data(), static_cast<ULONG>(work.size()), &size, 0)) &&
             size == work.size();
    }
    if (ok) out = work;
    ::BCryptDestroyKey(keyHandle);
    ::BCryptCloseAlgorithmProvider(provider, 0);
    // The key object holds the key schedule.
    WipeSecret(keyObject, keyObjectSize);
    ::HeapFree(::GetProcessHeap(), 0, keyObject);
    WipeSecret(work.data(), work.size());
    return ok;
}

void WipeSecret(void* data, std::size_t size) {
    if (data) ::SecureZeroMemory(data, size);
}

}  // namespace hr5

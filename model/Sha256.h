#pragma once
// SHA-256 of our own: the fingerprints of firmware libraries and images must come out the same on
// every build, including the Windows one, which has no libcrypto to lean on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hr5 {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::span<const std::uint8_t> data);
    // The digest of everything given so far; the object then starts over.
    Digest Final();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes
};

Sha256::Digest Sha256Of(std::span<const std::uint8_t> data);
// Lower-case hex, as sha256sum prints it.
std::string Sha256Hex(std::span<const std::uint8_t> data);
std::string HexOf(const Sha256::Digest& digest);

}  // namespace hr5

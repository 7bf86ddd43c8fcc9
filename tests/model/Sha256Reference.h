#pragma once
// SHA-256 from the platform's own cryptography library (libcrypto on Linux, CNG on Windows), to
// check ours against, not through the code under test.
#include <cstdint>
#include <span>

#include "model/Sha256.h"

namespace hr5::test {

Sha256::Digest ReferenceSha256(std::span<const std::uint8_t> data);

}  // namespace hr5::test

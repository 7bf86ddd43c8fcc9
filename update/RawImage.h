#pragma once
// The main image, written raw: its 4 header bytes, then 65536-byte blocks, each piece answered by
// one acknowledgement byte.
#include <cstdint>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

inline constexpr std::uint32_t kRawBlockSize = 65536;

// Number of 65536-byte blocks after the header of an image of `length` bytes (at least 4).
constexpr std::uint32_t RawBlockCount(std::uint32_t length) {
    return length < 4 ? 0 : (length - 4) / kRawBlockSize + ((length - 4) % kRawBlockSize != 0 ? 1 : 0);
}

// True for the one-byte acknowledgements the unit accepts a piece with: 0xFF, 0xFE, 0xFD.
bool IsRawAcknowledgement(const UnitLink& link);

// RC_OK, RC_IMAGE_TOO_SHORT (nothing sent), RC_BAD_REPLY for a rejected piece (nothing after it is
// sent), RC_SEND_FAILED when no block buffer could be had, or a transport code of Transact.
// The port stays open; the caller closes it.
ResultCode WriteRawImage(UnitLink& link, const std::uint8_t* image, std::uint32_t length);

}  // namespace hr5

#pragma once
// The block writer of the staged second image: a handshake with the unit's two challenges and the
// encrypted write token, then one frame of at most 4000 hex characters per call.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

inline constexpr std::size_t BLOCK_TEXT_LENGTH = 4000;

// Block n (1, 2, 3, ... in order) of the staged image. Block 1 opens the staged file and runs the
// handshake first. progress gets n * 100 / blockCount; every ending after the file was opened
// closes and removes it and sets progress to 100.
// RC_OK, RC_IMAGE_FILE_FAILED, RC_BAD_REPLY, RC_CRC_MISMATCH or a transport code of Transact.
ResultCode WriteFirmwareBlock(UnitLink& link, std::uint16_t n, int& progress);

// The answer to a challenge at reply positions 7-10: its 16-bit value rotated right by 2 bits,
// as four upper-case hex digits. Any character gives a defined answer; the unit judges it.
std::string ChallengeAnswer(std::string_view fourCharacters);

}  // namespace hr5

#pragma once
// Saving the L and R relay areas into UnitLink before an update and writing them back after it.
// The areas travel as the unit's own hex text, four characters a word; the values are not read.
#include <cstddef>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

inline constexpr std::size_t kLAreaLength = 4096;  // words 0000-1023
inline constexpr std::size_t kRAreaLength = 8192;  // words 0000-2047

// Fills lAreaText and rAreaText. RC_OK, RC_BAD_REPLY, RC_BCC_MISMATCH or a transport code.
// A failure while reading L empties lAreaText and leaves rAreaText; one while reading R empties both.
ResultCode ReadRelayAreas(UnitLink& link);

// Writes the saved texts back and empties them, whatever the outcome. Sends nothing and gives
// RC_BAD_REPLY unless both texts are complete. Otherwise as ReadRelayAreas.
ResultCode WriteRelayAreas(UnitLink& link);

}  // namespace hr5

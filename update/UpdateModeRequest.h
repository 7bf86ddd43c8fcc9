#pragma once
// The update-mode request FWUD: one continued CrcFrame message whose length the unit's answer to
// the first frame decides, together with the random text that frame carried.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

// The number N that decides how many frames follow frame 00, from s (0..255) and the series.
std::int32_t UpdateFrameCount(std::u16string_view unitSeries, std::uint32_t s);

// Sends frames 00 to N (00 and 01 when N <= 1); every frame but the last continues and its
// 17-byte reply is checked; the last one's reply only has to arrive.
// RC_OK, RC_BAD_REPLY, RC_CRC_MISMATCH or a transport code.
ResultCode RequestUpdateMode(UnitLink& link, std::u16string_view unitSeries, std::u16string_view targetVersion);

}  // namespace hr5

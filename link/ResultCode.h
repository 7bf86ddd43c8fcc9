#pragma once
// One value space of results for everything that talks to the unit or touches the staging file.
// It sits in the lowest layer that produces codes, so every layer above can share it.
#include <cstdint>

namespace hr5 {

using ResultCode = std::int32_t;

inline constexpr ResultCode RC_OK = 0;
inline constexpr ResultCode RC_UNIT_ERROR_42 = 1;
inline constexpr ResultCode RC_PORT_OPEN_FAILED = 100;
inline constexpr ResultCode RC_SEND_FAILED = 101;
inline constexpr ResultCode RC_IMAGE_FILE_FAILED = 101;  // same value: callers do not tell them apart
inline constexpr ResultCode RC_PORT_SETUP_FAILED = 102;
inline constexpr ResultCode RC_RECEIVE_FAILED = 103;
inline constexpr ResultCode RC_SEND_TIMEOUT = 104;
inline constexpr ResultCode RC_REPLY_TIMEOUT = 105;
inline constexpr ResultCode RC_PORT_IN_USE = 106;
inline constexpr ResultCode RC_UNIT_STATE_BAD = 200;
inline constexpr ResultCode RC_BAD_REPLY = 202;
inline constexpr ResultCode RC_IMAGE_TOO_SHORT = 300;
inline constexpr ResultCode RC_STAGING_FAILED = 301;
inline constexpr ResultCode RC_CRC_MISMATCH = 400;
inline constexpr ResultCode RC_BCC_MISMATCH = 401;

// The symbolic name of a code ("RC_BAD_REPLY"), or "RC_UNKNOWN".
const char* ResultCodeName(ResultCode code);

}  // namespace hr5

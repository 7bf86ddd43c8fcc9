#pragma once
// Single-frame commands that tell which unit is connected and in what state: the status request,
// the two STRD reads, the mode switch and the SHRS request. Each sends one fixed frame and judges
// the reply in the order transport result, length with status, check code, content.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

struct UnitStatus {
    std::u16string modelCode;    // "00".."09"
    std::u16string versionText;  // four characters, "0370"
    std::int32_t runFlag = 0;    // set from the status request by the connect sequence
    std::u16string extCode;      // "00", "01" or "02" have a meaning
};

struct UnitStatusEx {
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
    std::int32_t value3 = 0;
    std::int32_t value4 = 0;
    std::u16string tailCode;
};

// What the status request "%EE#RT00\r" tells.
struct RunStatus {
    std::int32_t runFlag = 0;  // 1 when the mode indicator reads "1" (result RC_OK only)
    std::string stateField;    // the two state characters of a success reply ("00" is normal)
    std::string errorSubCode;  // the four sub-code characters of an error-42 reply
};

inline constexpr std::string_view kStatusRequestFrame = "%EE#RT00\r";
inline constexpr std::string_view kStrd00Frame = ">@EEE00#30STRD0043F1\r";
inline constexpr std::string_view kStrd01Frame = ">@EEE00#30STRD015278\r";
inline constexpr std::string_view kModspText = ">@EEE00#2FMODSP";  // the check is computed
inline constexpr std::string_view kShrsFrame = ">@EEE00#2DSHRS025586\r";

// The unitKind an error-42 sub-code stands for ("0000" -> 1, "0001" -> 4), or -1 for none.
std::int32_t UnitKindOfSubCode(std::string_view subCode);
// The unitKind of a successful STRD 00 read.
std::int32_t UnitKindOf(std::u16string_view modelCode, std::u16string_view extCode);

// The status request: RC_OK (runStatus.runFlag set), RC_UNIT_ERROR_42 (unitKind set from the
// sub-code when it has a meaning), RC_UNIT_STATE_BAD, RC_BAD_REPLY, RC_BCC_MISMATCH or a transport code.
ResultCode RequestRunStatus(UnitLink& link, RunStatus& runStatus);

// STRD 00: writes modelCode, versionText, extCode and unitKind. RC_OK, RC_UNIT_ERROR_42 (only
// unitKind may change), RC_UNIT_STATE_BAD (fields stored), RC_BAD_REPLY, RC_CRC_MISMATCH or a
// transport code.
ResultCode ReadUnitStatus(UnitLink& link, UnitStatus& status);

// STRD 01: RC_OK (all five fields written), RC_BAD_REPLY, RC_CRC_MISMATCH or a transport code.
ResultCode ReadUnitStatusEx(UnitLink& link, UnitStatusEx& statusEx);

// MODSP: RC_OK, RC_BAD_REPLY, RC_CRC_MISMATCH or a transport code.
ResultCode SwitchMode(UnitLink& link);

// SHRS 02: RC_OK, RC_BAD_REPLY, RC_CRC_MISMATCH or a transport code.
ResultCode SendShrsRequest(UnitLink& link);

// Two characters read as decimal the way the standard wide-string-to-long conversion does:
// white space, a sign, then leading digits; "0A" gives 0, "AB" gives 0.
std::int32_t DecimalField(std::u16string_view text);

}  // namespace hr5

#pragma once
// The two forms of a version: a number to compare and a text to show.
#include <cstdint>
#include <string>
#include <string_view>

namespace hr5 {

// A unit's four-character version text ("0370"): its last three characters read as hexadecimal,
// the way the standard wide-string-to-long conversion does (base 16, stops at the first non-digit).
long UnitVersionNumber(std::u16string_view versionText);
// A target text ("03.70"): every "." removed, then the last three characters as above.
long TargetVersionNumber(std::u16string_view targetText);
// "0370" -> "3.70": characters 0-1, ".", characters 2-3, one leading "0" removed.
std::u16string UnitVersionDisplay(std::u16string_view versionText);
// "03.70" -> "3.70": one leading "0" removed.
std::u16string TargetVersionDisplay(std::u16string_view targetText);
// Base-16 conversion with the standard library's rules (white space, sign, "0x" prefix, digits).
long WideToLongHex(std::u16string_view text);

}  // namespace hr5

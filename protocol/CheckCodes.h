#pragma once
// The two frame families' check codes, reply checks and the random payload of the update request.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

// Block check (XOR) of the covered part of text; checkText gets two hex digits and the terminator.
void MakeBcc(std::string_view text, std::string& checkText);
// CRC-16 of the covered part of text; checkText gets four hex digits and the terminator.
void MakeCrc(std::string_view text, std::string& checkText, std::int32_t& covered);

std::uint8_t BlockCheck(std::string_view covered);
std::uint16_t Crc16(std::string_view covered);

// Checks over the last reply (rxBuffer, rxLength): RC_OK, or RC_BCC_MISMATCH / RC_CRC_MISMATCH.
// A reply too short to hold a check is a mismatch.
ResultCode CheckBccReply(const UnitLink& link);
ResultCode CheckCrcReply(const UnitLink& link);
// The same over any reply text.
ResultCode CheckBccText(std::string_view reply);
ResultCode CheckCrcText(std::string_view reply);

// 510 upper-case hex characters from rand(); charSum is the sum of their codes modulo 256.
void MakeRandomHex(std::string& hexText, std::uint32_t& charSum);

// The one way frames are built: the text, the check over all of it, "&" when another frame of the
// message follows, and "\r".
std::string BccFrame(std::string_view text, bool continues = false);
std::string CrcFrame(std::string_view text, bool continues = false);

}  // namespace hr5

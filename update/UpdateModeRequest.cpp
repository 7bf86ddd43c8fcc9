#include "update/UpdateModeRequest.h"

#include <cstdio>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"

namespace hr5 {

namespace {
constexpr std::string_view kFirstPrefix = ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V";
constexpr std::string_view kContinuationPrefix = ">@EEE01 KorvantelDeviceTARV HR5-V";
constexpr std::size_t kAckLength = 17;

// The version text as frame text; the tables hold only ASCII, anything else would not survive.
std::string FrameText(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string WithCheck(std::string text, bool continues) {
    std::string check;
    std::int32_t covered = 0;
    if (continues) {
        MakeCrc(text + "    &", check, covered);
        text.resize(static_cast<std::size_t>(covered));
    } else {
        MakeCrc(text, check, covered);
    }
    return text + check;
}

// A continuing frame and its acknowledgement: exactly 17 bytes, no "!", right check.
ResultCode SendContinuing(UnitLink& link, const std::string& text) {
    const ResultCode rc = link.Transact(WithCheck(text, true));
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    if (reply.size() != kAckLength || reply[7] == '!') return RC_BAD_REPLY;
    return CheckCrcReply(link);
}

std::string Hex2(int value) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value) & 0xFFu);
    return digits;
}
}  // namespace

std::int32_t UpdateFrameCount(std::u16string_view unitSeries, std::uint32_t s) {
    const auto v = static_cast<std::int32_t>(s % 256);
    if (unitSeries == u"V2") return v < 100 ? v + 99 : v - 1;
    if (unitSeries == u"V3" || unitSeries == u"V4") return v < 100 ? v + 98 : v - 2;
    if (unitSeries == u"LC") return v < 100 ? v + 97 : v - 3;
    return v;
}

ResultCode RequestUpdateMode(UnitLink& link, std::u16string_view unitSeries,
                             std::u16string_view targetVersion) {
    const std::string version = FrameText(targetVersion);
    std::string random;
    std::uint32_t firstSum = 0;

    MakeRandomHex(random, firstSum);
    std::string text = std::string(kFirstPrefix) + version + " " + random;
    if (const ResultCode rc = SendContinuing(link, text); rc != RC_OK) return rc;

    const std::string_view ack = link.Reply();
    std::uint32_t s = firstSum;
    for (std::size_t at = 7; at <= 10; ++at) s += static_cast<unsigned char>(ack[at]);
    const std::int32_t n = UpdateFrameCount(unitSeries, s % 256);

    std::string continuation = std::string(kContinuationPrefix) + version + " ";
    std::uint32_t unusedSum = 0;
    // Signed on purpose: with N = 0 the loop must not run, and the last frame is 01.
    std::int32_t i = 1;
    while (i <= n - 1) {
        MakeRandomHex(random, unusedSum);
        if (const ResultCode rc = SendContinuing(link, continuation + random); rc != RC_OK) return rc;
        ++i;
        continuation = continuation.substr(0, 5) + Hex2(i) + continuation.substr(continuation.size() - 32);
    }
    MakeRandomHex(random, unusedSum);
    return link.Transact(WithCheck(continuation + random, false));
}

}  // namespace hr5

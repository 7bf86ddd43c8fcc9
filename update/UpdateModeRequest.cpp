#include "update/UpdateModeRequest.h"

#include "link/UnitLink.h"
#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "protocol/Exchange.h"
#include "protocol/ReplyLayout.h"

namespace hr5 {

namespace {
constexpr std::string_view kFirstPrefix = ">@EEE00#38FWUD KorvantelDeviceTARV HR5-V";
constexpr std::string_view kContinuationPrefix = ">@EEE01 KorvantelDeviceTARV HR5-V";

// The version text as frame text; the tables hold only ASCII, anything else would not survive.
std::string FrameText(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A continuing frame and its acknowledgement.
ResultCode SendContinuing(UnitLink& link, const std::string& text) {
    return SendAndCheck(link, CrcFrame(text, true), UpdateModeReply::kForm);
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

    std::uint32_t s = firstSum;
    for (char c : FieldOf(link.Reply(), UpdateModeReply::kChallenge)) s += static_cast<unsigned char>(c);
    const std::int32_t n = UpdateFrameCount(unitSeries, s % 256);

    std::string continuation = std::string(kContinuationPrefix) + version + " ";
    std::uint32_t unusedSum = 0;
    // Signed on purpose: with N = 0 the loop must not run, and the last frame is 01.
    std::int32_t i = 1;
    while (i <= n - 1) {
        MakeRandomHex(random, unusedSum);
        if (const ResultCode rc = SendContinuing(link, continuation + random); rc != RC_OK) return rc;
        ++i;
        continuation = continuation.substr(0, 5) + Hex(static_cast<unsigned>(i), 2) +
                       continuation.substr(continuation.size() - 32);
    }
    MakeRandomHex(random, unusedSum);
    // The last frame's reply is not examined: only its arrival counts.
    return link.Transact(CrcFrame(continuation + random, false));
}

}  // namespace hr5

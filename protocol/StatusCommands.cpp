#include "protocol/StatusCommands.h"

#include <algorithm>
#include <climits>

#include "link/UnitLink.h"
#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"

namespace hr5 {

namespace {
constexpr std::size_t kCrcStatusAt = 7;
constexpr std::size_t kBccStatusAt = 3;

// A reply field at its exact width; every byte becomes one character, a zero byte included.
std::u16string WideField(std::string_view reply, std::size_t at, std::size_t width) {
    std::u16string out;
    out.reserve(width);
    for (char c : reply.substr(at, width)) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// A single-frame CrcFrame exchange whose reply must have exactly `length` bytes and no "!".
ResultCode ExchangeCrc(UnitLink& link, std::string_view frame, std::size_t length) {
    const ResultCode rc = link.Transact(frame);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    if (reply.size() != length || reply[kCrcStatusAt] == '!') return RC_BAD_REPLY;
    return CheckCrcReply(link);
}
}  // namespace

std::int32_t UnitKindOfSubCode(std::string_view subCode) {
    if (subCode == "0000") return 1;
    if (subCode == "0001") return 4;
    return -1;
}

std::int32_t UnitKindOf(std::u16string_view modelCode, std::u16string_view extCode) {
    if (extCode == u"00") {
        if (modelCode == u"00" || modelCode == u"01" || modelCode == u"02") return 2;
        if (modelCode == u"09") return 1;
        return 3;
    }
    if (extCode == u"01" || extCode == u"02") return 4;
    return 0;
}

std::int32_t DecimalField(std::u16string_view text) {
    const long value = WideToLong(text, 10);
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

ResultCode RequestRunStatus(UnitLink& link, RunStatus& runStatus) {
    runStatus = RunStatus{};
    const ResultCode rc = link.Transact(kStatusRequestFrame);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    // The 13-byte error form is taken without the status test and interpreted after the check.
    const bool errorForm = reply.size() == 13;
    if (!errorForm && (reply.size() != 25 || reply[kBccStatusAt] == '!')) return RC_BAD_REPLY;
    if (const ResultCode check = CheckBccReply(link); check != RC_OK) return check;

    if (errorForm) {
        // Only the unit's error 42 has this length; anything else must not pass for a status.
        if (reply.substr(3, 3) != "!42") return RC_BAD_REPLY;
        runStatus.errorSubCode = std::string(reply.substr(6, 4));
        if (const std::int32_t kind = UnitKindOfSubCode(runStatus.errorSubCode); kind >= 0) {
            link.unitKind = kind;
        }
        return RC_UNIT_ERROR_42;
    }
    runStatus.stateField = std::string(reply.substr(6, 2));
    if (runStatus.stateField != "00") return RC_UNIT_STATE_BAD;
    runStatus.runFlag = reply[13] == '1' ? 1 : 0;
    return RC_OK;
}

ResultCode ReadUnitStatus(UnitLink& link, UnitStatus& status) {
    const ResultCode rc = link.Transact(kStrd00Frame);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    const bool errorForm = reply.size() == 29;
    if (!errorForm && (reply.size() != 57 || reply[kCrcStatusAt] == '!')) return RC_BAD_REPLY;
    if (const ResultCode check = CheckCrcReply(link); check != RC_OK) return check;

    const std::string_view state = reply.substr(20, 4);
    if (errorForm) {
        // A 29-byte reply is the error-42 form or nothing usable: never parse it as a status.
        if (reply.substr(7, 9) != "!30STRD42") return RC_BAD_REPLY;
        if (const std::int32_t kind = UnitKindOfSubCode(state); kind >= 0) link.unitKind = kind;
        return RC_UNIT_ERROR_42;
    }
    status.modelCode = WideField(reply, 18, 2);
    status.versionText = WideField(reply, 24, 4);
    status.extCode = WideField(reply, 48, 2);
    link.unitKind = UnitKindOf(status.modelCode, status.extCode);
    return state == "0000" ? RC_OK : RC_UNIT_STATE_BAD;
}

ResultCode ReadUnitStatusEx(UnitLink& link, UnitStatusEx& statusEx) {
    const ResultCode rc = ExchangeCrc(link, kStrd01Frame, 31);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    statusEx.value1 = DecimalField(WideField(reply, 16, 2));
    statusEx.value2 = DecimalField(WideField(reply, 18, 2));
    statusEx.value3 = DecimalField(WideField(reply, 20, 2));
    statusEx.value4 = DecimalField(WideField(reply, 22, 2));
    statusEx.tailCode = WideField(reply, 24, 2);
    return RC_OK;
}

ResultCode SwitchMode(UnitLink& link) {
    std::string check;
    std::int32_t covered = 0;
    MakeCrc(kModspText, check, covered);
    const std::string frame = std::string(kModspText) + check;
    return ExchangeCrc(link, frame, 19);
}

ResultCode SendShrsRequest(UnitLink& link) { return ExchangeCrc(link, kShrsFrame, 19); }

}  // namespace hr5

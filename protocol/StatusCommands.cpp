/*
 * Sends the fixed status frames of both frame families and turns each checked reply into the
 * caller's structs and the link's unitKind. Every command first passes through SendAndCheck, so
 * the code below only sees replies whose length, status character, terminator and check code are
 * already accepted. The status request and STRD 00 may also set unitKind from an error-42 reply,
 * through UnitKindOfSubCode and NoteSubCode.
 */
#include "protocol/StatusCommands.h"

#include <algorithm>
#include <climits>

#include "link/UnitLink.h"
#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "protocol/Exchange.h"
#include "protocol/ReplyLayout.h"

namespace hr5 {

std::int32_t UnitKindOfSubCode(std::string_view subCode) {
    // Only these two sub-codes have a meaning; -1 tells NoteSubCode to leave unitKind as it was.
    if (subCode == "0000") return 1;
    if (subCode == "0001") return 4;
    return -1;
}

namespace {
// An error-42 reply tells the unit's kind by its sub-code; one without a meaning changes nothing.
void NoteSubCode(UnitLink& link, std::string_view subCode) {
    // A sub-code such as "0002" maps to -1 and changes nothing, so a kind learned earlier stays.
    if (const std::int32_t kind = UnitKindOfSubCode(subCode); kind >= 0) link.unitKind = kind;
}
}  // namespace

std::int32_t UnitKindOf(std::u16string_view modelCode, std::u16string_view extCode) {
    // The model code counts only with extension "00": model "05" with extension "00" gives 3,
    // while any model with "01" gives 4. An unknown extension gives 0.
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
    // The clamp keeps an out-of-range long from wrapping when it is narrowed to 32 bits.
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

ResultCode RequestRunStatus(UnitLink& link, RunStatus& runStatus) {
    using R = RunStatusReply;
    // Cleared first so no field of an earlier call survives an early return.
    runStatus = RunStatus{};
    const ResultCode rc = SendAndCheck(link, kStatusRequestFrame, R::kForm);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    // HasReplyForm lets a 13-byte reply pass without its status test, so the check code is already
    // verified but the error text is not.
    if (reply.size() == R::kForm.errorLength) {
        // Only the unit's error 42 has this length; anything else must not pass for a status.
        if (FieldOf(reply, R::kErrorText) != "!42") return RC_BAD_REPLY;
        runStatus.errorSubCode = std::string(FieldOf(reply, R::kErrorSubCode));
        NoteSubCode(link, runStatus.errorSubCode);
        return RC_UNIT_ERROR_42;
    }
    runStatus.stateField = std::string(FieldOf(reply, R::kStateField));
    // A success reply with another state leaves stateField filled and runFlag at 0.
    if (runStatus.stateField != "00") return RC_UNIT_STATE_BAD;
    runStatus.runFlag = FieldOf(reply, R::kModeIndicator) == "1" ? 1 : 0;
    return RC_OK;
}

ResultCode ReadUnitStatus(UnitLink& link, UnitStatus& status) {
    using R = Strd00Reply;
    const ResultCode rc = SendAndCheck(link, kStrd00Frame, R::kForm);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    // As in RequestRunStatus, this length skipped the status test in HasReplyForm. On this path
    // none of the status fields are written.
    if (reply.size() == R::kForm.errorLength) {
        // A 29-byte reply is the error-42 form or nothing usable: never parse it as a status.
        if (FieldOf(reply, R::kErrorText) != "!30STRD42") return RC_BAD_REPLY;
        NoteSubCode(link, FieldOf(reply, R::kErrorSubCode));
        return RC_UNIT_ERROR_42;
    }
    status.modelCode = WideFieldOf(reply, R::kModelCode);
    status.versionText = WideFieldOf(reply, R::kVersionText);
    status.extCode = WideFieldOf(reply, R::kExtCode);
    // unitKind is set before the state test, so a non-normal state still updates it and the
    // fields.
    link.unitKind = UnitKindOf(status.modelCode, status.extCode);
    return FieldOf(reply, R::kStateField) == "0000" ? RC_OK : RC_UNIT_STATE_BAD;
}

ResultCode ReadUnitStatusEx(UnitLink& link, UnitStatusEx& statusEx) {
    using R = Strd01Reply;
    const ResultCode rc = SendAndCheck(link, kStrd01Frame, R::kForm);
    if (rc != RC_OK) return rc;
    const std::string_view reply = link.Reply();
    // The content is not checked beyond the form: a field of non-digits yields whatever
    // DecimalField makes of it.
    statusEx.value1 = DecimalField(WideFieldOf(reply, R::kValue1));
    statusEx.value2 = DecimalField(WideFieldOf(reply, R::kValue2));
    statusEx.value3 = DecimalField(WideFieldOf(reply, R::kValue3));
    statusEx.value4 = DecimalField(WideFieldOf(reply, R::kValue4));
    statusEx.tailCode = WideFieldOf(reply, R::kTailCode);
    return RC_OK;
}

// The frame and its check code are built afresh on each call from the fixed text.
ResultCode SwitchMode(UnitLink& link) { return SendAndCheck(link, CrcFrame(kModspText), ModspReply::kForm); }

ResultCode SendShrsRequest(UnitLink& link) { return SendAndCheck(link, kShrsFrame, ShrsReply::kForm); }

}  // namespace hr5

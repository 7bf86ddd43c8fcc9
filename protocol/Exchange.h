#pragma once
// The one way every command of the two frame families sends a frame and accepts the unit's reply.
// A reply is judged in a fixed order, stopping at the first failure: the transport result, the
// reply's form (its length, its status character, its closing "\r"), the check code. The
// command's own fields come after, in the command.
#include <cstddef>
#include <string_view>

#include "link/ResultCode.h"

namespace hr5 {

class UnitLink;

enum class FrameFamily {
    Bcc,  // "%" or "<" frames with a two-digit block check
    Crc,  // ">@" frames with a four-digit CRC-16
};

// Where a reply of the family has its status character: "$" for success, "!" for an error.
constexpr std::size_t StatusPosition(FrameFamily family) { return family == FrameFamily::Bcc ? 3 : 7; }

// The form a command's reply must have before its check code is looked at.
struct ReplyForm {
    FrameFamily family;
    std::size_t length;        // the exact length, or the shortest one with atLeast
    bool atLeast = false;
    // The length of the unit's own error form, which the command interprets after the check:
    // taken without the status test. 0 when the command has none.
    std::size_t errorLength = 0;
};

// True when the reply has the form: it ends with "\r", and it is of the error form's length or of
// the reply's length with no "!" at the status position.
bool HasReplyForm(std::string_view reply, const ReplyForm& form);

// Sends frame and accepts the reply into the link's buffer. The transport code as Transact gave
// it; RC_BAD_REPLY when the reply does not have the form; RC_BCC_MISMATCH or RC_CRC_MISMATCH when
// its check code is wrong; else RC_OK.
ResultCode SendAndCheck(UnitLink& link, std::string_view frame, const ReplyForm& form);

}  // namespace hr5

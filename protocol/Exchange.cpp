#include "protocol/Exchange.h"

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"

namespace hr5 {

bool HasReplyForm(std::string_view reply, const ReplyForm& form) {
    // Every text reply closes with "\r": one that ends in another byte was cut short or ran on,
    // and its check code, which stands before the terminator, would not show it.
    if (reply.empty() || reply.back() != '\r') return false;
    if (form.errorLength != 0 && reply.size() == form.errorLength) return true;
    const bool lengthFits = form.atLeast ? reply.size() >= form.length : reply.size() == form.length;
    const std::size_t status = StatusPosition(form.family);
    return lengthFits && status < reply.size() && reply[status] != '!';
}

ResultCode SendAndCheck(UnitLink& link, std::string_view frame, const ReplyForm& form) {
    const ResultCode rc = link.Transact(frame);
    if (rc != RC_OK) return rc;
    if (!HasReplyForm(link.Reply(), form)) return RC_BAD_REPLY;
    return form.family == FrameFamily::Bcc ? CheckBccReply(link) : CheckCrcReply(link);
}

}  // namespace hr5

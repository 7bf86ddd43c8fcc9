#include "protocol/RelayAreas.h"

#include <string>
#include <string_view>

#include "link/UnitLink.h"
#include "protocol/CheckCodes.h"
#include "protocol/Exchange.h"
#include "protocol/ReplyLayout.h"

namespace hr5 {

namespace {
constexpr std::string_view kReadLFrame = "<EE#RCCL0000102301\r";
constexpr std::string_view kReadRFrame = "<EE#RCCR000020471E\r";
constexpr std::string_view kNextPartFrame = "<EE3C&\r";
constexpr std::size_t kWritePiece = 2000;

using R = RelayReadReply;

// Requests a piece and appends its data, which runs from `dataAt` up to the check and terminator.
ResultCode ReadPiece(UnitLink& link, std::string_view frame, std::size_t length, std::size_t dataAt,
                     bool continues, std::string& area) {
    const ResultCode rc = SendAndCheck(link, frame, {FrameFamily::Bcc, length});
    if (rc != RC_OK) return rc;
    const std::size_t tail = 2 + (continues ? 2 : 1);
    area.append(link.Reply().substr(dataAt, length - dataAt - tail));
    return RC_OK;
}

// Reads one area: the first piece, `middles` continuing pieces, then the last piece.
ResultCode ReadArea(UnitLink& link, std::string_view firstFrame, int middles, std::size_t lastLength,
                    std::string& area) {
    ResultCode rc = ReadPiece(link, firstFrame, R::kFirstLength, R::kFirstDataAt, true, area);
    for (int i = 0; rc == RC_OK && i < middles; ++i) {
        rc = ReadPiece(link, kNextPartFrame, R::kNextLength, R::kNextDataAt, true, area);
    }
    if (rc == RC_OK) rc = ReadPiece(link, kNextPartFrame, lastLength, R::kNextDataAt, false, area);
    return rc;
}

// Writes one area in pieces of 2000 characters; every frame but the last continues.
ResultCode WriteArea(UnitLink& link, std::string_view command, const std::string& area) {
    for (std::size_t at = 0; at < area.size(); at += kWritePiece) {
        const bool last = at + kWritePiece >= area.size();
        std::string text = at == 0 ? std::string(command) : std::string("<EE");
        text.append(area, at, kWritePiece);
        const ResultCode rc = SendAndCheck(link, BccFrame(text, !last),
                                           last ? RelayWriteReply::kLastForm : RelayWriteReply::kContinuedForm);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}
}  // namespace

ResultCode ReadRelayAreas(UnitLink& link) {
    link.lAreaText.clear();
    ResultCode rc = ReadArea(link, kReadLFrame, 1, R::kLastLLength, link.lAreaText);
    if (rc != RC_OK) {
        link.lAreaText.clear();
        return rc;
    }
    link.rAreaText.clear();
    rc = ReadArea(link, kReadRFrame, 3, R::kLastRLength, link.rAreaText);
    if (rc != RC_OK) {
        link.lAreaText.clear();
        link.rAreaText.clear();
    }
    return rc;
}

ResultCode WriteRelayAreas(UnitLink& link) {
    ResultCode rc = RC_BAD_REPLY;
    // Only a complete save may go back into a unit; a partial one would overwrite good words.
    if (link.lAreaText.size() == kLAreaLength && link.rAreaText.size() == kRAreaLength) {
        rc = WriteArea(link, "<EE#WCCL00001023", link.lAreaText);
        if (rc == RC_OK) rc = WriteArea(link, "<EE#WCCR00002047", link.rAreaText);
    }
    link.lAreaText.clear();
    link.rAreaText.clear();
    return rc;
}

}  // namespace hr5

#include "update/FirmwareTransfer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "link/UnitLink.h"
#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "protocol/Exchange.h"
#include "protocol/ReplyLayout.h"
#include "update/Staging.h"
#include "update/StagingFiles.h"
#include "update/WriteToken.h"

namespace hr5 {

namespace {
using R = FirmwareWriteReply;

// ">@EEE" and the frame number as two hex digits.
std::string FrameHead(unsigned number) { return ">@EEE" + Hex(number, 2); }

// The challenge of a handshake reply, as the answer that goes into the key.
std::string AnswerTo(const UnitLink& link) { return ChallengeAnswer(FieldOf(link.Reply(), R::kChallenge)); }

// Every ending of a transfer whose file was opened: close it, remove it and its directory.
ResultCode EndTransfer(UnitLink& link, ResultCode result, int& progress) {
    link.imageFile.reset();
    StagingArea::Remove();
    progress = 100;
    return result;
}

ResultCode OpenStagedImage(UnitLink& link) {
    const std::string path = StagingArea::FilePath();
    if (path.empty()) return RC_IMAGE_FILE_FAILED;
    link.imageFile.reset(staging::OpenForReading(path));
    return link.imageFile ? RC_OK : RC_IMAGE_FILE_FAILED;
}

ResultCode MeasureStagedImage(UnitLink& link) {
    std::FILE* const file = link.imageFile.get();
    if (::fseeko(file, 0, SEEK_END) != 0) return RC_IMAGE_FILE_FAILED;
    const off_t length = ::ftello(file);
    if (length < 0 || ::fseeko(file, 0, SEEK_SET) != 0) return RC_IMAGE_FILE_FAILED;
    const auto blocks = static_cast<std::uint64_t>(length / static_cast<off_t>(BLOCK_TEXT_LENGTH)) +
                        (length % static_cast<off_t>(BLOCK_TEXT_LENGTH) != 0 ? 1 : 0);
    // An empty file has nothing to send and must not reach the progress division; more blocks than
    // a 16-bit block number reaches cannot be sent either.
    if (blocks == 0 || blocks > 0xFFFF) {
        link.blockCount = 0;
        return RC_IMAGE_FILE_FAILED;
    }
    link.blockCount = static_cast<std::uint16_t>(blocks);
    return RC_OK;
}

// Frames 00, 01 and 02: two challenges, then the encrypted write token.
ResultCode Handshake(UnitLink& link) {
    ResultCode rc = SendAndCheck(link, CrcFrame(FrameHead(0) + "#1FWEBW1" + "0", true), R::kHandshakeForm);
    if (rc != RC_OK) return rc;
    const std::string answer1 = AnswerTo(link);

    rc = SendAndCheck(link, CrcFrame(FrameHead(1), true), R::kHandshakeForm);
    if (rc != RC_OK) return rc;
    const std::string answer2 = AnswerTo(link);

    // Without a good encryption nothing is sent: never the plain token.
    const std::string token = EncryptWriteToken(answer1, answer2);
    if (token.size() != 32) return RC_IMAGE_FILE_FAILED;
    return SendAndCheck(link, CrcFrame(FrameHead(2) + "99" + token, true), R::kDataForm);
}
}  // namespace

std::string ChallengeAnswer(std::string_view fourCharacters) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int c = i < fourCharacters.size() ? static_cast<unsigned char>(fourCharacters[i]) : '0';
        const int digit = c < 'A' ? c - 48 : (c < 'a' ? c - 55 : c - 87);
        v = v * 16 + digit;
    }
    // Modulo 2^16, so that characters outside the hex digits still give one defined value.
    const auto value = static_cast<std::uint16_t>(v);
    const auto rotated = static_cast<std::uint16_t>((value >> 2) | (value << 14));
    return Hex(rotated, 4);
}

ResultCode WriteFirmwareBlock(UnitLink& link, std::uint16_t n, int& progress) {
    if (n == 1) {
        // A new transfer: a stream left from an earlier one is not read on.
        link.imageFile.reset();
        if (const ResultCode rc = OpenStagedImage(link); rc != RC_OK) return rc;
        ResultCode rc = MeasureStagedImage(link);
        if (rc == RC_OK) rc = Handshake(link);
        if (rc != RC_OK) return EndTransfer(link, rc, progress);
    } else if (n == 0 || !link.imageFile || link.blockCount == 0) {
        return RC_IMAGE_FILE_FAILED;  // out of order: no transfer is running
    }

    std::FILE* const file = link.imageFile.get();
    std::array<char, BLOCK_TEXT_LENGTH + 1> text{};
    const std::size_t got = std::fread(text.data(), 1, BLOCK_TEXT_LENGTH, file);
    if (got == 0 || std::ferror(file)) return EndTransfer(link, RC_IMAGE_FILE_FAILED, progress);
    // The last block is the one after which no text remains, even when it is a full one.
    const int next = std::fgetc(file);
    const bool last = next == EOF;
    if (!last) std::ungetc(next, file);
    if (std::ferror(file)) return EndTransfer(link, RC_IMAGE_FILE_FAILED, progress);

    const std::string frame = CrcFrame(FrameHead((n + 2u) % 256u) + std::string(text.data(), got), !last);
    const ResultCode rc = SendAndCheck(link, frame, R::kDataForm);
    if (rc == RC_OK && !last) {
        progress = static_cast<int>(std::min(100u, n * 100u / link.blockCount));
        return RC_OK;
    }
    return EndTransfer(link, rc, progress);
}

}  // namespace hr5

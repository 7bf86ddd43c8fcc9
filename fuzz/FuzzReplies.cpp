// Any bytes as the unit's replies: the input, cut after each "\r", answers the frames of every
// command in turn (status, STRD 00/01, MODSP, SHRS, relay read and write, FWUD, raw image, FWEBW);
// once the pieces run out the unit falls silent. Each command runs with the replies whole or in
// one-byte fragments. Every run must end with one of the command's own result codes and
// leave nothing half done: no half-saved relay area, no staged file after the block writer ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "link/UnitLink.h"
#include "protocol/RelayAreas.h"
#include "protocol/StatusCommands.h"
#include "update/FirmwareTransfer.h"
#include "update/RawImage.h"
#include "update/Staging.h"
#include "update/UpdateModeRequest.h"

namespace hr5 {
namespace {

struct Script {
    std::deque<std::string> replies;
    std::string pending;
    std::size_t at = 0;        // how much of it was read
    std::size_t fragment = 0;  // bytes one read delivers; 0 = all there is
    bool open = false;
};

// Answers each write with the next reply; silence once they are used up.
class FuzzPort final : public SerialPort {
public:
    explicit FuzzPort(Script& s) : s_(s) {}
    ResultCode Open(const std::string&) override {
        s_.open = true;
        return RC_OK;
    }
    ResultCode Configure() override { return RC_OK; }
    void Purge() override {
        s_.pending.clear();
        s_.at = 0;
    }
    ResultCode Write(const std::uint8_t*, std::size_t, std::chrono::milliseconds) override {
        s_.pending.clear();
        s_.at = 0;
        if (!s_.replies.empty()) {
            s_.pending = std::move(s_.replies.front());
            s_.replies.pop_front();
        }
        return RC_OK;
    }
    ResultCode WaitReadable(std::chrono::milliseconds) override { return Left() == 0 ? RC_REPLY_TIMEOUT : RC_OK; }
    std::size_t BytesQueued() override { return s_.fragment == 0 ? Left() : std::min(s_.fragment, Left()); }
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        got = std::min(length, BytesQueued());
        std::memcpy(buffer, s_.pending.data() + s_.at, got);
        s_.at += got;
        return got > 0 ? RC_OK : RC_RECEIVE_FAILED;
    }
    void Close() override { s_.open = false; }
    bool IsOpen() const override { return s_.open; }

private:
    std::size_t Left() const { return s_.pending.size() - std::min(s_.at, s_.pending.size()); }
    Script& s_;
};

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void RequireCode(ResultCode rc, std::initializer_list<ResultCode> own) {
    for (ResultCode c : {RC_OK, RC_SEND_FAILED, RC_RECEIVE_FAILED, RC_SEND_TIMEOUT, RC_REPLY_TIMEOUT}) {
        if (rc == c) return;
    }
    for (ResultCode c : own) {
        if (rc == c) return;
    }
    __builtin_trap();
}

std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size, bool keepCr) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '\r' || keepCr) piece.push_back(c);
        if (c == '\r') {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

void RequireSaneReply(const UnitLink& link) {
    Require(link.rxLength >= 0 && static_cast<std::size_t>(link.rxLength) <= UnitLink::kMaxReply);
    Require(link.rxBuffer[UnitLink::kMaxReply] == '\0');
}

// A fresh link per command, so one command's state never helps another.
struct Session {
    Script script;
    UnitLink link;
    Session(const std::vector<std::string>& pieces, std::size_t fragment)
        : link(std::make_unique<FuzzPort>(script)) {
        script.replies.assign(pieces.begin(), pieces.end());
        script.fragment = fragment;
        // The fake port never blocks: silence ends after two rounds, and a long reply is read whole.
        link.replyRound = std::chrono::milliseconds(1000);
        link.replyWaitLimit = std::chrono::milliseconds(1000);
        link.openAttempts = 1;
        std::srand(1);  // the update request's random text, the same for every run of an input
        link.Open(u"fuzz0");
    }
};

const std::vector<std::uint8_t>& SecondImage() {
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(12 + 2100);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
        return bytes;
    }();
    return image;
}

const std::vector<std::uint8_t>& MainImage() {
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(4 + kRawBlockSize + 100);
        bytes[0] = 65;
        for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        return bytes;
    }();
    return image;
}

void RunAll(const std::vector<std::string>& text, const std::vector<std::string>& raw, std::size_t fragment,
            std::u16string_view series) {
    {
        Session s(text, fragment);
        RunStatus status;
        const ResultCode rc = RequestRunStatus(s.link, status);
        RequireCode(rc, {RC_UNIT_ERROR_42, RC_UNIT_STATE_BAD, RC_BAD_REPLY, RC_BCC_MISMATCH});
        Require(status.runFlag == 0 || status.runFlag == 1);
        Require(s.link.unitKind >= 0 && s.link.unitKind <= 4);
        RequireSaneReply(s.link);
    }
    {
        Session s(text, fragment);
        UnitStatus status;
        const ResultCode rc = ReadUnitStatus(s.link, status);
        RequireCode(rc, {RC_UNIT_ERROR_42, RC_UNIT_STATE_BAD, RC_BAD_REPLY, RC_CRC_MISMATCH});
        Require(s.link.unitKind >= 0 && s.link.unitKind <= 4);
        RequireSaneReply(s.link);
    }
    {
        Session s(text, fragment);
        UnitStatusEx statusEx;
        RequireCode(ReadUnitStatusEx(s.link, statusEx), {RC_BAD_REPLY, RC_CRC_MISMATCH});
    }
    {
        Session s(text, fragment);
        RequireCode(SwitchMode(s.link), {RC_BAD_REPLY, RC_CRC_MISMATCH});
    }
    {
        Session s(text, fragment);
        RequireCode(SendShrsRequest(s.link), {RC_BAD_REPLY, RC_CRC_MISMATCH});
    }
    {
        Session s(text, fragment);
        const ResultCode rc = ReadRelayAreas(s.link);
        RequireCode(rc, {RC_BAD_REPLY, RC_BCC_MISMATCH});
        // All or nothing: an incomplete save must never be there to be written back.
        if (rc == RC_OK) {
            Require(s.link.lAreaText.size() == kLAreaLength && s.link.rAreaText.size() == kRAreaLength);
        } else {
            Require(s.link.lAreaText.empty() && s.link.rAreaText.empty());
        }
    }
    {
        Session s(text, fragment);
        s.link.lAreaText.assign(kLAreaLength, 'A');
        s.link.rAreaText.assign(kRAreaLength, '5');
        RequireCode(WriteRelayAreas(s.link), {RC_BAD_REPLY, RC_BCC_MISMATCH});
        Require(s.link.lAreaText.empty() && s.link.rAreaText.empty());
    }
    {
        Session s(text, fragment);
        RequireCode(RequestUpdateMode(s.link, series, u"04.60"), {RC_BAD_REPLY, RC_CRC_MISMATCH});
    }
    {
        Session s(raw, fragment);
        const auto& image = MainImage();
        RequireCode(WriteRawImage(s.link, image.data(), static_cast<std::uint32_t>(image.size())), {RC_BAD_REPLY});
    }
    {
        Session s(text, fragment);
        const auto& image = SecondImage();
        Require(StageFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size())) == RC_OK);
        ResultCode rc = RC_OK;
        int progress = 0;
        for (std::uint16_t n = 1; rc == RC_OK && progress < 100; ++n) {
            Require(n < 100);  // 4224 hex characters are two blocks
            rc = WriteFirmwareBlock(s.link, n, progress);
            RequireCode(rc, {RC_IMAGE_FILE_FAILED, RC_BAD_REPLY, RC_CRC_MISMATCH});
            Require(progress >= 0 && progress <= 100);
        }
        // However it ended, the staged file is closed and gone.
        Require(s.link.imageFile == nullptr);
        Require(StagingArea::FilePath().empty());
        StagingArea::Remove();
    }
}

}  // namespace
}  // namespace hr5

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = hr5::Pieces(data, size, true);
    const auto raw = hr5::Pieces(data, size, false);
    // Whole replies or one-byte fragments, and the series whose frame count the request uses, as
    // the input's length decides: every input runs once, and the fuzzer reaches all of them.
    static const char16_t* const kSeries[] = {u"V2", u"V4", u"LC"};
    hr5::RunAll(text, raw, size % 2, kSeries[(size / 2) % 3]);
    return 0;
}

#include "tests/support/ScriptedPort.h"

#include <algorithm>
#include <cstring>

namespace hr5::test {

ResultCode ScriptedPort::Open(const std::string&) {
    ++s_->opens;
    s_->open = s_->openResult == RC_OK;
    return s_->openResult;
}

ResultCode ScriptedPort::Write(const std::uint8_t* data, std::size_t length,
                               std::chrono::milliseconds timeout) {
    s_->writeTimeouts.push_back(timeout);
    s_->written.emplace_back(reinterpret_cast<const char*>(data), length);
    if (!s_->replies.empty()) {
        s_->pendingReply = s_->replies.front();
        s_->replies.pop_front();
    }
    return RC_OK;
}

WaitResult ScriptedPort::WaitReadable(std::chrono::milliseconds timeout) {
    s_->waits.push_back(timeout);
    if (s_->lineLost) return WaitResult::LineLost;
    return s_->pendingReply.empty() ? WaitResult::Timeout : WaitResult::Readable;
}

std::ptrdiff_t ScriptedPort::Read(std::uint8_t* buffer, std::size_t length) {
    const std::size_t n = std::min(length, s_->pendingReply.size());
    std::memcpy(buffer, s_->pendingReply.data(), n);
    s_->pendingReply.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
}

}  // namespace hr5::test

/*
 * Plays a serial port from the shared state a test holds: each write is recorded and takes the
 * next scripted reply, waits report that reply or a lost line, and reads drain it.
 */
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
    // With no replies left, the pending reply is kept as it was rather than cleared.
    if (!s_->replies.empty()) {
        s_->pendingReply = s_->replies.front();
        s_->replies.pop_front();
    }
    return RC_OK;
}

ResultCode ScriptedPort::WaitReadable(std::chrono::milliseconds timeout) {
    s_->waits.push_back(timeout);
    // A lost line takes precedence over any pending reply.
    if (s_->lineLost) return RC_RECEIVE_FAILED;
    return s_->pendingReply.empty() ? RC_REPLY_TIMEOUT : RC_OK;
}

ResultCode ScriptedPort::Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = std::min(length, s_->pendingReply.size());
    std::memcpy(buffer, s_->pendingReply.data(), got);
    s_->pendingReply.erase(0, got);
    // Reading once the reply has been drained counts as a failed receive, not an empty success.
    return got > 0 ? RC_OK : RC_RECEIVE_FAILED;
}

}  // namespace hr5::test

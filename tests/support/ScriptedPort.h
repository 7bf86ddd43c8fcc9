#pragma once
// A SerialPort that answers each write with the next scripted reply: for replies a real unit
// would rarely produce. Everything written is kept for the test to inspect.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/SerialPort.h"

namespace hr5::test {

struct ScriptedPortState {
    std::deque<std::string> replies;   // one per write; an empty string means "no reply"
    std::vector<std::string> written;  // each write as sent
    std::string pendingReply;          // what the current reply still has to deliver
    bool open = false;
    bool lineLost = false;             // when set, waits report a lost line
    ResultCode openResult = RC_OK;
    bool configureResult = true;
    int opens = 0;
    std::vector<std::chrono::milliseconds> waits;          // the time-out of each WaitReadable
    std::vector<std::chrono::milliseconds> writeTimeouts;  // the deadline given to each write
};

class ScriptedPort final : public SerialPort {
public:
    explicit ScriptedPort(std::shared_ptr<ScriptedPortState> state) : s_(std::move(state)) {}

    ResultCode Open(const std::string&) override;
    ResultCode Configure() override { return s_->configureResult ? RC_OK : RC_PORT_SETUP_FAILED; }
    void Purge() override { s_->pendingReply.clear(); }
    ResultCode Write(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds) override;
    ResultCode WaitReadable(std::chrono::milliseconds) override;
    std::size_t BytesQueued() override { return s_->pendingReply.size(); }
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override;
    void Close() override { s_->open = false; }
    bool IsOpen() const override { return s_->open; }

private:
    std::shared_ptr<ScriptedPortState> s_;
};

}  // namespace hr5::test

#include "link/UnitLink.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace hr5 {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Time on the line for `length` bytes at 11 bits a byte (start, 8 data, parity, stop), rounded up.
milliseconds LineTime(std::size_t length, unsigned baud) {
    const auto bytes = std::min<std::uint64_t>(length, kLongestWait.count());
    const std::uint64_t bitsPerSecond = std::max(1u, baud);
    const std::uint64_t ms = (bytes * 11 * 1000 + bitsPerSecond - 1) / bitsPerSecond;
    return milliseconds(std::min<std::uint64_t>(ms, kLongestWait.count()));
}
}  // namespace

UnitLink::UnitLink() : UnitLink(MakePlatformSerialPort()) {}

UnitLink::UnitLink(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

UnitLink::~UnitLink() { Close(); }

void UnitLink::Reset() {
    Close();
    imageFile.reset();
    portPath.clear();
    rxBuffer.fill(0);
    rxLength = 0;
    lAreaText.clear();
    rAreaText.clear();
    unitKind = 0;
    blockCount = 0;
    openFailure = {};
}

ResultCode UnitLink::Open(std::u16string_view portName) {
    Close();  // never lose a descriptor that is still open
    openFailure = {};
    portPath = DevicePathOf(portName);
    if (portPath.empty() || !port_) {
        openFailure.error = RefusedPortNameError();
        return RC_PORT_OPEN_FAILED;
    }
    ResultCode rc = RC_PORT_OPEN_FAILED;
    for (int attempt = 0; attempt < std::max(1, openAttempts); ++attempt) {
        rc = port_->Open(portPath);
        if (rc == RC_OK) break;
    }
    if (rc != RC_OK) {
        openFailure = port_->LastOpenFailure();
        port_->Close();
        return rc == RC_PORT_IN_USE ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    }
    if (port_->Configure() != RC_OK) {
        port_->Close();
        return RC_PORT_SETUP_FAILED;
    }
    return RC_OK;
}

void UnitLink::Close() {
    if (port_ && port_->IsOpen()) port_->Close();
}

bool UnitLink::IsOpen() const { return port_ && port_->IsOpen(); }

ResultCode UnitLink::Transact(const void* frame, std::size_t length, ReplyRule rule) {
    if (!IsOpen() || (frame == nullptr && length > 0)) return RC_SEND_FAILED;
    port_->Purge();
    // A whole block must fit through a slow line: the deadline grows with the bytes to send.
    const ResultCode written = port_->Write(static_cast<const std::uint8_t*>(frame), length,
                                            writeTimeout + LineTime(length, lineBaud));
    const ResultCode sent =
        written == RC_OK ? RC_OK : written == RC_SEND_TIMEOUT ? RC_SEND_TIMEOUT : RC_SEND_FAILED;
    if (trace) trace("send", {static_cast<const char*>(frame), length}, sent);
    if (sent != RC_OK) return sent;
    rxBuffer.fill(0);
    rxLength = 0;
    const ResultCode received = ReceiveReply(rule);
    if (trace) trace("recv", Reply(), received);
    return received;
}

ResultCode UnitLink::ReceiveReply(ReplyRule rule) {
    // The first byte: rounds of replyRound until their sum exceeds replyWaitLimit.
    const milliseconds round = std::clamp(replyRound, milliseconds(1), kLongestWait);
    const milliseconds limit = std::min(replyWaitLimit, kLongestWait);
    milliseconds waited{0};
    for (;;) {
        const ResultCode w = port_->WaitReadable(round);
        if (w == RC_OK) break;
        if (w != RC_REPLY_TIMEOUT) return RC_RECEIVE_FAILED;  // a lost line is no time-out
        waited += round;
        if (waited > limit) return RC_REPLY_TIMEOUT;
    }

    auto* const reply = reinterpret_cast<std::uint8_t*>(rxBuffer.data());
    std::size_t kept = 0;
    std::array<std::uint8_t, 512> chunk{};
    // Reads what is there; bytes beyond the cap are read and dropped. False when the line is gone.
    auto readSome = [&](std::size_t most, std::size_t& got) {
        const std::size_t asked = std::min(most, chunk.size());
        std::size_t n = 0;
        const bool read = port_->Read(chunk.data(), asked, n) == RC_OK && n > 0;
        got = read ? std::min(n, asked) : 0;
        const std::size_t take = std::min(kMaxReply - kept, got);
        std::copy(chunk.data(), chunk.data() + take, reply + kept);
        kept += take;
        return read;
    };

    if (rule == ReplyRule::AsQueued) {
        // One-byte acknowledgements: exactly what is queued now, so a stray second byte shows.
        std::size_t remaining = std::max<std::size_t>(1, port_->BytesQueued());
        bool any = false;
        while (remaining > 0) {
            std::size_t got = 0;
            if (!readSome(remaining, got)) break;
            any = true;
            remaining -= std::min(remaining, got);
        }
        if (!any) return RC_RECEIVE_FAILED;
        rxLength = static_cast<std::int32_t>(kept);
        return RC_OK;
    }

    // Text replies arrive in fragments; read on until the carriage return that ends every one.
    // A reply that falls silent or runs out of time is kept as it is; its check rejects it.
    const auto deadline = Clock::now() + limit + round;
    for (bool first = true;; first = false) {
        if (!first) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds(0)) break;
            const ResultCode w = port_->WaitReadable(std::min(std::max(interByteGap, milliseconds(0)), left));
            if (w == RC_REPLY_TIMEOUT) break;
            if (w != RC_OK) {
                rxBuffer.fill(0);
                return RC_RECEIVE_FAILED;
            }
        }
        std::size_t got = 0;
        if (!readSome(chunk.size(), got)) {
            rxBuffer.fill(0);  // nothing of a failed exchange counts as a reply
            return RC_RECEIVE_FAILED;
        }
        if (std::find(chunk.data(), chunk.data() + got, '\r') != chunk.data() + got) break;
    }
    rxLength = static_cast<std::int32_t>(kept);
    return RC_OK;
}

}  // namespace hr5

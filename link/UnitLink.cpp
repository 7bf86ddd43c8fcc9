#include "link/UnitLink.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace hr5 {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
}  // namespace

UnitLink::UnitLink() : UnitLink(MakePlatformSerialPort()) {}

UnitLink::UnitLink(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

UnitLink::~UnitLink() {
    Close();
    if (imageFile) std::fclose(imageFile);
}

void UnitLink::Reset() {
    Close();
    if (imageFile) std::fclose(imageFile);
    imageFile = nullptr;
    portPath.clear();
    rxBuffer.fill(0);
    rxLength = 0;
    lAreaText.clear();
    rAreaText.clear();
    unitKind = 0;
    blockCount = 0;
}

std::string UnitLink::DevicePathOf(std::u16string_view portName) {
    const std::string name = Narrow(portName);
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    if (name.find('/') == std::string::npos) {
        if (name == "." || name == "..") return {};
        return "/dev/" + name;
    }
    if (name.front() != '/') return {};
    // No ".." component: a listed name must not climb out of where it points.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return {};
        start = end + 1;
    }
    return name;
}

ResultCode UnitLink::Open(std::u16string_view portName) {
    Close();
    portPath = DevicePathOf(portName);
    if (portPath.empty() || !port_) return RC_PORT_OPEN_FAILED;
    ResultCode rc = RC_PORT_OPEN_FAILED;
    for (int attempt = 0; attempt < std::max(1, openAttempts); ++attempt) {
        rc = port_->Open(portPath);
        if (rc == RC_OK) break;
    }
    if (rc != RC_OK) return rc;
    if (!port_->Configure()) {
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
    if (!IsOpen()) return RC_SEND_FAILED;
    port_->Purge();
    // A whole block must fit through a slow line: the deadline grows with the bytes to send.
    const auto lineTime = milliseconds(
        static_cast<long long>(length) * 11 * 1000 / static_cast<long long>(std::max(1u, lineBaud)));
    const ResultCode written = port_->Write(static_cast<const std::uint8_t*>(frame), length,
                                            writeTimeout + lineTime);
    if (written != RC_OK) return written;
    rxBuffer.fill(0);
    rxLength = 0;
    return ReceiveReply(rule);
}

ResultCode UnitLink::ReceiveReply(ReplyRule rule) {
    // The first byte: rounds of replyRound until their sum exceeds replyWaitLimit.
    milliseconds waited{0};
    for (;;) {
        const WaitResult w = port_->WaitReadable(replyRound);
        if (w == WaitResult::Readable) break;
        if (w != WaitResult::Timeout) return RC_RECEIVE_FAILED;
        waited += replyRound;
        if (waited > replyWaitLimit) return RC_REPLY_TIMEOUT;
    }

    std::array<std::uint8_t, 512> chunk{};
    std::size_t kept = 0;
    auto keep = [&](const std::uint8_t* data, std::size_t count) {
        const std::size_t room = kMaxReply - kept;
        const std::size_t n = std::min(room, count);
        std::copy(data, data + n, reinterpret_cast<std::uint8_t*>(rxBuffer.data()) + kept);
        kept += n;
    };

    if (rule == ReplyRule::AsQueued) {
        const std::size_t queued = std::max<std::size_t>(1, port_->BytesQueued());
        std::size_t remaining = queued;
        while (remaining > 0) {
            const std::ptrdiff_t n = port_->Read(chunk.data(), std::min(remaining, chunk.size()));
            if (n <= 0) break;
            keep(chunk.data(), static_cast<std::size_t>(n));
            remaining -= static_cast<std::size_t>(n);
        }
        if (remaining == queued) return RC_RECEIVE_FAILED;
        rxLength = static_cast<std::int32_t>(kept);
        return RC_OK;
    }

    // Text replies arrive in fragments; read on until the carriage return that ends every one.
    const auto deadline = Clock::now() + replyWaitLimit + replyRound;
    bool first = true;
    for (;;) {
        if (!first) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds(0)) break;
            const WaitResult w = port_->WaitReadable(std::min(interByteGap, left));
            if (w == WaitResult::Timeout) break;
            if (w != WaitResult::Readable) return RC_RECEIVE_FAILED;
        }
        first = false;
        const std::ptrdiff_t n = port_->Read(chunk.data(), chunk.size());
        if (n <= 0) return RC_RECEIVE_FAILED;
        keep(chunk.data(), static_cast<std::size_t>(n));
        if (std::find(chunk.data(), chunk.data() + n, '\r') != chunk.data() + n) break;
    }
    rxLength = static_cast<std::int32_t>(kept);
    return RC_OK;
}

}  // namespace hr5

#pragma once
// The one communication object: the serial session with the unit and the state the update needs
// between steps. Commands of the protocol and update layers are free functions over it.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/ResultCode.h"
#include "link/SerialPort.h"

namespace hr5 {

// Closes its stream when it goes, so that no ending of a transfer can leave the staged image open.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class UnitLink {
public:
    static constexpr std::size_t kRxBufferSize = 4096;
    static constexpr std::size_t kMaxReply = kRxBufferSize - 1;  // keeps the buffer NUL-terminated

    // How Transact decides that a reply is complete.
    enum class ReplyRule {
        // Text frames: read on until the reply ends with "\r" (or the line falls silent).
        UntilCarriageReturn,
        // What is queued when the first byte is seen, in one read: one-byte acknowledgements.
        AsQueued,
    };

    UnitLink();  // the platform's serial port
    explicit UnitLink(std::unique_ptr<SerialPort> port);
    ~UnitLink();
    UnitLink(const UnitLink&) = delete;
    UnitLink& operator=(const UnitLink&) = delete;

    // Back to the state of a new object; closes the port and a staging file that is still open.
    // The time-outs are settings, not run data, and are kept.
    void Reset();

    // On Linux "ttyACM0" means "/dev/ttyACM0" and an absolute path is used as it is; on Windows
    // "COM3" means the device \\.\COM3 (or "\\.\COM3" itself). Anything else is refused. A port that is
    // open is closed first.
    // RC_OK, RC_PORT_OPEN_FAILED, RC_PORT_SETUP_FAILED or RC_PORT_IN_USE.
    ResultCode Open(std::u16string_view portName);
    // Sends length bytes and receives the reply into rxBuffer/rxLength.
    // RC_OK, RC_SEND_FAILED, RC_RECEIVE_FAILED, RC_SEND_TIMEOUT or RC_REPLY_TIMEOUT.
    ResultCode Transact(const void* frame, std::size_t length,
                        ReplyRule rule = ReplyRule::UntilCarriageReturn);
    ResultCode Transact(std::string_view frame, ReplyRule rule = ReplyRule::UntilCarriageReturn) {
        return Transact(frame.data(), frame.size(), rule);
    }
    void Close();
    bool IsOpen() const;

    // The reply of the last successful Transact.
    std::string_view Reply() const { return {rxBuffer.data(), static_cast<std::size_t>(rxLength)}; }
    // Byte `index` of the buffer; 0 past its end.
    std::uint8_t ReplyByte(std::size_t index) const {
        return index < rxBuffer.size() ? static_cast<std::uint8_t>(rxBuffer[index]) : 0;
    }

    // The device path (UTF-8) a port name stands for, or empty when the name is refused. Defined
    // beside the platform's serial port.
    static std::string DevicePathOf(std::u16string_view portName);

    std::string portPath;
    std::array<char, kRxBufferSize> rxBuffer{};
    std::int32_t rxLength = 0;
    std::string lAreaText;
    std::string rAreaText;
    std::int32_t unitKind = 0;
    FileHandle imageFile;  // the staged second image while the block writer reads it
    std::uint16_t blockCount = 0;
    // Why the last Open failed (RefusedPortNameError() for a name that is refused); kept beside its
    // result code so that a hint can tell the cause without trying the port again.
    OpenFailure openFailure;

    // Time-outs, with the system's values; tests shorten them.
    std::chrono::milliseconds writeTimeout{5000};  // plus the write's own time on the line
    std::chrono::milliseconds replyRound{500};     // taken as at least 1 ms
    std::chrono::milliseconds replyWaitLimit{5000};  // rounds go on until their sum exceeds this
    std::chrono::milliseconds interByteGap{500};     // a text reply that falls silent this long has ended
    // After its first byte a text reply gets replyWaitLimit + replyRound in all to reach its "\r".
    int openAttempts = 10;
    unsigned lineBaud = 9600;  // for the write deadline: 11 bits a byte

    // Support transcript: called by Transact with "send" after the write and "recv" after the reply
    // (also when either fails; a failed receive passes no bytes).
    std::function<void(const char* direction, std::string_view bytes, ResultCode rc)> trace;

private:
    ResultCode ReceiveReply(ReplyRule rule);

    std::unique_ptr<SerialPort> port_;
};

// The platform's serial port (termios on POSIX, overlapped Win32 I/O on Windows).
std::unique_ptr<SerialPort> MakePlatformSerialPort();
// The system's error kept for a port name that is refused before anything is opened: EINVAL on
// POSIX, ERROR_INVALID_NAME on Windows.
int RefusedPortNameError();

}  // namespace hr5

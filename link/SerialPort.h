#pragma once
// The byte-stream port that UnitLink does its exchanges through. The POSIX backend uses termios;
// tests may put a scripted port behind the same interface.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ResultCode.h"

namespace hr5 {

// Why the last Open failed, as the system told it, so that a hint can name the cause without
// trying the port again: an errno value (ENOTTY for a device that is no serial line) and the group
// that owns the device, when it could be seen.
struct OpenFailure {
    int error = 0;         // 0: the last Open succeeded, or nothing was tried
    long long group = -1;  // -1: not known
};

enum class WaitResult {
    Readable,  // at least one byte can be read
    Timeout,   // nothing arrived in time
    LineLost,  // the other side went away (hang-up, unplug)
    Error,
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the device exclusively: RC_OK, RC_PORT_OPEN_FAILED or RC_PORT_IN_USE.
    virtual ResultCode Open(const std::string& devicePath) = 0;
    // Raw line, 9600 baud, 8 data bits, odd parity, 1 stop bit; written only where it differs.
    virtual bool Configure() = 0;
    // Drops whatever waits in both directions.
    virtual void Purge() = 0;
    // Writes every byte before the deadline: RC_OK, RC_SEND_FAILED or RC_SEND_TIMEOUT.
    virtual ResultCode Write(const std::uint8_t* data, std::size_t length,
                             std::chrono::milliseconds timeout) = 0;
    virtual WaitResult WaitReadable(std::chrono::milliseconds timeout) = 0;
    // Bytes that can be read now without waiting.
    virtual std::size_t BytesQueued() = 0;
    // Reads what is there, up to length: the count, 0 when the line went away, -1 on error.
    virtual std::ptrdiff_t Read(std::uint8_t* buffer, std::size_t length) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual OpenFailure LastOpenFailure() const { return {}; }
};

}  // namespace hr5

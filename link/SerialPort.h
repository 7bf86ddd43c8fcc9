#pragma once
// The byte-stream port that UnitLink does its exchanges through. The POSIX backend uses termios, the
// Windows one overlapped Win32 I/O; tests may put a scripted port behind the same interface. Every
// operation that can fail answers with a code of the one value space, RC_OK for success.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ResultCode.h"

namespace hr5 {

// Far beyond any wait of this tool; longer waits are taken as this, so deadlines cannot overflow.
inline constexpr std::chrono::milliseconds kLongestWait{24LL * 3600 * 1000};

// Why the last Open failed, as the system told it, so that a hint can name the cause without
// trying the port again: the system's error (an errno value on POSIX, ENOTTY for a device that is
// no serial line; a Win32 error on Windows) and the group that owns the device, when it could be seen.
struct OpenFailure {
    int error = 0;         // 0: the last Open succeeded, or nothing was tried
    long long group = -1;  // -1: not known (always on Windows)
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the device exclusively: RC_OK, RC_PORT_OPEN_FAILED or RC_PORT_IN_USE.
    virtual ResultCode Open(const std::string& devicePath) = 0;
    // Raw line, 9600 baud, 8 data bits, odd parity, 1 stop bit, written only where it differs:
    // RC_OK or RC_PORT_SETUP_FAILED.
    virtual ResultCode Configure() = 0;
    // Drops whatever waits in both directions.
    virtual void Purge() = 0;
    // Writes every byte before the deadline: RC_OK, RC_SEND_FAILED or RC_SEND_TIMEOUT.
    virtual ResultCode Write(const std::uint8_t* data, std::size_t length,
                             std::chrono::milliseconds timeout) = 0;
    // Waits for a byte to read: RC_OK when one can be read, RC_REPLY_TIMEOUT when nothing arrived
    // in time, RC_RECEIVE_FAILED when the line went away (hang-up, unplug) or the wait failed.
    virtual ResultCode WaitReadable(std::chrono::milliseconds timeout) = 0;
    // Bytes that can be read now without waiting; 0 when that cannot be told.
    virtual std::size_t BytesQueued() = 0;
    // Reads what is there, up to length; got is the count. RC_OK when at least one byte was read,
    // RC_RECEIVE_FAILED otherwise (the line went away, the read failed or nothing was there).
    virtual ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual OpenFailure LastOpenFailure() const { return {}; }
};

}  // namespace hr5

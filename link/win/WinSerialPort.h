#pragma once
// The serial port on Win32: an exclusive overlapped handle, the raw line at 9600 8O1, replies waited
// for with EV_RXCHAR. Every overlapped operation is completed (or, when the system never completes
// it, its record is left alive) before its record is used again.
#include <windows.h>

#include <memory>
#include <string>

#include "link/SerialPort.h"

namespace hr5 {

struct WinSerialOperation;

// An open that failed with `error`: RC_PORT_IN_USE when another program holds the port, else
// RC_PORT_OPEN_FAILED.
ResultCode OpenErrorResult(DWORD error);

// The line this tool needs, applied to what the driver reports: 9600 baud, 8 data bits, odd parity,
// one stop bit, binary, no flow control of either kind, no character replaced or dropped, no abort
// on a line error, DTR and RTS on.
void MakeRawLine(DCB& dcb);
// Compares what MakeRawLine sets. A parity value that is no parity at all means the driver does not
// report it (a pseudo-terminal under wine): then it is left out, as the line cannot hold it either.
bool SameLine(const DCB& current, const DCB& wanted);
// Reads wait at most 5000 ms between bytes and in all; a write gets 5000 ms plus its own time on a
// 9600-baud line (2 ms a byte), so that a whole raw block can leave before the driver gives up.
void MakeTimeouts(COMMTIMEOUTS& timeouts);
bool SameTimeouts(const COMMTIMEOUTS& current, const COMMTIMEOUTS& wanted);

class WinSerialPort final : public SerialPort {
public:
    WinSerialPort();
    ~WinSerialPort() override;
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    // devicePath is UTF-8, "\\.\COM3".
    ResultCode Open(const std::string& devicePath) override;
    ResultCode Configure() override;
    // Drops both queues and arms the wait for the first received byte before anything is sent.
    void Purge() override;
    ResultCode Write(const std::uint8_t* data, std::size_t length,
                     std::chrono::milliseconds timeout) override;
    ResultCode WaitReadable(std::chrono::milliseconds timeout) override;
    std::size_t BytesQueued() override;
    // Reads at most what is queued, so a read never waits for bytes that are not there.
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override;
    void Close() override;
    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
    // The Win32 error of the last failed Open (ERROR_NOT_SUPPORTED for a device that is no serial
    // port); no group on Windows.
    OpenFailure LastOpenFailure() const override { return lastFailure_; }

    // How many times Configure wrote the line settings and the time-outs (only where they differ).
    int settingsWrites() const { return settingsWrites_; }
    int timeoutWrites() const { return timeoutWrites_; }

private:
    using OperationPtr = std::unique_ptr<WinSerialOperation>;

    bool Arm();
    // Completes a pending operation (cancelling it first); a record the system does not give back
    // in time is left alive for it and replaced.
    void Finish(OperationPtr& op);
    // The input queue's length; false when the port reports an error (a lost line among them).
    bool Queued(DWORD& count);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OperationPtr wait_;
    OperationPtr read_;
    OperationPtr write_;
    bool armFailed_ = false;
    int settingsWrites_ = 0;
    int timeoutWrites_ = 0;
    OpenFailure lastFailure_;
};

}  // namespace hr5

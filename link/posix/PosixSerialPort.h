#pragma once
// The serial port on termios: raw 9600 8O1, exclusive, non-blocking, waits with poll().
#include <sys/stat.h>
#include <termios.h>

#include <string>

#include "link/SerialPort.h"

namespace hr5 {

// The line this tool needs, applied to the settings the driver reports: 9600 baud, 8 data bits, odd
// parity (never mark or space), 1 stop bit; no line discipline between the unit's bytes and ours
// (a firmware image holds every byte value), and no modem lines that could hang the port up when
// a USB unit drops its carrier.
void MakeRawLine(termios& t);
// Whether two settings agree in everything MakeRawLine sets; parity only where the line can hold it.
bool SameLineSettings(const termios& a, const termios& b, bool withParity);

// A character device that may be a unit's line: not the caller's own terminal, the console or a
// virtual console.
bool MayBeUnitPort(const struct stat& st);

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    ResultCode Open(const std::string& devicePath) override;
    ResultCode Configure() override;
    void Purge() override;
    ResultCode Write(const std::uint8_t* data, std::size_t length,
                     std::chrono::milliseconds timeout) override;
    ResultCode WaitReadable(std::chrono::milliseconds timeout) override;
    std::size_t BytesQueued() override;
    ResultCode Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    OpenFailure LastOpenFailure() const override { return lastFailure_; }

    int fd() const { return fd_; }
    // How many times Configure wrote the line settings (they are written only when they differ).
    int settingsWrites() const { return settingsWrites_; }

private:
    int fd_ = -1;
    bool exclusive_ = false;
    bool holdsParity_ = true;  // false on a pseudo-terminal
    int settingsWrites_ = 0;
    OpenFailure lastFailure_;
};

}  // namespace hr5

#pragma once
// The serial port on termios: raw 9600 8O1, exclusive, non-blocking, waits with poll().
#include <string>

#include "link/SerialPort.h"

namespace hr5 {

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

    int fd() const { return fd_; }
    // How many times Configure wrote the line settings (they are written only when they differ).
    int settingsWrites() const { return settingsWrites_; }

private:
    int fd_ = -1;
    bool exclusive_ = false;
    bool holdsParity_ = true;  // false on a pseudo-terminal
    int settingsWrites_ = 0;
};

}  // namespace hr5

#include "link/posix/PosixSerialPort.h"

#include "link/UnitLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace hr5 {

namespace {
using Clock = std::chrono::steady_clock;

// The settings this tool needs, applied to what the driver reports.
void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

// Parity is left out: a pseudo-terminal cannot hold it and reads back without it.
bool SameLine(const termios& a, const termios& b) {
    const tcflag_t cmask = CSIZE | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    const tcflag_t imask = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
    const tcflag_t lmask = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    return (a.c_cflag & cmask) == (b.c_cflag & cmask) && (a.c_iflag & imask) == (b.c_iflag & imask) &&
           (a.c_oflag & OPOST) == (b.c_oflag & OPOST) && (a.c_lflag & lmask) == (b.c_lflag & lmask) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool SameIncludingParity(const termios& a, const termios& b) {
    const tcflag_t pmask = PARENB | PARODD;
    return SameLine(a, b) && (a.c_cflag & pmask) == (b.c_cflag & pmask);
}

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

PosixSerialPort::~PosixSerialPort() { Close(); }

ResultCode PosixSerialPort::Open(const std::string& devicePath) {
    Close();
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    // Root passes TIOCEXCL, so the advisory lock is what tells another holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    fd_ = fd;
    return RC_OK;
}

bool PosixSerialPort::Configure() {
    if (fd_ < 0) return false;
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) return false;
    termios wanted = current;
    MakeRaw(wanted);
    if (SameIncludingParity(current, wanted)) return true;
    ++settingsWrites_;
    if (::tcsetattr(fd_, TCSANOW, &wanted) == 0) return true;
    // A pty refuses a change that is only the parity it cannot hold; what it can hold is right.
    termios now{};
    return errno == EINVAL && ::tcgetattr(fd_, &now) == 0 && SameLine(now, wanted);
}

void PosixSerialPort::Purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

ResultCode PosixSerialPort::Write(const std::uint8_t* data, std::size_t length,
                                  std::chrono::milliseconds timeout) {
    if (fd_ < 0) return RC_SEND_FAILED;
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return RC_SEND_FAILED;
        const int left = MillisLeft(deadline);
        if (left == 0) return RC_SEND_TIMEOUT;
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) return RC_SEND_FAILED;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return RC_SEND_FAILED;
    }
    // Bytes count as sent when they left our queue, not when the peer has read them.
    while (true) {
        int pending = 0;
        if (::ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) break;
        if (MillisLeft(deadline) == 0) return RC_SEND_TIMEOUT;
        ::usleep(1000);
    }
    return RC_OK;
}

WaitResult PosixSerialPort::WaitReadable(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return WaitResult::Error;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Error;
        }
        if (r == 0) return WaitResult::Timeout;
        if (p.revents & POLLIN) return WaitResult::Readable;
        if (p.revents & (POLLHUP | POLLERR)) return WaitResult::LineLost;
        return WaitResult::Error;
    }
}

std::size_t PosixSerialPort::BytesQueued() {
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

std::ptrdiff_t PosixSerialPort::Read(std::uint8_t* buffer, std::size_t length) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, length);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;  // the line went away
        return -1;
    }
}

void PosixSerialPort::Close() {
    if (fd_ < 0) return;
    // TIOCEXCL would outlive us on a pty whose other side stays open.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    exclusive_ = false;
}

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace hr5

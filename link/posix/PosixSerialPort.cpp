#include "link/posix/PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "link/UnitLink.h"
#include "model/TextCodec.h"

namespace hr5 {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr tcflag_t kInputFlags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kLocalFlags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
// The address bit came with Linux 6.0; glibc's header does not name it. A driver that has no use
// for it clears it, as a pty does.
#ifdef ADDRB
constexpr tcflag_t kAddressBit = ADDRB;
#else
constexpr tcflag_t kAddressBit = 0x20000000;
#endif
// Mark/space parity or the address bit, left set by another program, would make odd parity
// something else; they are cleared and compared with the rest.
constexpr tcflag_t kControlFlags = CSIZE | CSTOPB | CRTSCTS | CLOCAL | CREAD | CMSPAR | kAddressBit;
constexpr tcflag_t kParityFlags = PARENB | PARODD;

// The kernel clears PARENB on a pseudo-terminal, so it never reads back as set there.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;  // Unix98 slaves, legacy slaves
}

Clock::time_point DeadlineAfter(milliseconds timeout) {
    return Clock::now() + std::clamp(timeout, milliseconds(0), kLongestWait);
}

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}
}  // namespace

void MakeRawLine(termios& t) {
    t.c_iflag &= ~kInputFlags;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~kLocalFlags;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS | CMSPAR | kAddressBit);
    t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    // VMIN 1 makes a read with nothing there EAGAIN, so a read of 0 always means a lost line.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

bool SameLineSettings(const termios& a, const termios& b, bool withParity) {
    const tcflag_t cmask = kControlFlags | (withParity ? kParityFlags : 0);
    return (a.c_cflag & cmask) == (b.c_cflag & cmask) &&
           (a.c_iflag & kInputFlags) == (b.c_iflag & kInputFlags) &&
           (a.c_oflag & OPOST) == (b.c_oflag & OPOST) &&
           (a.c_lflag & kLocalFlags) == (b.c_lflag & kLocalFlags) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool MayBeUnitPort(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    const unsigned n = minor(st.st_rdev);
    // The caller's own terminal (/dev/tty), the console, the pty multiplexer and the virtual
    // consoles are terminals, but never a unit's line.
    if (m == 5 && n <= 2) return false;
    return !(m == 4 && n < 64);
}

PosixSerialPort::~PosixSerialPort() { Close(); }

ResultCode PosixSerialPort::Open(const std::string& devicePath) {
    Close();
    lastFailure_ = {};
    const auto fail = [this](int error, long long group) {
        lastFailure_ = {error, group};
        return error == EBUSY || error == EWOULDBLOCK ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    };
    // Nothing but a terminal device is opened, let alone locked or written: a file, a FIFO or
    // another device would swallow the frames.
    struct stat named {};
    if (::stat(devicePath.c_str(), &named) != 0) return fail(errno, -1);
    if (!MayBeUnitPort(named)) return fail(ENOTTY, named.st_gid);
    // No controlling terminal, and no wait for a carrier that a USB unit may never raise.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno, named.st_gid);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !MayBeUnitPort(opened) || opened.st_rdev != named.st_rdev || !::isatty(fd)) {
        ::close(fd);
        return fail(ENOTTY, named.st_gid);
    }
    // Root passes TIOCEXCL, so the advisory lock is what tells another holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err, named.st_gid);
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    holdsParity_ = !IsPseudoTerminal(fd);
    fd_ = fd;
    return RC_OK;
}

ResultCode PosixSerialPort::Configure() {
    if (fd_ < 0) return RC_PORT_SETUP_FAILED;
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) return RC_PORT_SETUP_FAILED;
    termios wanted = current;
    MakeRawLine(wanted);
    if (SameLineSettings(current, wanted, holdsParity_)) return RC_OK;
    ++settingsWrites_;
    if (::tcsetattr(fd_, TCSANOW, &wanted) == 0) return RC_OK;
    // A pty refuses a request whose parity it cannot hold, after taking the rest of it.
    termios now{};
    const bool held =
        errno == EINVAL && !holdsParity_ && ::tcgetattr(fd_, &now) == 0 && SameLineSettings(now, wanted, false);
    return held ? RC_OK : RC_PORT_SETUP_FAILED;
}

void PosixSerialPort::Purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

ResultCode PosixSerialPort::Write(const std::uint8_t* data, std::size_t length,
                                  std::chrono::milliseconds timeout) {
    if (fd_ < 0 || (data == nullptr && length > 0)) return RC_SEND_FAILED;
    // What a failed write left queued is dropped: it is no use to the unit, and a serial driver
    // would otherwise hold close() until it has trickled out.
    auto abandon = [this](ResultCode rc) {
        ::tcflush(fd_, TCOFLUSH);
        return rc;
    };
    const auto deadline = DeadlineAfter(timeout);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return abandon(RC_SEND_FAILED);  // EIO: the line went away
        const int left = MillisLeft(deadline);
        if (left == 0) return abandon(RC_SEND_TIMEOUT);
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) return abandon(RC_SEND_FAILED);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return abandon(RC_SEND_FAILED);
    }
    // The write is done when the bytes have left the driver's queue, as on the unit's own side.
    for (;;) {
        int pending = 0;
        if (::ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) break;
        if (MillisLeft(deadline) == 0) return abandon(RC_SEND_TIMEOUT);
        ::usleep(1000);
    }
    return RC_OK;
}

ResultCode PosixSerialPort::WaitReadable(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return RC_RECEIVE_FAILED;
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return RC_RECEIVE_FAILED;
        }
        if (r == 0) return RC_REPLY_TIMEOUT;
        // A hung-up tty also reports POLLIN; its read then returns 0 and is taken as lost there.
        if (p.revents & POLLIN) return RC_OK;
        return RC_RECEIVE_FAILED;  // hung up, a line error, or no descriptor
    }
}

std::size_t PosixSerialPort::BytesQueued() {
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

ResultCode PosixSerialPort::Read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (fd_ < 0 || buffer == nullptr || length == 0) return RC_RECEIVE_FAILED;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, length);
        // 0: hung up; EIO: the other side is gone; EAGAIN: nothing was there.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return RC_RECEIVE_FAILED;
        got = static_cast<std::size_t>(n);
        return RC_OK;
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
    holdsParity_ = true;
}

std::string UnitLink::DevicePathOf(std::u16string_view portName) {
    const std::string name = ToUtf8Strict(portName).value_or(std::string());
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
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return {};
        start = end + 1;
    }
    return name;
}

int RefusedPortNameError() { return EINVAL; }

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace hr5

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

// Longer waits than this are taken as this, so deadlines cannot overflow.
constexpr milliseconds kLongestWait{24LL * 3600 * 1000};

constexpr tcflag_t kInputFlags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kLocalFlags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kControlFlags = CSIZE | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kParityFlags = PARENB | PARODD;

// The settings this tool needs, applied to what the driver reports: no line discipline between
// the unit's bytes and ours (a firmware image holds every byte value), and no modem lines that
// could hang the port up when a USB unit drops its carrier.
void MakeRaw(termios& t) {
    t.c_iflag &= ~kInputFlags;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~kLocalFlags;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    // VMIN 1 makes a read with nothing there EAGAIN, so a read of 0 always means a lost line.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

// Compares what MakeRaw sets; parity only where the line can hold it.
bool SameLine(const termios& a, const termios& b, bool withParity) {
    const tcflag_t cmask = kControlFlags | (withParity ? kParityFlags : 0);
    return (a.c_cflag & cmask) == (b.c_cflag & cmask) &&
           (a.c_iflag & kInputFlags) == (b.c_iflag & kInputFlags) &&
           (a.c_oflag & OPOST) == (b.c_oflag & OPOST) &&
           (a.c_lflag & kLocalFlags) == (b.c_lflag & kLocalFlags) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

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

PosixSerialPort::~PosixSerialPort() { Close(); }

ResultCode PosixSerialPort::Open(const std::string& devicePath) {
    Close();
    // No controlling terminal, and no wait for a carrier that a USB unit may never raise.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    // Root passes TIOCEXCL, so the advisory lock is what tells another holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? RC_PORT_IN_USE : RC_PORT_OPEN_FAILED;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    holdsParity_ = !IsPseudoTerminal(fd);
    fd_ = fd;
    return RC_OK;
}

bool PosixSerialPort::Configure() {
    if (fd_ < 0) return false;
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) return false;
    termios wanted = current;
    MakeRaw(wanted);
    if (SameLine(current, wanted, holdsParity_)) return true;
    ++settingsWrites_;
    if (::tcsetattr(fd_, TCSANOW, &wanted) == 0) return true;
    // A pty refuses a request whose parity it cannot hold, after taking the rest of it.
    termios now{};
    return errno == EINVAL && !holdsParity_ && ::tcgetattr(fd_, &now) == 0 && SameLine(now, wanted, false);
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

WaitResult PosixSerialPort::WaitReadable(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return WaitResult::Error;
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Error;
        }
        if (r == 0) return WaitResult::Timeout;
        // A hung-up tty also reports POLLIN; its read then returns 0 and is taken as lost there.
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
    if (fd_ < 0 || buffer == nullptr || length == 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, length);
        if (n >= 0) return n;  // 0: hung up
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;  // the other side is gone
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

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace hr5

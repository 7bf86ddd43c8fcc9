/*
 * Opens a pseudo-terminal master in raw mode and keeps one descriptor of its slave open, so a test
 * can play the unit on the master while the tool opens and closes the slave path. Write loops
 * until every byte has gone out or throws. Read and ReadUntil poll against a single deadline and
 * return whatever came, which may be short after a time-out, end of file or error. CloseMaster may
 * be called early, because it sets the descriptor to -1 and the destructor then skips it.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace hr5::test {

PtyPair::PtyPair() {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; grantpt and unlockpt
    // must succeed before the slave can be opened.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname is read once here, and the path is kept for the tool to open.
    slavePath_ = ::ptsname(master_);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    // Without an open slave the master reads EIO between two opens of the tool; keep one.
    slaveKeeper_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode on the slave too, so that no echo or line handling changes the bytes in either
    // direction.
    if (slaveKeeper_ >= 0) {
        ::tcgetattr(slaveKeeper_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slaveKeeper_, TCSANOW, &t);
    }
}

PtyPair::~PtyPair() {
    if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
    CloseMaster();
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyPair::Write(const std::string& bytes) {
    std::size_t done = 0;
    // A write may send only part of the bytes; the loop goes on from where it stopped, and zero or
    // an error throws.
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("pty write failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyPair::Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        // Zero from poll is the deadline passing, and a negative result is an error; both end the
        // read with what has come so far.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        // Never asks for more than is still missing, so bytes after the count stay in the pty for
        // the next read.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string PtyPair::ReadUntil(char end, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reading one byte at a time leaves everything after the terminator unread. An empty result
    // means nothing came before the deadline.
    while (out.empty() || out.back() != end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (::read(master_, &c, 1) != 1) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace hr5::test

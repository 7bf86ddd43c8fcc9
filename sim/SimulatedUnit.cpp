// The simulated unit's outside: its identity, the pseudo-terminal it serves on, and what the
// tests and the program read back. The unit's inside is in UnitCore.h and the files it names.
#include "sim/SimulatedUnit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "model/ModelTables.h"
#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "sim/UnitCore.h"

namespace hr5 {

namespace {
// Builds hex text from 4-digit words equal to word*7+seed, cut to length. For example, seed 0x1000
// starts "10001007".
std::string Pattern(std::size_t length, unsigned seed) {
    std::string text;
    text.reserve(length);
    for (std::size_t word = 0; text.size() < length; ++word) text += Hex(static_cast<unsigned>(word) * 7u + seed, 4);
    text.resize(length);
    return text;
}
}  // namespace

std::string ToAscii(std::u16string_view text) {
    std::string out;
    // Code units from 0x80 up each become '?'.
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string SpareField(std::string_view spare, std::size_t from, std::size_t width) {
    // Takes `width` characters from `from` and pads with '0'. For example, spare "AB", from 1,
    // width 3 gives "B00"; a start past the end gives all zeros.
    std::string field(from < spare.size() ? spare.substr(from, width) : std::string_view());
    field.resize(width, '0');
    return field;
}

std::string WithField(const std::string& reply, std::size_t at, std::size_t width, std::string_view value, bool crc) {
    const std::size_t digits = crc ? 4 : 2;
    // A reply too short for the field, or one already holding the value, comes back unchanged.
    // Otherwise the field is replaced ahead of the check digits and final byte, and the frame is
    // rebuilt with a new check code.
    if (reply.size() < at + width + digits + 1 || reply.compare(at, width, value) == 0) return reply;
    std::string covered = reply.substr(0, reply.size() - digits - 1);
    covered.replace(at, width, value);
    return crc ? CrcFrame(covered) : BccFrame(covered);
}

int KindOf(const SimConfig& c) {
    // Update-mode sub codes decide first, then the ext and model codes; 0 means no case matched.
    if (c.startInUpdateMode) {
        if (c.updateSubCode == "0000") return 1;
        if (c.updateSubCode == "0001") return 4;
    }
    if (c.extCode == "00") {
        if (c.modelCode == "00" || c.modelCode == "01" || c.modelCode == "02") return 2;
        if (c.modelCode == "09") return 1;
        return 3;
    }
    if (c.extCode == "01" || c.extCode == "02") return 4;
    return 0;
}

std::string SimSeries(const SimConfig& config) {
    if (KindOf(config) == 1) return "LC";
    // The second version character is read as a hex digit. For example, "14" gives 4 and so "V4";
    // a non-hex character gives -1 and so "UnKnown".
    if (config.versionText.size() >= 2) {
        const char c = config.versionText[1];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d >= 4) return "V4";
        if (d == 3) return "V3";
        if (d == 2) return "V2";
    }
    return "UnKnown";
}

std::string SimTargetVersionText(const SimConfig& config) {
    std::string target = ToAscii(TargetVersion(KindOf(config)));
    // The dots are removed from the kind's target version; with no target, the unit's own version
    // text is used.
    if (target.empty()) return config.versionText;
    target.erase(std::remove(target.begin(), target.end(), '.'), target.end());
    return target;
}

SimPty OpenSimPty() {
    SimPty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Each failure throws runtime_error and closes the master first.
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        if (pty.master >= 0) ::close(pty.master);
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(pty.master, name, sizeof name) != 0) {
        ::close(pty.master);
        throw std::runtime_error("no pseudo-terminal name");
    }
    pty.path = name;
    // Both ends are switched to raw mode, and the master is made non-blocking for Serve's poll
    // loop.
    termios t{};
    ::tcgetattr(pty.master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty.master, TCSANOW, &t);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    // Without an open slave the master reads EIO between two opens of the tool; keep one.
    pty.keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // If the keeper fails to open it stays -1, and every later use checks for that.
    if (pty.keeper >= 0) {
        ::tcgetattr(pty.keeper, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(pty.keeper, TCSANOW, &t);
    }
    return pty;
}

SimulatedUnit::SimulatedUnit(SimConfig config) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.ApplyConfig(config);
    d.version = config.versionText;
    d.running = config.runMode;
    // Relay areas of the wrong size are replaced by fixed hex patterns of 4096 and 8192 bytes.
    d.lArea = config.lArea.size() == 4096 ? config.lArea : Pattern(4096, 0x1000);
    d.rArea = config.rArea.size() == 8192 ? config.rArea : Pattern(8192, 0x2000);
    d.fwudVersion = config.fwudVersion ? *config.fwudVersion : ToAscii(TargetVersion(KindOf(config)));
    if (config.startInUpdateMode) d.phase = Impl::Phase::AwaitHeader;

    const SimPty pty = OpenSimPty();
    d.master = pty.master;
    d.slaveKeeper = pty.keeper;
    d.slavePath = pty.path;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(d.master);
        if (d.slaveKeeper >= 0) ::close(d.slaveKeeper);
        throw std::runtime_error("no pipe");
    }
    d.stopRead = pipeFds[0];
    d.stopWrite = pipeFds[1];
    // The thread starts last and holds a reference into the heap-held Impl, whose address does not
    // change.
    d.thread = std::thread([&d] { d.Serve(); });
}

SimulatedUnit::~SimulatedUnit() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // `stopping` is set under the lock before the pipe write wakes poll. Joining comes before
        // any descriptor is closed, so Serve never uses a closed one.
        d.stopping = true;  // a held reply is given up
        d.changed.notify_all();
    }
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(d.stopWrite, &stop, 1);
    if (d.thread.joinable()) d.thread.join();
    if (d.master >= 0) ::close(d.master);
    if (d.slaveKeeper >= 0) ::close(d.slaveKeeper);
    for (int fd : d.leftPorts) ::close(fd);
    ::close(d.stopRead);
    ::close(d.stopWrite);
}

std::string SimulatedUnit::slavePath() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->slavePath;
}

void SimulatedUnit::setPortMovedHandler(std::function<void(const std::string& newPath)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->portMoved = std::move(handler);
}

void SimulatedUnit::setConfig(const SimConfig& config) {
    // Unlike the constructor, this leaves version, run mode and phase alone, and it replaces areas
    // only when they have the exact size.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ApplyConfig(config);
    impl_->fwudVersion = config.fwudVersion ? *config.fwudVersion : ToAscii(TargetVersion(KindOf(config)));
    if (config.lArea.size() == 4096) impl_->lArea = config.lArea;
    if (config.rArea.size() == 8192) impl_->rArea = config.rArea;
}

SimConfig SimulatedUnit::config() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->cfg;
}

// Each getter returns a copy of the field taken under the mutex.
#define HR5_SIM_GET(type, name, expr)              \
    type SimulatedUnit::name() const {             \
        std::lock_guard<std::mutex> lock(impl_->mutex); \
        return impl_->expr;                        \
    }

HR5_SIM_GET(std::vector<std::string>, violations, violations)
HR5_SIM_GET(std::vector<SimFrame>, frames, frames)
HR5_SIM_GET(std::string, mainImage, mainImage)
HR5_SIM_GET(std::string, secondImage, secondImage)
HR5_SIM_GET(SimRelayWrites, relayWrites, relay)
HR5_SIM_GET(int, fwudFrameCount, fwudCount)
HR5_SIM_GET(int, fwudExpectedN, fwudN)
HR5_SIM_GET(bool, tokenAccepted, tokenOk)
HR5_SIM_GET(bool, runMode, running)
HR5_SIM_GET(std::string, versionText, version)
HR5_SIM_GET(bool, updateComplete, updateDone)
HR5_SIM_GET(bool, secondImageComplete, secondDone)
HR5_SIM_GET(std::size_t, bytesReceived, received)
#undef HR5_SIM_GET

bool SimulatedUnit::inUpdateMode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->InUpdateMode();
}

void SimulatedUnit::clearRecords() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->violations.clear();
    impl_->frames.clear();
    impl_->mainImage.clear();
    impl_->secondImage.clear();
    impl_->relay = {};
    impl_->fwudCount = 0;
    // fwudN goes back to -1. Relay areas, version and phase are kept.
    impl_->fwudN = -1;
}

bool SimulatedUnit::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Counts frames since the last clearRecords; returns false if the count is not reached within
    // the timeout.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

void SimulatedUnit::ReleaseHeldReply() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Releases every hold taken so far.
    impl_->holdsReleased = impl_->holdsTaken;
    impl_->changed.notify_all();
}

void SimulatedUnit::EndExclusiveUse() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Clears exclusive mode through the kept slave; without a keeper nothing happens.
    if (impl_->slaveKeeper >= 0) ::ioctl(impl_->slaveKeeper, TIOCNXCL);
}

std::pair<std::string, std::string> SimulatedUnit::relayAreas() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return {impl_->lArea, impl_->rArea};
}

bool SimulatedUnit::WaitForIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        // Idle means no read is being processed and the unit is neither taking raw blocks nor
        // rebooting.
        return !impl_->handling && impl_->phase != Impl::Phase::RawBlocks && impl_->phase != Impl::Phase::Rebooting;
    });
}

bool SimulatedUnit::WaitForUpdateComplete(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->updateDone; });
}

}  // namespace hr5

// The server loop and the line model: reads what the tool sends, cuts it into frames (or raw
// pieces while the unit takes the main image), hands each frame to its family's handler and
// writes the answer at the pace the configuration asks for.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <iostream>

#include "model/TextCodec.h"
#include "protocol/CheckCodes.h"
#include "sim/UnitCore.h"

namespace hr5 {

namespace {
using std::chrono::milliseconds;

// Once `in` holds more than this many bytes with no '\r', Process records them as one rejected,
// unanswered piece and drops them, so a stream without frame ends cannot grow the buffer without
// bound.
constexpr std::size_t kMaxPendingText = 8192;  // longer than any frame the tool sends
// Printable shows at most this many bytes and then the total count; Record keeps up to 4096 bytes
// of a frame regardless of this limit.
constexpr std::size_t kLoggedBytes = 160;

// CommandName and CommandNamed both scan this table linearly, so each name must be unique for a
// name to lead back to its command; "?" belongs to Unknown and is also CommandName's fallback.
constexpr std::array<std::pair<SimCommand, const char*>, 15> kCommandNames{{
    {SimCommand::Unknown, "?"},
    {SimCommand::RT, "RT"},
    {SimCommand::STRD00, "STRD00"},
    {SimCommand::STRD01, "STRD01"},
    {SimCommand::MODSP, "MODSP"},
    {SimCommand::SHRS, "SHRS"},
    {SimCommand::RCCL, "RCCL"},
    {SimCommand::RCCR, "RCCR"},
    {SimCommand::NextPart, "RCC"},
    {SimCommand::WCCL, "WCCL"},
    {SimCommand::WCCR, "WCCR"},
    {SimCommand::WriteNext, "WCC"},
    {SimCommand::FWUD, "FWUD"},
    {SimCommand::FWEBW, "FWEBW"},
    {SimCommand::RAW, "RAW"},
}};

// Where the last frame in the candidate begins: bytes before it are no frame.
std::size_t FrameStart(const std::string& candidate) {
    std::size_t best = std::string::npos;
    // Takes the largest position of any of the three openers. For example, in "xx%EE#RT00<EEyy\r",
    // "%EE#" is at 2 and "<EE" is at 10, so the result is 10; npos means no opener at all.
    for (const char* start : {"%EE#", "<EE", ">@EEE"}) {
        const std::size_t at = candidate.rfind(start);
        if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
    }
    return best;
}

bool LooksLikeText(const std::string& bytes) {
    // Each rfind with position 0 is a prefix test. A piece starting ">@EE" already counts as text
    // here, while FrameStart looks for ">@EEE".
    return bytes.rfind("%EE#", 0) == 0 || bytes.rfind(">@EE", 0) == 0 || bytes.rfind("<EE", 0) == 0;
}
}  // namespace

const char* CommandName(SimCommand command) {
    for (const auto& [c, name] : kCommandNames) {
        if (c == command) return name;
    }
    return "?";
}

std::optional<SimCommand> CommandNamed(std::string_view name) {
    for (const auto& [c, n] : kCommandNames) {
        if (name == n) return c;
    }
    return std::nullopt;
}

// Only digits and A to F pass, so lowercase hex fails; an empty string passes because all_of holds
// on an empty range.
bool IsUpperHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// '\r' becomes the two characters "\r", other control and non-ASCII bytes become "\x" plus two hex
// digits, and output stops after kLoggedBytes with the full length appended.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kLoggedBytes; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x" + Hex(c, 2);
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > kLoggedBytes) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// ---- records -----------------------------------------------------------------------------------

void SimulatedUnit::Impl::Violation(const std::string& what) {
    violations.push_back(what);
    if (cfg.logLevel >= 1) std::cerr << "hr5cpu-sim: violation: " << what << std::endl;
}

void SimulatedUnit::Impl::Record(const Outcome& o, std::string_view bytes) {
    // A frame counts as accepted exactly when its outcome has no violation; notify_all wakes
    // WaitForFrames.
    frames.push_back({CommandName(o.command), o.frame, std::string(bytes.substr(0, 4096)), !o.violation});
    if (cfg.logLevel >= 2) {
        std::cerr << "hr5cpu-sim: " << CommandName(o.command) << " " << o.frame
                  << (o.violation ? " rejected: " : ": ") << Printable(bytes) << std::endl;
    }
    changed.notify_all();
}

void SimulatedUnit::Impl::Bad(Outcome& o, const std::string& what) {
    o.violation = true;
    Violation(what);
}

void SimulatedUnit::Impl::StartMessage(const Outcome& o) {
    // Leaving a multi-frame exchange counts as a violation only if the unit's last reply was good.
    // After a bad reply the tool is expected to abandon the exchange. Either way the exchange is
    // reset.
    if (message != Message::None && lastReplyGood) {
        Violation(std::string("a multi-frame exchange was left unfinished before ") + CommandName(o.command));
    }
    message = Message::None;
}

// ---- framing -----------------------------------------------------------------------------------

bool SimulatedUnit::Impl::SplitCheck(const std::string& f, std::size_t digits, std::string& covered, bool& amp,
                                     Outcome& o) {
    // The frame is laid out as covered text, then the check digits, then an optional '&', then the
    // final byte. For example, a 2-digit frame "%EE#RT00" + 2 digits + "\r" has 11 bytes, tail 3,
    // and covered "%EE#RT00".
    amp = f.size() >= 2 && f[f.size() - 2] == '&';
    const std::size_t tail = digits + 1 + (amp ? 1 : 0);
    // At least 3 covered bytes must precede the check digits.
    if (f.size() < tail + 3) {
        o.violation = true;
        Violation("frame too short: " + Printable(f));
        return false;
    }
    covered = f.substr(0, f.size() - tail);
    const std::string got = f.substr(covered.size(), digits);
    // A 2-digit check is the block check and a 4-digit check is the CRC-16, both compared as hex
    // text.
    const std::string want = digits == 2 ? Hex(BlockCheck(covered), 2) : Hex(Crc16(covered), 4);
    if (got != want) {
        o.violation = true;
        Violation("wrong check code " + got + " (expected " + want + ") in " + Printable(f));
        return false;
    }
    return true;
}

void SimulatedUnit::Impl::Process(std::unique_lock<std::mutex>& lock) {
    // Runs with the lock held; the loop ends as soon as a handler moves the unit into a phase
    // where it does not listen.
    while (phase != Phase::HungUp && phase != Phase::Rebooting && phase != Phase::Silent) {
        if (phase == Phase::AwaitHeader && !in.empty()) {
            // The first 4 bytes decide between a raw header and text, so fewer than 4 bytes wait
            // for the next read.
            if (in.size() < 4) return;
            if (!LooksLikeText(in)) {
                const std::string header = in.substr(0, 4);
                in.erase(0, 4);
                HandleRawHeader(header, lock);
                continue;
            }
        }
        if (phase == Phase::RawBlocks) {
            if (in.empty()) return;
            // Bytes fill rawBlock up to kSimRawBlock, and each full block is handled. Refreshing
            // rawActivity restarts the idle timer that Serve checks.
            const std::size_t take = std::min(in.size(), kSimRawBlock - rawBlock.size());
            rawBlock.append(in, 0, take);
            in.erase(0, take);
            rawActivity = SimClock::now();
            if (rawBlock.size() == kSimRawBlock) HandleRawBlock(lock);
            continue;
        }
        const std::size_t end = in.find('\r');
        if (end == std::string::npos) {
            if (in.size() > kMaxPendingText) {
                Outcome o;
                Violation("no frame end in " + std::to_string(in.size()) + " bytes: " + Printable(in));
                o.violation = true;
                o.answer = false;
                Record(o, in);
                in.clear();
            }
            return;
        }
        // The piece up to and including '\r' leaves `in` whether or not it turns out to be a
        // frame.
        std::string candidate = in.substr(0, end + 1);
        in.erase(0, end + 1);
        const std::size_t start = FrameStart(candidate);
        if (start == std::string::npos) {
            Outcome o;
            o.violation = true;
            Violation("bytes that are no frame: " + Printable(candidate));
            Record(o, candidate);
            continue;
        }
        // Junk before the last opener is reported and cut, and the rest is still handled as a
        // frame.
        if (start > 0) {
            Violation("bytes before a frame: " + Printable(std::string_view(candidate).substr(0, start)));
            candidate.erase(0, start);
        }
        Outcome o;
        // Frames opened with '>' carry a CRC; those opened with '%' or '<' carry a block check.
        if (candidate[0] == '>') {
            HandleCrc(candidate, o);
        } else {
            HandleBcc(candidate, o);
        }
        if (movePending) {
            // The new port is there (and announced) before the tool reads the reply on the old one.
            replyPort = master;
            MovePort(lock);
            const bool delivered = Deliver(o, candidate, lock);
            replyPort = -1;
            // A failed delivery ends processing of this read.
            if (!delivered) return;
            continue;
        }
        if (!Deliver(o, candidate, lock)) return;
    }
}

void SimulatedUnit::Impl::Serve() {
    std::unique_lock<std::mutex> lock(mutex);
    char buffer[16384];
    while (phase != Phase::HungUp) {
        // -1 waits without limit. While rebooting or taking raw blocks, poll wakes at the
        // deadline; the +1 ms lands just past it instead of waking a moment early.
        int timeout = -1;
        const auto now = SimClock::now();
        if (phase == Phase::Rebooting) {
            timeout = static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<milliseconds>(rebootUntil - now).count()) + 1);
        } else if (phase == Phase::RawBlocks) {
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<milliseconds>(rawActivity + cfg.rawIdleReset - now).count()) + 1);
        }
        lock.unlock();
        // A readable stop pipe is the destructor's signal to leave, and then nothing is read.
        pollfd p[2] = {{master, POLLIN, 0}, {stopRead, POLLIN, 0}};
        const int ready = ::poll(p, 2, timeout);
        const int pollError = ready < 0 ? errno : 0;
        ssize_t n = 0;
        if (ready > 0 && p[0].revents != 0 && p[1].revents == 0) n = ::read(master, buffer, sizeof buffer);
        const int readError = n < 0 ? errno : 0;
        lock.lock();
        // Every byte read is counted, including bytes that are later discarded while the unit
        // reboots or stays silent.
        if (n > 0) received += static_cast<std::size_t>(n);
        if (ready < 0 && pollError != EINTR) break;
        if (p[1].revents != 0) break;
        // Reboot end and raw idleness are checked after every wake, not only after a timeout.
        if (phase == Phase::Rebooting && SimClock::now() >= rebootUntil) EndReboot();
        if (phase == Phase::RawBlocks && SimClock::now() >= rawActivity + cfg.rawIdleReset) {
            // The partial block is dropped and the unit awaits a header again; the stall is
            // reported only if the last reply was good.
            if (lastReplyGood) {
                Violation("raw transfer stopped at block " + std::to_string(rawDone) + " of " +
                          std::to_string(rawBlocks));
            }
            rawBlock.clear();
            phase = Phase::AwaitHeader;
            changed.notify_all();
        }
        // EAGAIN, EINTR and EIO are tolerated, and any other read error ends the loop.
        if (n < 0 && readError != EAGAIN && readError != EINTR && readError != EIO) break;
        if (n <= 0) {
            // EIO or POLLHUP without a reader: wait a little instead of spinning.
            if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR)) != 0) {
                lock.unlock();
                // Pause returning false means the stop pipe fired.
                const bool go = Pause(milliseconds(20));
                lock.lock();
                if (!go) break;
            }
            continue;
        }
        // Bytes read while rebooting or silent are discarded.
        if (phase == Phase::Rebooting || phase == Phase::Silent) continue;  // not listening
        in.append(buffer, static_cast<std::size_t>(n));
        // `handling` lets WaitForIdle tell that a read is still being processed.
        handling = true;
        Process(lock);
        handling = false;
        changed.notify_all();
    }
}

// ---- the line model ----------------------------------------------------------------------------

bool SimulatedUnit::Impl::Pause(milliseconds time) const {
    // Returns true when the time passes without a stop signal. Returns false on a stop signal or a
    // poll error, and true at once for zero or negative times.
    if (time.count() <= 0) return true;
    pollfd p{stopRead, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
}

bool SimulatedUnit::Impl::WriteAll(const char* data, std::size_t length) {
    // Loops over partial writes. On EAGAIN or EINTR it waits up to a second for room before
    // retrying, and it gives up on other errors or a stop signal.
    const int port = replyPort >= 0 ? replyPort : master;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(port, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{port, POLLOUT, 0}, {stopRead, POLLIN, 0}};
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) return false;
        if (p[1].revents) return false;
    }
    return true;
}

// Waits until `sent` bytes would have left a line of `bytesPerSecond` since `start`.
bool SimulatedUnit::Impl::Pace(SimClock::time_point start, std::size_t sent, double bytesPerSecond) const {
    // The deadline is start plus sent divided by the rate, in seconds. For example, 25 bytes at
    // 960 bytes per second are due about 26 ms after start; a past deadline returns at once.
    const auto due = start + std::chrono::duration_cast<SimClock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond));
    return Pause(std::chrono::duration_cast<milliseconds>(due - SimClock::now()));
}

void SimulatedUnit::Impl::Send(const std::string& bytes, const SimConfig& c) {
    // If stopped during the reply delay, nothing is sent.
    if (!Pause(c.replyDelay)) return;
    const auto start = SimClock::now();
    if (c.dribbleBaud > 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Each byte takes 11 bits on the line, so 9600 baud paces at about 873 bytes per
            // second.
            if (!WriteAll(&bytes[i], 1) || !Pace(start, i + 1, c.dribbleBaud / 11.0)) return;
        }
        return;
    }
    if (c.lineByteRate > 0) {
        // Chunks hold a hundredth of a second of bytes, at least one; 960 bytes per second gives
        // 9-byte chunks.
        const std::size_t chunk = std::max<std::size_t>(1, c.lineByteRate / 100);
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            if (!WriteAll(bytes.data() + at, n) || !Pace(start, at + n, c.lineByteRate)) return;
        }
        return;
    }
    WriteAll(bytes.data(), bytes.size());
}

void SimulatedUnit::Impl::HangUp() {
    if (master >= 0) ::close(master);
    if (slaveKeeper >= 0) ::close(slaveKeeper);
    master = slaveKeeper = -1;
    // The HungUp phase ends both Serve and Process.
    phase = Phase::HungUp;
}

void SimulatedUnit::Impl::MovePort(std::unique_lock<std::mutex>& lock, bool closeOld) {
    movePending = false;
    SimPty next;
    // The new port is opened before anything is closed. If opening fails, a violation is recorded
    // and the old port stays in use; movePending is already cleared, so no retry follows.
    try {
        next = OpenSimPty();
    } catch (const std::exception& e) {
        Violation(std::string("cannot re-enumerate: ") + e.what());
        return;
    }
    if (closeOld) {
        ::close(master);
        if (slaveKeeper >= 0) ::close(slaveKeeper);
    } else {
        // Ports that are kept open go into leftPorts, which the destructor closes.
        leftPorts.push_back(master);
        if (slaveKeeper >= 0) leftPorts.push_back(slaveKeeper);
    }
    master = next.master;
    slaveKeeper = next.keeper;
    slavePath = next.path;
    // Input still pending from the old port is dropped.
    in.clear();
    changed.notify_all();
    // The handler is copied and called without the lock, so it can use the public accessors, which
    // take the mutex.
    const auto handler = portMoved;
    if (!handler) return;
    lock.unlock();
    handler(next.path);
    lock.lock();
}

}  // namespace hr5

// UnitLink over real pseudo-terminals, with the test playing the unit on the master side.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "link/UnitLink.h"
#include "link/posix/PosixSerialPort.h"
#include "tests/support/PtyPair.h"

namespace hr5 {
namespace {
using namespace std::chrono_literals;

// Copies each byte into one UTF-16 unit, so the result matches the path only when it is plain
// ASCII, as a pty's slave path is.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Plays the unit for the length of one test step.
class Peer {
public:
    // The thread starts at once, so the script runs beside the test's own Transact call; it holds
    // the pty by reference, which must therefore outlive this Peer.
    Peer(test::PtyPair& pty, std::function<void(test::PtyPair&)> script)
        : thread_([&pty, script = std::move(script)] { script(pty); }) {}
    // Joining here means the closing brace of the block that holds a Peer waits for the unit's
    // script to end, which is why the tests read their results only after that brace.
    ~Peer() { thread_.join(); }
    // Copying is removed so that exactly one object owns and joins the thread.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    std::thread thread_;
};

// Sends `bytes` in pieces of `piece` bytes with `pause` between them.
void Dribble(test::PtyPair& pty, const std::string& bytes, std::size_t piece,
             std::chrono::milliseconds pause) {
    // `piece` must be above zero, or `at` never advances; with a 2058-byte reply in pieces of 64
    // this makes 33 writes, the last one cut short by substr.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The pause falls only between pieces, so the first byte goes out without delay.
        if (at > 0) std::this_thread::sleep_for(pause);
        pty.Write(bytes.substr(at, piece));
    }
}

// Counts the entries of /proc/self/fd, skipping "." and "..", so tests can compare the count
// before and after an Open or Close; -1 means the directory could not be read.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

// Settings a terminal has before anyone made it raw: the line discipline at work.
void MakeCooked(int fd) {
    // Starting from the terminal's current attributes keeps its control characters, while the flag
    // words below are overwritten whole rather than OR-ed, so every raw-mode flag ends up cleared.
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    t.c_iflag = ICRNL | IXON | IXANY;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // Seven data bits mean the link has to set eight bits itself for 0xFF to pass.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | CREAD;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
}

// Each test gets a fresh pty pair and a link that is not yet open, so a test can change the link's
// time-outs before calling OpenLink.
struct LinkOverPty : ::testing::Test {
    test::PtyPair pty;
    UnitLink link;

    // An ASSERT failure inside this helper returns only from the helper, not from the test that
    // called it.
    void OpenLink() { ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK); }
};

// A request of one text frame, answered by `reply` sent as the case says.
struct TextReplyCase {
    const char* name;
    std::string reply;
    std::size_t piece;  // bytes per write of the peer
    std::chrono::milliseconds pause;
    // What Reply() must hold afterwards; rxLength and the terminator after it are checked against
    // its size.
    std::string expected;
};

// Lets gtest show a failing case by its name rather than its bytes.
void PrintTo(const TextReplyCase& c, std::ostream* os) { *os << c.name; }

class TextReplies : public LinkOverPty, public ::testing::WithParamInterface<TextReplyCase> {};

TEST_P(TextReplies, AreReceivedUpToTheirCarriageReturn) {
    const TextReplyCase& c = GetParam();
    OpenLink();
    ResultCode rc;
    {
        Peer unit(pty, [&c](test::PtyPair& p) {
            EXPECT_EQ(p.ReadUntil('\r', 5000ms), "%EE#RT00\r");
            Dribble(p, c.reply, c.piece, c.pause);
        });
        // Sends the request and waits for the reply while the Peer thread answers; the brace below
        // joins that thread before rc is checked.
        rc = link.Transact("%EE#RT00\r");
    }
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(link.Reply(), c.expected);
    EXPECT_EQ(link.rxLength, static_cast<std::int32_t>(c.expected.size()));
    // The byte just past the received bytes must be a terminator, so Reply() and C-string readers
    // see the same reply.
    EXPECT_EQ(link.rxBuffer[c.expected.size()], '\0');
}

const std::string kStatusReply = "%EE$RT" + std::string(48, '0') + "1A2B\r";  // 58 bytes
// 2058 bytes in all, sent by the InUsbPackets case as 33 writes of up to 64 bytes with 2 ms
// between them.
const std::string kLongReply = "<EE$RC" + std::string(2047, 'F') + "0102\r";   // a relay area piece

// The last argument turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Wire, TextReplies,
    ::testing::Values(
        TextReplyCase{"AtOnce", kStatusReply, 4096, 0ms, kStatusReply},
        // One byte each millisecond: 9600 baud.
        TextReplyCase{"DribbledAt9600Baud", kStatusReply, 1, 1ms, kStatusReply},
        TextReplyCase{"InUsbPackets", kLongReply, 64, 2ms, kLongReply},
        // The check of the caller rejects what the line delivered; nothing waits for more.
        TextReplyCase{"StoppingHalfWay", "%EE$RT0000", 4096, 0ms, "%EE$RT0000"},
        TextReplyCase{"WithBytesAfterItsEnd", "%EE$RT00\r%EE", 4096, 0ms, "%EE$RT00\r%EE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that wait in the slave's input queue before Transact starts must not show up in its reply.
TEST_F(LinkOverPty, StaleBytesAreDroppedBeforeTheRequest) {
    OpenLink();
    // Written before the link sends anything, so these bytes are already queued when Transact
    // begins.
    pty.Write("%EE$RT99\r");  // an answer to an earlier exchange
    ResultCode rc;
    {
        Peer unit(pty, [](test::PtyPair& p) {
            EXPECT_EQ(p.ReadUntil('\r', 5000ms), "%EE#RT00\r");
            p.Write("%EE$RT01\r");
        });
        rc = link.Transact("%EE#RT00\r");
    }
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(link.Reply(), "%EE$RT01\r");
}

TEST_F(LinkOverPty, AReplyBeyondTheBufferIsCutAndStaysTerminated) {
    OpenLink();
    // Letters cycle A to Z (index 26 is 'A' again) so that any byte dropped or repeated inside the
    // cut reply shows in the comparison.
    std::string longReply(5000, 'A');
    for (std::size_t i = 0; i < longReply.size(); ++i) longReply[i] = static_cast<char>('A' + i % 26);
    longReply.back() = '\r';
    ResultCode rc;
    {
        Peer unit(pty, [&longReply](test::PtyPair& p) {
            p.ReadUntil('\r', 5000ms);
            p.Write(longReply);
        });
        rc = link.Transact("%EE#RT00\r");
    }
    ASSERT_EQ(rc, RC_OK);
    // 4095 of the 5000 bytes are kept, and the byte at index 4095 holds the terminator; everything
    // beyond is lost, not held for a later exchange.
    ASSERT_EQ(link.rxLength, 4095);
    EXPECT_EQ(link.Reply(), longReply.substr(0, 4095));
    EXPECT_EQ(link.rxBuffer[4095], '\0');
}

TEST_F(LinkOverPty, NoReplyIsATimeOutThatLeavesNoReply) {
    // Short rounds let the silent second exchange end after about 200 ms instead of the system's
    // five seconds.
    link.replyRound = 20ms;
    link.replyWaitLimit = 200ms;
    OpenLink();
    {
        Peer unit(pty, [](test::PtyPair& p) {
            p.ReadUntil('\r', 5000ms);
            p.Write("%EE$RT01\r");
        });
        // A first, answered exchange fills rxBuffer, so the time-out below has a real reply to
        // clear.
        ASSERT_EQ(link.Transact("%EE#RT00\r"), RC_OK);
    }
    ResultCode rc;
    {
        Peer unit(pty, [](test::PtyPair& p) { p.ReadUntil('\r', 5000ms); });
        rc = link.Transact("%EE#RT00\r");
    }
    EXPECT_EQ(rc, RC_REPLY_TIMEOUT);
    EXPECT_EQ(link.rxLength, 0);
    // The whole buffer is compared with a zero-valued one, so every byte of the earlier reply must
    // be gone, not just the first.
    EXPECT_EQ(link.rxBuffer, decltype(link.rxBuffer){});
}

// The unit goes away at some point of an exchange; with the real time-outs, a time-out code would
// show that the loss went unnoticed.
struct HangUpCase {
    const char* name;
    std::function<void(test::PtyPair&)> unit;
    // True runs the hang-up on the test thread before Transact; false runs it in a Peer beside the
    // exchange.
    bool beforeRequest;
    ResultCode expected;
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUps : public LinkOverPty, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUps, FailAtOnceInsteadOfTimingOut) {
    const HangUpCase& c = GetParam();
    OpenLink();
    ResultCode rc;
    if (c.beforeRequest) {
        c.unit(pty);
        rc = link.Transact("%EE#RT00\r");
    } else {
        Peer unit(pty, c.unit);
        rc = link.Transact("%EE#RT00\r");
    }
    EXPECT_EQ(rc, c.expected) << ResultCodeName(rc);
    // Closing after any of these failures must still leave the link closed.
    link.Close();
    EXPECT_FALSE(link.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Wire, HangUps,
    ::testing::Values(
        HangUpCase{"BeforeTheRequest", [](test::PtyPair& p) { p.CloseMaster(); }, true, RC_SEND_FAILED},
        HangUpCase{"AfterTheRequest",
                   [](test::PtyPair& p) {
                       p.ReadUntil('\r', 5000ms);
                       p.CloseMaster();
                   },
                   false, RC_RECEIVE_FAILED},
        HangUpCase{"HalfWayThroughTheReply",
                   [](test::PtyPair& p) {
                       // Unlike the StoppingHalfWay text case, part of a reply followed by a lost
                       // line must end in a receive failure, not in RC_OK with the part that
                       // arrived.
                       p.ReadUntil('\r', 5000ms);
                       p.Write("%EE$RT00");
                       std::this_thread::sleep_for(20ms);
                       p.CloseMaster();
                   },
                   false, RC_RECEIVE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkOverPty, AWriteThatCannotLeaveTimesOut) {
    link.writeTimeout = 100ms;
    // The write deadline adds the line time of the block; at 11 bits a byte, as the scripted
    // deadline cases count, 262144 bytes at this baud take about 29 ms, so the deadline is about
    // 129 ms.
    link.lineBaud = 100'000'000;  // keeps the added line time short
    OpenLink();
    // Nobody reads the master: the pty's buffers fill and the write stalls.
    const std::string block(256 * 1024, '\x55');
    // AsQueued is the reply rule of the raw-block exchanges; here the write never completes, so no
    // reply is awaited.
    EXPECT_EQ(link.Transact(block.data(), block.size(), UnitLink::ReplyRule::AsQueued), RC_SEND_TIMEOUT);

    // The link is still usable; the unit may still see what had already left.
    ResultCode rc;
    {
        Peer unit(pty, [](test::PtyPair& p) {
            // ReadUntil returns everything up to the first carriage return, which may begin with
            // 0x55 bytes of the stalled block, so only the end of what was read is compared.
            EXPECT_TRUE(p.ReadUntil('\r', 5000ms).ends_with("%EE#RT00\r"));
            p.Write("%EE$RT01\r");
        });
        rc = link.Transact("%EE#RT00\r");
    }
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(link.Reply(), "%EE$RT01\r");
}

TEST_F(LinkOverPty, RawBytesPassUnchangedBothWays) {
    MakeCooked(pty.slaveFd());  // so the tool has to make the line raw itself
    OpenLink();
    // XON and XOFF, CR, LF, NUL and 0xFF: bytes the cooked settings would swallow or translate
    // (IXON, ICRNL, ONLCR), so any setting the link leaves in place changes them on the way.
    const std::string request("\x11\x13\x0D\x0A\x00\xFF", 6);
    const std::string reply("\x00\xFF\x11\x13\x0A\x0D", 6);
    ResultCode rc;
    {
        Peer unit(pty, [&](test::PtyPair& p) {
            // Read by count, since this request is not cut at its carriage return.
            EXPECT_EQ(p.Read(request.size(), 5000ms), request);
            p.Write(reply);
        });
        rc = link.Transact(request.data(), request.size());
    }
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(link.Reply(), reply);
}

struct QueuedCase {
    const char* name;
    std::string reply;
};

void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class QueuedReplies : public LinkOverPty, public ::testing::WithParamInterface<QueuedCase> {};

// With AsQueued the reply bytes are handed to the caller as they arrived, with no rule of their
// own about their length or content.
TEST_P(QueuedReplies, AreTakenAsTheyStand) {
    OpenLink();
    const std::string block("\x01\x02\x03\x04", 4);
    ResultCode rc;
    {
        Peer unit(pty, [&](test::PtyPair& p) {
            EXPECT_EQ(p.Read(block.size(), 5000ms), block);
            p.Write(GetParam().reply);
        });
        rc = link.Transact(block.data(), block.size(), UnitLink::ReplyRule::AsQueued);
    }
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(link.Reply(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Wire, QueuedReplies,
                         ::testing::Values(QueuedCase{"OneByteAck", "\x06"},
                                           // A second byte must reach the caller, who rejects it.
                                           QueuedCase{"AckWithAStrayByte", "\x06\x15"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Open's results, and that none of its failures leaves a descriptor behind.
enum class Holder { None, SecondLink, LockElsewhere };

struct OpenCase {
    const char* name;
    // "PTY" stands for the pty's slave path, "LINK" for a link to it, "FILE" for a plain file,
    // "FIFO" for a named pipe, "LINK_TO_TTY" for a link to /dev/tty
    std::string port;
    // Who holds the port before the link under test tries to open it.
    Holder holder;
    ResultCode expected;
    int error = 0;  // the system's error kept beside a failure; kHeld: EBUSY or EWOULDBLOCK
};

// Held exclusively (TIOCEXCL, EBUSY) or by the advisory lock (EWOULDBLOCK); root passes the first.
constexpr int kHeld = -1;

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Opens : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Opens, GiveTheirResultCode) {
    const OpenCase& c = GetParam();
    test::PtyPair pty;
    UnitLink other;
    // -1 marks that no lock was taken, so the cleanup closes nothing.
    int lockFd = -1;
    if (c.holder == Holder::SecondLink) {
        ASSERT_EQ(other.Open(Wide(pty.slavePath())), RC_OK);
    }
    if (c.holder == Holder::LockElsewhere) {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; the lock
        // taken below lasts until lockFd is closed after the check.
        lockFd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(lockFd, 0);
        ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    }
    char folder[] = "/tmp/hr5-link-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string path = c.port;
    if (c.port == "PTY") path = pty.slavePath();
    if (c.port == "LINK" || c.port == "LINK_TO_TTY") {
        path = std::string(folder) + "/link";
        ASSERT_EQ(::symlink(c.port == "LINK" ? pty.slavePath().c_str() : "/dev/tty", path.c_str()), 0);
    }
    if (c.port == "FILE" || c.port == "FIFO") {
        path = std::string(folder) + "/port";
        // A plain file is created and at once closed; if open fails, close(-1) returns -1 and the
        // assertion catches it.
        const int made = c.port == "FIFO" ? ::mkfifo(path.c_str(), 0600)
                                          : ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_EQ(made, 0);
    }
    UnitLink link;
    // Counted after every setup step and just before Open, so only descriptors that Open leaves
    // behind change the count.
    const int before = OpenDescriptors();
    const ResultCode rc = link.Open(Wide(path));
    EXPECT_EQ(rc, c.expected) << ResultCodeName(rc);
    EXPECT_EQ(link.IsOpen(), rc == RC_OK);
    // kHeld takes either error, since the TIOCEXCL check is passed by root and the lock then gives
    // EWOULDBLOCK.
    if (c.error == kHeld) {
        EXPECT_TRUE(link.openFailure.error == EBUSY || link.openFailure.error == EWOULDBLOCK) << link.openFailure.error;
    } else {
        EXPECT_EQ(link.openFailure.error, c.error);
    }
    // Close on an open link releases its one descriptor, and a failed Open must have left none, so
    // both paths come back to the earlier count.
    link.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    if (lockFd >= 0) ::close(lockFd);
    if (c.port == "FILE") {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A non-terminal must never be written to, so the created file must still be empty.
        EXPECT_EQ(st.st_size, 0) << "nothing was written to it";
    }
    // Only what the test made in its own folder is removed.
    if (path.rfind(std::string(folder) + "/", 0) == 0) ::unlink(path.c_str());
    ::rmdir(folder);
}

// Missing devices give ENOENT, names that DevicePathOf refuses (see PortNames) give EINVAL, and
// anything opened but not a terminal gives ENOTTY.
INSTANTIATE_TEST_SUITE_P(
    Ports, Opens,
    ::testing::Values(OpenCase{"Free", "PTY", Holder::None, RC_OK},
                      // A by-id name is a link to the device: that is how a unit is listed.
                      OpenCase{"LinkToTheDevice", "LINK", Holder::None, RC_OK},
                      OpenCase{"HeldByAnotherLink", "PTY", Holder::SecondLink, RC_PORT_IN_USE, kHeld},
                      OpenCase{"LockedByAnotherProgram", "PTY", Holder::LockElsewhere, RC_PORT_IN_USE, EWOULDBLOCK},
                      OpenCase{"MissingDevice", "/dev/hr5-no-such-port", Holder::None, RC_PORT_OPEN_FAILED, ENOENT},
                      OpenCase{"MissingShortName", "hr5-no-such-port", Holder::None, RC_PORT_OPEN_FAILED, ENOENT},
                      OpenCase{"ParentName", "../x", Holder::None, RC_PORT_OPEN_FAILED, EINVAL},
                      OpenCase{"RelativePath", "dev/x", Holder::None, RC_PORT_OPEN_FAILED, EINVAL},
                      OpenCase{"ClimbingPath", "/dev/../dev/null", Holder::None, RC_PORT_OPEN_FAILED, EINVAL},
                      OpenCase{"EmptyName", "", Holder::None, RC_PORT_OPEN_FAILED, EINVAL},
                      // Nothing but a terminal is opened, locked or written.
                      OpenCase{"PlainFile", "FILE", Holder::None, RC_PORT_OPEN_FAILED, ENOTTY},
                      OpenCase{"NamedPipe", "FIFO", Holder::None, RC_PORT_OPEN_FAILED, ENOTTY},
                      OpenCase{"DeviceThatIsNoTerminal", "/dev/null", Holder::None, RC_PORT_OPEN_FAILED, ENOTTY},
                      OpenCase{"TheCallersOwnTerminal", "/dev/tty", Holder::None, RC_PORT_OPEN_FAILED, ENOTTY},
                      OpenCase{"LinkToTheCallersOwnTerminal", "LINK_TO_TTY", Holder::None, RC_PORT_OPEN_FAILED,
                               ENOTTY},
                      OpenCase{"Console", "/dev/console", Holder::None, RC_PORT_OPEN_FAILED, ENOTTY}),
    [](const auto& info) { return std::string(info.param.name); });

// The same link that was refused opens once the holder closes, so a refused Open leaves it fit for
// another try.
TEST(UnitLinkPty, APortIsFreeAgainOnceItsHolderClosed) {
    test::PtyPair pty;
    UnitLink first;
    UnitLink second;
    ASSERT_EQ(first.Open(Wide(pty.slavePath())), RC_OK);
    EXPECT_EQ(second.Open(Wide(pty.slavePath())), RC_PORT_IN_USE);
    first.Close();
    EXPECT_EQ(second.Open(Wide(pty.slavePath())), RC_OK);
}

TEST(UnitLinkPty, OpenWhileOpenClosesTheFirstDescriptor) {
    test::PtyPair pty;
    const int before = OpenDescriptors();
    {
        UnitLink link;
        // Three opens of one path on one link still add just one descriptor, so each reopen closes
        // the one before it.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // Reset closes the port as well, bringing the count back to where it started.
        link.Reset();
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before);
        ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    }
    EXPECT_EQ(OpenDescriptors(), before);  // the destructor closed it
}

TEST(UnitLinkPty, SettingsAreWrittenOnlyWhenTheyDiffer) {
    test::PtyPair pty;
    MakeCooked(pty.slaveFd());
    auto port = std::make_unique<PosixSerialPort>();
    // A reference taken before ownership moves into the link, valid as long as the link keeps the
    // port.
    const PosixSerialPort& serial = *port;
    UnitLink link(std::move(port));

    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    // The cooked settings differ from raw ones, so the first Open writes them exactly once.
    EXPECT_EQ(serial.settingsWrites(), 1);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // Eight data bits, CLOCAL and CREAD set, hardware flow control off.
    EXPECT_EQ(t.c_cflag & (CSIZE | CLOCAL | CREAD | CRTSCTS), static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

    // The pty dropped the parity it cannot hold; that is no reason to write again.
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    EXPECT_EQ(serial.settingsWrites(), 1);

    // A flag turned back on by someone else is a real difference, so the next Open writes again.
    t.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &t), 0);
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    EXPECT_EQ(serial.settingsWrites(), 2);
}

// The address bit as Linux 6.0 defines it; glibc's header does not name it.
constexpr tcflag_t kAddressBit = 0x20000000;

// MakeRawLine and SameLineSettings work on a bare termios here, with no device involved.
TEST(LineSettings, OddParityIsNeverMarkOrSpaceAndTheAddressBitIsCleared) {
    termios before{};
    // Seven bits, two stop bits, mark/space parity, the address bit, even parity and hardware flow
    // control, each one of which MakeRawLine must undo.
    before.c_cflag = CS7 | CSTOPB | CMSPAR | kAddressBit | PARENB | CRTSCTS;
    before.c_iflag = ICRNL | IXON | INPCK;
    before.c_oflag = OPOST | ONLCR;
    before.c_lflag = ICANON | ECHO | ISIG;
    termios raw = before;
    MakeRawLine(raw);
    // The raw line is 8 data bits with odd parity, one stop bit and no flow control.
    EXPECT_EQ(raw.c_cflag & (CSIZE | CSTOPB | CMSPAR | kAddressBit | PARENB | PARODD | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | PARENB | PARODD | CLOCAL | CREAD));
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | INPCK), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(::cfgetospeed(&raw), static_cast<speed_t>(B9600));
    EXPECT_TRUE(SameLineSettings(raw, raw, true));

    // Each flag left by another program is a difference, with or without parity compared.
    for (const tcflag_t flag : {static_cast<tcflag_t>(CMSPAR), kAddressBit, static_cast<tcflag_t>(CSTOPB)}) {
        termios left = raw;
        left.c_cflag |= flag;
        EXPECT_FALSE(SameLineSettings(left, raw, true)) << std::hex << flag;
        EXPECT_FALSE(SameLineSettings(left, raw, false)) << std::hex << flag;
    }
    termios evenParity = raw;
    evenParity.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    EXPECT_FALSE(SameLineSettings(evenParity, raw, true));
    EXPECT_TRUE(SameLineSettings(evenParity, raw, false)) << "a pty cannot hold parity";
}

TEST(UnitLinkPty, MarkOrSpaceParityLeftByAnotherProgramIsCleared) {
    test::PtyPair pty;
    auto port = std::make_unique<PosixSerialPort>();
    const PosixSerialPort& serial = *port;
    UnitLink link(std::move(port));
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    link.Close();
    const int writes = serial.settingsWrites();

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    // Mark/space parity is put on the pty by hand; the assertion below makes sure the pty kept it,
    // or the test would prove nothing.
    t.c_cflag |= CMSPAR;
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &t), 0);
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    ASSERT_NE(t.c_cflag & CMSPAR, 0u) << "the pty holds mark/space parity";

    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    // CMSPAR is compared even when parity is not, so this Open must write once more.
    EXPECT_EQ(serial.settingsWrites(), writes + 1);
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CMSPAR, 0u);
}

TEST(UnitLinkPty, TransactOnAClosedLinkFailsToSend) {
    test::PtyPair pty;
    UnitLink link;
    EXPECT_EQ(link.Transact("%EE#RT00\r"), RC_SEND_FAILED);  // never opened
    ASSERT_EQ(link.Open(Wide(pty.slavePath())), RC_OK);
    link.Close();
    EXPECT_EQ(link.Transact("%EE#RT00\r"), RC_SEND_FAILED);
    EXPECT_EQ(link.Open(u"hr5-no-such-port"), RC_PORT_OPEN_FAILED);
    EXPECT_EQ(link.Transact("%EE#RT00\r"), RC_SEND_FAILED);
    // Nothing arrives on the master within 50 ms, so none of the three refused calls wrote a byte.
    EXPECT_EQ(pty.Read(1, 50ms), "");  // nothing reached the line
}

struct PortNameCase {
    std::u16string name;
    std::string path;  // empty: refused
};

void PrintTo(const PortNameCase& c, std::ostream* os) {
    for (char16_t ch : c.name) {
        if (ch >= 0x20 && ch < 0x7F) {
            *os << static_cast<char>(ch);
        } else {
            *os << "\\u" << std::hex << static_cast<unsigned>(ch) << std::dec;
        }
    }
}

class PortNames : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(PortNames, MapToDevicePaths) { EXPECT_EQ(UnitLink::DevicePathOf(GetParam().name), GetParam().path); }

// Bare names gain a /dev/ prefix and absolute paths are kept even outside /dev; a path with "..",
// a relative path, ".", an empty name, an embedded NUL (the explicit length 6 keeps it) and a lone
// surrogate all give the empty, refused path.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNames,
    ::testing::Values(PortNameCase{u"ttyACM0", "/dev/ttyACM0"}, PortNameCase{u"/dev/pts/3", "/dev/pts/3"},
                      PortNameCase{u"/tmp/hr5/ports/unit", "/tmp/hr5/ports/unit"},
                      PortNameCase{u"/dev/../etc/passwd", ""}, PortNameCase{u"/dev/..", ""},
                      PortNameCase{u"dev/ttyS0", ""}, PortNameCase{u"../x", ""}, PortNameCase{u"..", ""},
                      PortNameCase{u".", ""}, PortNameCase{u"", ""},
                      PortNameCase{std::u16string(u"tty\0S0", 6), ""},
                      // Non-ASCII names keep their characters (UTF-8), never a look-alike.
                      PortNameCase{u"tty\u00C4", "/dev/tty\xC3\x84"}, PortNameCase{u"tty\xD800", ""}));

}  // namespace
}  // namespace hr5

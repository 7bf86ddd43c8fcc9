#pragma once
// The inside of the simulated unit, shared by its files: the state, the records, and the handlers
// of each concern. Server.cpp runs the line and takes frames apart, BccCommands.cpp and
// CrcCommands.cpp answer the two frame families, RawTransfer.cpp takes the main image, Faults.cpp
// decides which answers go wrong. Everything here runs under `mutex`.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/SimulatedUnit.h"

namespace hr5 {

using SimClock = std::chrono::steady_clock;

inline constexpr std::size_t kSimRawBlock = 65536;  // a block of the main image

// What the unit took a received frame for. The names are those of SimFault and SimFrame.
enum class SimCommand {
    Unknown,    // "?": bytes that are no frame the unit knows
    RT,         // the status request
    STRD00,
    STRD01,
    MODSP,
    SHRS,
    RCCL,       // relay read of L: the request, then the "<EE3C&\r" requests of the same read
    RCCR,
    NextPart,   // "RCC": "<EE3C&\r" without a read in progress
    WCCL,       // relay write of L: the first frame, then the frames that follow
    WCCR,
    WriteNext,  // "WCC": a following frame without a write in progress
    FWUD,
    FWEBW,
    RAW,        // the main image's header and blocks
};

const char* CommandName(SimCommand command);
// The command of a name ("?" is Unknown); none for a name that no frame has.
std::optional<SimCommand> CommandNamed(std::string_view name);

// Helpers the files share.
bool IsUpperHex(std::string_view s);
std::string Printable(std::string_view bytes);  // for the log and for violations
std::string ToAscii(std::u16string_view text);
int KindOf(const SimConfig& c);  // the unitKind the tool will decide for this identity
// Characters from..from+width of a spare text, "0" where it is short.
std::string SpareField(std::string_view spare, std::size_t from, std::size_t width);
// A recorded reply with the field at..at+width set to `value`; a changed reply gets a check of its
// own (two digits, or four with `crc`), an unchanged one stays as recorded.
std::string WithField(const std::string& reply, std::size_t at, std::size_t width, std::string_view value, bool crc);

// A pty pair as the unit serves it: a raw, non-blocking master and a kept-open slave.
struct SimPty {
    int master = -1;
    int keeper = -1;
    std::string path;
};
SimPty OpenSimPty();  // throws when the system has no pseudo-terminal to give

// A fault as it waits for its frame: the count left, -1 for always.
struct ArmedFault {
    bool armed = false;
    SimCommand command = SimCommand::Unknown;
    int frame = -1;
    int left = -1;

    static ArmedFault From(const std::optional<SimFault>& fault);
    // True when it fires for this frame; counts the firing.
    bool Fires(SimCommand c, int f);
};

struct SimulatedUnit::Impl {
    enum class Phase { Normal, AwaitHeader, RawBlocks, Rebooting, Silent, HungUp };
    enum class Message { None, ReadL, ReadR, WriteL, WriteR, Fwud, Webw };

    // What handling one frame decided; sent outside the lock.
    struct Outcome {
        SimCommand command = SimCommand::Unknown;
        int frame = 0;
        std::string reply;
        std::string error;  // the error reply of this frame
        bool violation = false;
        bool answer = true;
    };

    // The line.
    int master = -1;
    int slaveKeeper = -1;
    int stopRead = -1;
    int stopWrite = -1;
    std::string slavePath;       // guarded by the mutex: it changes when the unit moves
    std::vector<int> leftPorts;  // master and keeper of ports the unit has left
    std::function<void(const std::string&)> portMoved;
    bool movePending = false;  // the unit moves before it answers the frame being handled
    int replyPort = -1;        // when set, the reply goes out there instead of on master
    std::size_t received = 0;  // every byte read, from whichever port
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    SimConfig cfg;
    ArmedFault noReply, wrongCheck, errorReply, hangUp;

    // Records.
    std::vector<std::string> violations;
    std::vector<SimFrame> frames;
    std::string mainImage;
    std::string secondImage;
    SimRelayWrites relay;
    int fwudCount = 0;
    int fwudN = -1;
    bool tokenOk = false;
    bool updateDone = false;
    bool secondDone = false;

    // Unit state.
    Phase phase = Phase::Normal;
    bool running = true;
    std::string version;
    std::string lArea, rArea;
    SimClock::time_point rebootUntil{};

    // Message in progress.
    Message message = Message::None;
    int next = 0;          // index of the frame expected next within the message
    int fwudLast = 0;      // number of the FWUD frame that ends the request
    std::string fwudText;  // the continuation text the next FWUD frame must carry
    std::string fwudVersion;
    bool lastReplyGood = true;

    // Raw transfer.
    std::size_t rawBlocks = 0;
    std::size_t rawDone = 0;
    std::string rawBlock;
    SimClock::time_point rawActivity{};

    // An interruption at an exact frame (Faults.cpp).
    bool handling = false;  // frames are being handled (the lock may be let go while a reply goes out)
    unsigned holdsTaken = 0;
    unsigned holdsReleased = 0;
    bool stopping = false;

    // Server-only input buffer.
    std::string in;

    bool InUpdateMode() const { return phase == Phase::AwaitHeader || phase == Phase::RawBlocks; }

    // Records (Server.cpp).
    void Violation(const std::string& what);
    void Record(const Outcome& o, std::string_view bytes);
    void Bad(Outcome& o, const std::string& what);
    // A new message while another is still open: only a tool that saw a failure may drop one.
    void StartMessage(const Outcome& o);

    // The line and the frames on it (Server.cpp).
    void Serve();
    void Process(std::unique_lock<std::mutex>& lock);
    // Splits a frame into covered text and check; false (with a violation) when the check is wrong.
    bool SplitCheck(const std::string& f, std::size_t digits, std::string& covered, bool& amp, Outcome& o);
    bool Pause(std::chrono::milliseconds time) const;  // sleeps unless stopped; false when stopped
    bool WriteAll(const char* data, std::size_t length);
    bool Pace(SimClock::time_point start, std::size_t sent, double bytesPerSecond) const;
    void Send(const std::string& bytes, const SimConfig& c);
    void HangUp();
    // The unit comes back on a new port; the old one is kept open but never read again, or closed
    // (the tool sees the line hang up).
    void MovePort(std::unique_lock<std::mutex>& lock, bool closeOld = false);

    // Faults (Faults.cpp).
    void ApplyConfig(const SimConfig& c);
    // Applies the faults to a decided outcome and sends the reply; false once the line is hung up.
    bool Deliver(Outcome o, std::string_view bytes, std::unique_lock<std::mutex>& lock);

    // "%" and "<" frames (BccCommands.cpp).
    void HandleBcc(const std::string& f, Outcome& o);
    // What a frame is, from its head and the message in progress; named even when its check is
    // wrong, so that faults and records can refer to it. `continuing`: a following frame of it.
    SimCommand BccCommandOf(const std::string& f, bool& continuing) const;
    std::string RtReply() const;
    // The recorded replies of a relay-area read while the unit still holds the recorded area; null
    // when there are none or the area has been written with other data since.
    const std::vector<std::string>* RecordedRead(bool l) const;
    void RelayReadStart(const std::string& f, Outcome& o);
    void RelayReadNext(const std::string& f, Outcome& o);
    void RelayWriteStart(const std::string& f, const std::string& covered, bool amp, Outcome& o);
    void RelayWriteNext(const std::string& f, const std::string& covered, bool amp, Outcome& o);

    // ">@" frames (CrcCommands.cpp).
    void HandleCrc(const std::string& f, Outcome& o);
    std::string Strd00Reply() const;
    void SingleFrameCommand(const std::string& f, Outcome& o);
    void FwudFirst(const std::string& f, const std::string& covered, bool amp, Outcome& o);
    void FwudNext(const std::string& f, const std::string& covered, bool amp, Outcome& o);
    void Webw(const std::string& f, const std::string& covered, bool amp, Outcome& o);

    // The main image (RawTransfer.cpp).
    void HandleRawHeader(const std::string& header, std::unique_lock<std::mutex>& lock);
    void HandleRawBlock(std::unique_lock<std::mutex>& lock);
    void FinishUpdate();
    void EndReboot();
};

}  // namespace hr5

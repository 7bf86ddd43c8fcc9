#pragma once
// A simulated CPU unit on a pseudo-terminal: the development peer, the demo's default unit and the
// peer of the tests. It answers every exchange the tool makes, checks every frame it receives byte by
// byte, records what it received and can misbehave on request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hr5 {

struct RecordedUnit;

// Which received frames a fault applies to.
//   command: "RT" (status request), "STRD00", "STRD01", "MODSP", "SHRS",
//            "RCCL", "RCCR" (frame 0 = the read request, 1.. = the "<EE3C&\r" requests that follow),
//            "WCCL", "WCCR" (frame 0 = the first write frame, 1.. = the frames that follow),
//            "FWUD" (frame = frame number 0..N), "FWEBW" (frame = position in the message: 0, 1, 2 are
//            the handshake, 3.. the data frames; not the wrapped frame number),
//            "RAW" (frame 0 = the 4-byte header, k + 1 = block k).
//   frame: -1 for every frame of the command.
//   count: how many times the fault fires; -1 for always.
struct SimFault {
    std::string command;
    int frame = -1;
    int count = -1;
};

struct SimConfig {
    // Identity (STRD 00 reply).
    std::string modelCode = "03";
    std::string versionText = "0450";
    std::string extCode = "01";
    std::string strdState = "0000";  // STRD 00 positions 20-23
    std::string rtState = "00";      // status reply positions 6-7
    bool runMode = true;             // status reply position 13 "1"; MODSP clears it
    // STRD 01 positions 16-25: four two-character values and the tail code.
    std::string strd01Values = "00000000";
    std::string strd01TailCode = "00";
    // Positions no code of the tool reads, to show that they reach it as the unit sent them: the
    // status reply's 8-12 and 14-21 (13 characters) and STRD 00's 28-47 and 50-51 (22 characters).
    std::string rtSpare = std::string(13, '0');
    std::string strd00Spare = std::string(22, '0');
    // A unit recorded in a transcript (sim/RecordedUnit.h): its replies are sent as recorded, changed
    // only where the unit's state has changed since. The identity fields above follow them.
    std::shared_ptr<const RecordedUnit> recorded;

    // Starting in update mode (an interrupted update): status and STRD 00 answer with error 42.
    bool startInUpdateMode = false;
    std::string updateSubCode = "0001";

    // Relay areas as the unit's upper-case hex text, 4096 and 8192 characters; any other length
    // (empty by default) gives a generated pattern.
    std::string lArea;
    std::string rArea;

    // FWUD acknowledgement characters (positions 7-10); the series whose N table the unit applies
    // (empty = the series the tool decides from this identity).
    std::string fwudChallenge = "3A5C";
    std::string fwudSeries;
    // The version text the FWUD frames must carry (unset = the target of this unit, "04.60" for V4).
    std::optional<std::string> fwudVersion;
    // FWEBW challenges (four hex digits each).
    std::string webwChallenge1 = "1234";
    std::string webwChallenge2 = "ABCD";

    // After the last raw block: silent this long, then the new version.
    std::chrono::milliseconds rebootTime{3000};
    std::string versionAfterUpdate;  // empty = the target of the unit's series ("0460" for V4)
    // The new firmware starts with blank relay areas when the unit ran V2 firmware (which is why the
    // tool saves them around that update).
    bool updateFromV2ClearsRelayAreas = false;

    // Line model: bytes per second for the unit's own transmissions (0 = as fast as the pty takes
    // them) and the time the unit needs to flash one raw block before acknowledging it.
    unsigned lineByteRate = 0;
    std::chrono::milliseconds flashTimePerBlock{0};

    // Faults.
    unsigned dribbleBaud = 0;               // replies written byte by byte at this baud rate
    std::chrono::milliseconds replyDelay{0};  // before every reply
    std::optional<SimFault> noReply;        // the frame is taken but never answered
    std::optional<SimFault> wrongCheck;     // the reply carries a wrong check code
    std::optional<SimFault> errorReply;     // an error reply ("!") instead of the normal one
    std::optional<SimFault> hangUp;         // the line is hung up when the frame arrives
    int rejectRawBlock = -1;                // block k (0-based) acknowledged with 0x00
    bool rejectToken = false;               // frame 02 of FWEBW answered with an error
    bool silentAfterUpdate = false;         // never answers again after the raw transfer
    bool wrongVersionAfterUpdate = false;   // keeps reporting the old version after the update

    // Interruptions at an exact point, counted over every frame and raw piece received since the
    // records were last cleared (1 = the first):
    // the reply to frame k waits until ReleaseHeldReply() (the tool can be stopped in between; the
    // configuration may be changed meanwhile) ...
    std::size_t holdReplyTo = 0;
    // ... or the line drops when frame k arrives, unanswered, and the unit comes back on a new port
    // with its state kept (a cable pulled and put back); the port-moved handler is told.
    std::size_t unplugAt = 0;
    // A raw transfer that falls silent this long is dropped; the unit waits for a new one.
    std::chrono::milliseconds rawIdleReset{3000};

    // After the update-mode request the unit leaves its port, which stays silent, and serves on a new
    // one: a unit that comes back on its USB socket under another name.
    bool reenumerate = false;

    // 0: quiet; 1: violations to standard error; 2: every frame as well.
    int logLevel = 0;
};

// One frame (or raw piece) as the unit received it.
struct SimFrame {
    std::string command;  // as in SimFault; "?" for bytes that are no frame
    int frame = 0;
    std::string bytes;    // raw blocks: empty (their bytes go to mainImage())
    bool accepted = true;
};

struct SimRelayWrites {
    std::string lText;  // data characters received by WCCL, in order
    std::string rText;  // data characters received by WCCR
    bool lComplete = false;
    bool rComplete = false;
};

class SimulatedUnit {
public:
    // Opens the pty pair and starts serving; throws std::runtime_error when no pty can be had.
    explicit SimulatedUnit(SimConfig config = {});
    ~SimulatedUnit();  // stops the server thread and closes the pty
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // The unit's port, e.g. "/dev/pts/7"; a new one once the unit has re-enumerated.
    std::string slavePath() const;
    // Called on the unit's thread with the new port when the unit re-enumerates.
    void setPortMovedHandler(std::function<void(const std::string& newPath)> handler);

    // Replaces the configuration for the frames that come next (faults, identity, timing).
    void setConfig(const SimConfig& config);
    SimConfig config() const;

    // What the unit saw; all thread-safe.
    std::vector<std::string> violations() const;
    std::vector<SimFrame> frames() const;
    // The raw main image as received: the 4-byte header and every 65536-byte block, padding included.
    std::string mainImage() const;
    // The second image reassembled from the FWEBW hex text (bytes, not text).
    std::string secondImage() const;
    SimRelayWrites relayWrites() const;
    int fwudFrameCount() const;   // FWUD frames received in the last request, 00 included
    int fwudExpectedN() const;    // N computed from the last frame 00 (-1 before any)
    bool tokenAccepted() const;   // the last FWEBW frame 02 carried the right token
    bool inUpdateMode() const;
    bool runMode() const;
    std::string versionText() const;  // the version the unit reports now
    bool updateComplete() const;      // the raw transfer ended (reboot started or done)
    bool secondImageComplete() const; // the last FWEBW data frame (without "&") was received
    void clearRecords();              // forgets violations, frames and received data
    std::size_t bytesReceived() const;  // every byte read from any of its ports, records cleared or not

    // Blocks until the unit has handled count frames in total, or the time ran out.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    // The reply held now, if any, goes out (see SimConfig::holdReplyTo).
    void ReleaseHeldReply();
    // What a real port's last close does once the tool's process is gone: its exclusive use ends.
    // The pty's own side stays open here, so a killed tool's TIOCEXCL would outlive it.
    void EndExclusiveUse();
    // The relay areas the unit holds now (L, R).
    std::pair<std::string, std::string> relayAreas() const;
    // Blocks until the unit takes frames again: no raw transfer open, no restart under way.
    bool WaitForIdle(std::chrono::milliseconds timeout) const;
    // Blocks until the raw transfer has ended (the unit notes it just after its last acknowledgement
    // has gone out), or the time ran out.
    bool WaitForUpdateComplete(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The version text a unit of this identity reports after an update to its series' target
// ("0460" for a V4 unit); the unit's own version when its series has no target.
std::string SimTargetVersionText(const SimConfig& config);
// The series the tool decides for this identity ("V2", "V3", "V4", "LC" or "UnKnown").
std::string SimSeries(const SimConfig& config);
// N of the update-mode request: series row, then s = (challenge codes + charSum) mod 256.
int SimFwudN(const std::string& series, unsigned s);

}  // namespace hr5

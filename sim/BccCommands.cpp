// The "%" and "<" frames: the status request and the relay-area read and write, checked as the
// tool must send them and answered piece by piece.
#include "protocol/CheckCodes.h"
#include "protocol/ReplyLayout.h"
#include "sim/RecordedUnit.h"
#include "sim/UnitCore.h"

namespace hr5 {

namespace {
// The frame that asks for each further piece of a relay read. RelayReadNext requires it byte for
// byte. Outside a relay message, BccCommandOf reports an exact match as NextPart, which HandleBcc
// rejects with its own message.
constexpr std::string_view kNextPartFrame = "<EE3C&\r";
}  // namespace

// A first frame is recognised by its "#" head. Any other "<EE" frame is a continuation, and its
// command comes from the message that the start handler left in `message`. A frame not starting
// with "<EE" is Unknown.
SimCommand SimulatedUnit::Impl::BccCommandOf(const std::string& f, bool& continuing) const {
    continuing = false;
    if (f.rfind("%EE#RT", 0) == 0) return SimCommand::RT;
    if (f.rfind("<EE#RCCL", 0) == 0) return SimCommand::RCCL;
    if (f.rfind("<EE#RCCR", 0) == 0) return SimCommand::RCCR;
    if (f.rfind("<EE#WCCL", 0) == 0) return SimCommand::WCCL;
    if (f.rfind("<EE#WCCR", 0) == 0) return SimCommand::WCCR;
    if (f.rfind("<EE", 0) != 0) return SimCommand::Unknown;
    // Only the four relay messages make a frame continuing. During an FWUD or FWEBW message a
    // "<EE" frame keeps frame 0 and falls through to the stray cases below.
    continuing = message != Message::None && message != Message::Fwud && message != Message::Webw;
    if (message == Message::ReadL) return SimCommand::RCCL;
    if (message == Message::ReadR) return SimCommand::RCCR;
    if (message == Message::WriteL) return SimCommand::WCCL;
    if (message == Message::WriteR) return SimCommand::WCCR;
    // With no relay message in progress, anything other than the exact next-part frame becomes
    // WriteNext. HandleBcc has no case for WriteNext, so it answers "unknown frame".
    return f == kNextPartFrame ? SimCommand::NextPart : SimCommand::WriteNext;
}

// In update mode the answer is the error form with code 42 and the configured sub-code. Otherwise
// a recorded reply of the exact form length is reused. Failing that, the reply is built from the
// state field and the run flag, set between two slices of the configured spare text.
std::string SimulatedUnit::Impl::RtReply() const {
    if (InUpdateMode()) return BccFrame("%EE!42" + cfg.updateSubCode);
    const char* run = running ? "1" : "0";
    if (cfg.recorded && cfg.recorded->statusReply.size() == RunStatusReply::kForm.length) {
        // As recorded, unless the unit has been stopped (MODSP) since a recording that showed it
        // running: then the mode indicator says so.
        const std::string& reply = cfg.recorded->statusReply;
        constexpr ReplyField kMode = RunStatusReply::kModeIndicator;
        // An unchanged recording is returned as it is when its mode indicator already agrees with
        // `running`. Only a disagreement, such as after MODSP, rewrites that one field.
        if ((FieldOf(reply, kMode) == "1") == running) return reply;
        return WithField(reply, kMode.at, kMode.width, run, false);
    }
    std::string data = cfg.rtState + SpareField(cfg.rtSpare, 0, 5) + run + SpareField(cfg.rtSpare, 5, 8);
    return BccFrame("%EE$RT" + data);
}

// The recorded pieces are used only while their count fits the read (3 for L, 5 for R). The
// recorded area text must also still equal the unit's area. After a relay write replaces lArea or
// rArea the recording no longer matches, and reads are built from the written text.
const std::vector<std::string>* SimulatedUnit::Impl::RecordedRead(bool l) const {
    if (!cfg.recorded) return nullptr;
    const std::vector<std::string>& pieces = l ? cfg.recorded->lPieces : cfg.recorded->rPieces;
    const std::string& area = l ? cfg.recorded->lArea : cfg.recorded->rArea;
    return pieces.size() == (l ? 3u : 5u) && area == (l ? lArea : rArea) ? &pieces : nullptr;
}

void SimulatedUnit::Impl::HandleBcc(const std::string& f, Outcome& o) {
    // The error answer repeats the frame's first character, so "%" and "<" frames each get their
    // own form. A status request gets a longer error form just below.
    o.error = BccFrame(std::string(1, f[0]) + "EE!40");
    std::string covered;
    bool amp = false;
    // The check here has two digits. SplitCheck separates the checked text into `covered` and
    // reports a trailing "&" in `amp`.
    const bool checkOk = SplitCheck(f, 2, covered, amp, o);
    bool continuing = false;
    o.command = BccCommandOf(f, continuing);
    // A continuation takes its position from `next`. Frame 0 therefore always means a new request,
    // which restarts a read or write even in the middle of one.
    if (continuing) o.frame = next;
    if (o.command == SimCommand::RT) o.error = BccFrame("%EE!400000");
    if (!checkOk) {
        // A bad check in the middle of a relay message ends that message, so the tool must start
        // the read or write again from its first frame.
        if (o.frame > 0) message = Message::None;
        return;
    }
    switch (o.command) {
        case SimCommand::RT:
            if (f != "%EE#RT00\r") return Bad(o, "status request not \"%EE#RT00\\r\": " + Printable(f));
            StartMessage(o);
            o.reply = RtReply();
            return;
        case SimCommand::RCCL:
        case SimCommand::RCCR:
            return o.frame == 0 ? RelayReadStart(f, o) : RelayReadNext(f, o);
        case SimCommand::NextPart:
            return Bad(o, "\"<EE3C&\\r\" without a relay read in progress");
        case SimCommand::WCCL:
        case SimCommand::WCCR:
            return o.frame == 0 ? RelayWriteStart(f, covered, amp, o) : RelayWriteNext(f, covered, amp, o);
        default:
            return Bad(o, "unknown frame: " + Printable(f));
    }
}

// Only the two fixed request frames are accepted. The first piece carries the first 2036
// characters of the area and is framed as continuing, as every piece except the last is.
void SimulatedUnit::Impl::RelayReadStart(const std::string& f, Outcome& o) {
    const bool l = o.command == SimCommand::RCCL;
    if (f != (l ? "<EE#RCCL0000102301\r" : "<EE#RCCR000020471E\r")) {
        return Bad(o, "relay read request not as fixed: " + Printable(f));
    }
    StartMessage(o);
    const std::string& area = l ? lArea : rArea;
    const std::vector<std::string>* recorded = RecordedRead(l);
    o.reply = recorded ? recorded->front() : BccFrame("<EE$RC" + area.substr(0, 2036), true);
    message = l ? Message::ReadL : Message::ReadR;
    next = 1;
}

void SimulatedUnit::Impl::RelayReadNext(const std::string& f, Outcome& o) {
    if (f != kNextPartFrame) {
        message = Message::None;
        return Bad(o, "expected \"<EE3C&\\r\" for the next relay part: " + Printable(f));
    }
    const bool l = message == Message::ReadL;
    const std::string& area = l ? lArea : rArea;
    const int middles = l ? 1 : 3;
    // Piece n starts at 2036 + 2040 × (n − 1). For L (one middle piece): piece 1 covers
    // 2036..4075, and piece 2 is last and takes everything from 4076. For R (three middle pieces):
    // pieces 1–3 each take 2040 characters, and piece 4 takes the rest from 8156.
    const std::size_t from = 2036 + 2040 * static_cast<std::size_t>(next - 1);
    const bool last = next > middles;
    // A recorded read has exactly these pieces (its reader takes no other).
    const std::vector<std::string>* recorded = RecordedRead(l);
    // The index `next` runs 1..2 for L and 1..4 for R, matching the 3 and 5 pieces that
    // RecordedRead insists on.
    o.reply = recorded ? (*recorded)[static_cast<std::size_t>(next)]
                       : BccFrame("<EE" + area.substr(from, last ? std::string::npos : 2040), !last);
    if (last) {
        message = Message::None;
    } else {
        ++next;
    }
}

// The area's write text and its complete flag are reset before any check. A first frame that is
// then rejected leaves the area marked incomplete with no text.
void SimulatedUnit::Impl::RelayWriteStart(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
    const bool l = o.command == SimCommand::WCCL;
    const std::string head = l ? "<EE#WCCL00001023" : "<EE#WCCR00002047";
    StartMessage(o);
    std::string& text = l ? relay.lText : relay.rText;
    (l ? relay.lComplete : relay.rComplete) = false;
    text.clear();
    if (covered.rfind(head, 0) != 0) return Bad(o, "relay write header not " + head + ": " + Printable(f));
    const std::string data = covered.substr(head.size());
    // The first frame must carry exactly 2000 upper-case hex characters after the header and end
    // with "&".
    if (!amp || data.size() != 2000 || !IsUpperHex(data)) {
        return Bad(o, "first relay write frame needs 2000 hex characters and \"&\": " + Printable(f));
    }
    text += data;
    message = l ? Message::WriteL : Message::WriteR;
    next = 1;
    o.reply = BccFrame("<EE$");
}

// Middle frames carry 2000 hex characters with "&". The last carries 96 (L) or 192 (R) without
// "&". That makes L 2000 + 2000 + 96 = 4096 characters and R 4 × 2000 + 192 = 8192.
void SimulatedUnit::Impl::RelayWriteNext(const std::string& f, const std::string& covered, bool amp, Outcome& o) {
    const bool l = message == Message::WriteL;
    const int middles = l ? 1 : 3;
    const bool last = next > middles;
    const std::size_t want = last ? (l ? 96 : 192) : 2000;
    // The data starts after the three-character "<EE" head, which BccCommandOf has already
    // required.
    const std::string data = covered.substr(3);
    if (data.size() != want || amp == last || !IsUpperHex(data)) {
        // A malformed frame ends the message, leaving the complete flag false and the area as it
        // was before the write.
        message = Message::None;
        return Bad(o, "relay write frame " + std::to_string(next) + " needs " + std::to_string(want) +
                          " hex characters" + (last ? " and no \"&\"" : " and \"&\"") + ": " + Printable(f));
    }
    (l ? relay.lText : relay.rText) += data;
    if (last) {
        (l ? relay.lComplete : relay.rComplete) = true;
        // The unit keeps what was written: a read afterwards gives it back.
        (l ? lArea : rArea) = l ? relay.lText : relay.rText;
        message = Message::None;
        o.reply = BccFrame("<EE$WC");
    } else {
        ++next;
        o.reply = BccFrame("<EE$");
    }
}

}  // namespace hr5
